#pragma once
// A composition without an image input is a source of its own: every frame it is rendered at the
// frame's time in seconds into an offscreen GL surface of the chosen size, read back top row
// first as a 'BGRA' image buffer and handed out with timing like the test pattern's (frame n at
// n / rate, lasting one period). The unit refuses such compositions, so the host renders them
// with the platform's composition renderer directly, as the unit's own renderer does for filters.

#include "Platform/Composition/CompositionRenderer.h"
#include "Platform/Core/Dictionary.h"
#include "Platform/GL/GLContext.h"
#include "Platform/GL/GLPixelBuffer.h"
#include "Platform/GL/GLPixelFormat.h"
#include "Platform/Media/PixelBufferPool.h"
#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/Media/FrameSource.h"

#include <string>
#include <vector>

namespace Zelt::Tessel {

struct GeneratorOptions {
    std::string compositionPath;
    // The composition's name in messages.
    std::string name;
    // Values for its inputs; may be null.
    Platform::Ref<Platform::Dictionary> settings;
    int32_t width = 640;
    int32_t height = 360;
    Rational frameRate{30, 1};
    int64_t frameCount = 90;
};

class GeneratorSource final : public FrameSource {
public:
    // Throws ToolError when the surface cannot be made or the composition does not compile.
    explicit GeneratorSource(GeneratorOptions options);
    ~GeneratorSource() override;
    GeneratorSource(const GeneratorSource&) = delete;
    GeneratorSource& operator=(const GeneratorSource&) = delete;

    const SourceInfo& info() const noexcept override { return mInfo; }
    // Throws ToolError when a frame does not render.
    Platform::Ref<Platform::SampleBuffer> nextFrame() override;

private:
    Platform::Ref<Platform::PixelBuffer> renderFrame(double seconds);

    GeneratorOptions mOptions;
    SourceInfo mInfo;
    Platform::Ref<Platform::GLPixelFormat> mFormat;
    Platform::Ref<Platform::GLPixelBuffer> mSurface;
    Platform::Ref<Platform::GLContext> mContext;
    Platform::Ref<Platform::CompositionRenderer> mRenderer;
    Platform::Ref<Platform::PixelBufferPool> mPool;
    // GL's rows, bottom first, before they are turned into the frame.
    std::vector<uint8_t> mReadBack;
    SampleFactory mSamples{SampleStorage::ImageBuffer};
    int64_t mNextFrame = 0;
};

} // namespace Zelt::Tessel
