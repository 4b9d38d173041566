#pragma once
// A text subtitle stream the output's container cannot hold as it is (SubRip or ASS into MP4),
// re-encoded into the container's usual text subtitle codec, one event at a time.

#include "Tools/tessel/Media/Ffmpeg/Demux/InputMedia.h"
#include "Tools/tessel/Media/Ffmpeg/FfmpegHandles.h"

#include <memory>
#include <string>
#include <vector>

namespace Zelt::Tessel {

class SubtitleReencoder {
public:
    // Null unless both the input and the container's subtitle codec are text and FFmpeg has the
    // decoder and encoder.
    static std::unique_ptr<SubtitleReencoder> make(AVFormatContext& output, const InputStream& input);

    const char* encoderName() const noexcept { return mEncoder->codec->name; }
    // Re-encodes one packet (times in the input stream's time base) and writes it. A packet that
    // does not decode is skipped. Throws ToolError when the output cannot be written.
    void write(AVFormatContext& output, AVPacket& packet, const std::string& path);

private:
    SubtitleReencoder() = default;

    AVRational mInputTimeBase{1, 1};
    FfmpegCodec mDecoder;
    FfmpegCodec mEncoder;
    AVStream* mStream = nullptr;
    std::vector<uint8_t> mBuffer = std::vector<uint8_t>(64 * 1024);
};

} // namespace Zelt::Tessel
