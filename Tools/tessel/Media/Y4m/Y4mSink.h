#pragma once
// Writes frames as one YUV4MPEG2 stream at the source's nominal rate, in the chosen chroma layout.
// The first frame fixes the stream's size; later frames of another size are scaled to it. A frame
// whose duration spans several frame periods (one that stands in for dropped frames) is written
// that many times, so the stream keeps the timeline. "-" writes to standard output.

#include "Tools/tessel/Media/FrameSink.h"
#include "Tools/tessel/Media/OutputFiles.h"
#include "Tools/tessel/Media/PixelConverter.h"
#include "Tools/tessel/Media/Y4m/Y4mWriter.h"

#include <cstdio>
#include <memory>
#include <optional>

namespace Zelt::Tessel {

class Y4mSink final : public FrameSink {
public:
    // Throws ToolError for a missing output folder.
    Y4mSink(const std::string& path, Y4mChroma chroma, const OutputStreamInfo& stream);
    ~Y4mSink() override;

    void write(Platform::SampleBuffer& sample) override;
    void commit() override;
    std::string description() const override;

private:
    std::string mPath;
    Y4mChroma mChroma;
    OutputStreamInfo mStream;
    OutputFiles mFiles;
    std::string mTemporaryPath;
    FILE* mFile = nullptr;
    std::optional<Y4mWriter> mWriter;
    PixelConverter mConverter;
    OwnedImage mPlanes;
    int64_t mFramesIn = 0;
};

} // namespace Zelt::Tessel
