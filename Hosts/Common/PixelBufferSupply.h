#pragma once
// Image buffers for a source's frames from a pool of the current geometry; a frame of another size
// or pixel format starts a new pool, and the old one lives on until its last buffer is freed.

#include "Platform/Core/Ref.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelBufferPool.h"

#include <cstdint>

namespace Zelt::Hosts {

class PixelBufferSupply {
public:
    // A new image buffer (the caller's reference). Throws HostError when none can be made.
    Platform::Ref<Platform::PixelBuffer> take(int32_t width, int32_t height, uint32_t pixelFormat);

private:
    Platform::Ref<Platform::PixelBufferPool> mPool;
};

} // namespace Zelt::Hosts
