/*
 * Hands out image buffers from a single cached pool, which is rebuilt when the requested geometry
 * differs from the pool's. Alternating between two sizes therefore makes a new pool on each
 * change.
 */
#include "Hosts/Common/PixelBufferSupply.h"

#include "Hosts/Common/HostError.h"
#include "Hosts/Common/UnitStatusNames.h"
#include "Platform/Media/FourCC.h"

#include <string>

namespace Zelt::Hosts {

using namespace Zelt::Platform;

Ref<PixelBuffer> PixelBufferSupply::take(int32_t width, int32_t height, uint32_t pixelFormat) {
    const std::string what =
        std::to_string(width) + "x" + std::to_string(height) + " " + fourccToString(pixelFormat);
    if (!mPool || mPool->width() != width || mPool->height() != height ||
        mPool->pixelFormat() != pixelFormat) {
        PixelBufferPool* pool = nullptr;
        if (const int32_t status = PixelBufferPool::create(nullptr, width, height, pixelFormat, 0, &pool))
            throw HostError("cannot make " + what + " frames: " + describeUnitStatus(status));
        // Replaced only once the new pool exists, so a failed creation leaves the previous pool
        // usable for its own geometry.
        mPool = Ref<PixelBufferPool>::adopt(pool);
    }
    PixelBuffer* image = nullptr;
    if (const int32_t status = mPool->createPixelBuffer(nullptr, &image))
        throw HostError("cannot make a " + what + " frame: " + describeUnitStatus(status));
    return Ref<PixelBuffer>::adopt(image);
}

} // namespace Zelt::Hosts
