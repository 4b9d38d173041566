#pragma once
// What ffprobe would show of a media file, read through libavformat: its streams with their codec,
// size, aspect, field order, colour tags, rotation, packet count and duration, its metadata and
// its chapters.

#include <map>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Zelt::Test {

struct ProbedStream {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    std::string codec;
    std::string pixelFormat;
    int width = 0;
    int height = 0;
    AVRational sampleAspect{0, 1};
    AVFieldOrder fieldOrder = AV_FIELD_UNKNOWN;
    AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    // Degrees counterclockwise, from the display matrix.
    std::optional<double> rotation;
    int64_t packets = 0;
    // From the first packet's start to the last one's end, in seconds.
    double seconds = 0;
    // The first packet's start, in seconds.
    double start = 0;
};

struct ProbedFile {
    bool opened = false;
    std::vector<ProbedStream> streams;
    std::map<std::string, std::string> metadata;
    std::vector<std::string> chapterTitles;

    // The streams of one kind.
    std::vector<const ProbedStream*> of(AVMediaType type) const;
};

ProbedFile probeMediaFile(const std::string& path);

} // namespace Zelt::Test
