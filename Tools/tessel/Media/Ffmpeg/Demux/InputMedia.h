#pragma once
// What a video file holds besides its decoded pictures, as the writer of the output needs it: the
// picture's own properties (aspect, field order, colour, rotation, depth, alpha), the other
// streams with their parameters, the file's metadata and chapters, and a hand-over of the other
// streams' packets from the reader's thread to the writer's. The reader fills the properties
// before the run; only the packet hand-over changes during it.

#include "Tools/tessel/Media/Ffmpeg/FfmpegHandles.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Zelt::Tessel {

struct InputPictureProperties {
    AVRational sampleAspect{0, 1};
    // The rate on whose periods every frame's time lies (FFmpeg's guess of it); above the average
    // rate when the rate varies.
    AVRational timeGrid{0, 1};
    AVFieldOrder fieldOrder = AV_FIELD_UNKNOWN;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    // The display matrix (nine 32-bit values) that turns the stored picture for display; empty
    // for none.
    std::vector<uint8_t> displayMatrix;
    // Bits of the deepest component of the decoder's pixel format.
    int bitsPerComponent = 8;
    bool hasAlpha = false;
    std::string pixelFormatName;
    FfmpegDictionary metadata;
};

// A stream that goes from the input to the output without passing the units.
struct InputStream {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    FfmpegParameters parameters;
    AVRational timeBase{1, 1};
    FfmpegDictionary metadata;
    int disposition = 0;
};

struct InputChapter {
    int64_t id = 0;
    AVRational timeBase{1, 1000};
    int64_t start = 0;
    int64_t end = 0;
    FfmpegDictionary metadata;
};

// A packet of one of the input streams; its times are in the stream's time base, moved by the
// same offset as the pictures' (the -ss start).
struct CarriedPacket {
    size_t stream = 0;
    FfmpegPacket packet;
};

class InputMedia {
public:
    std::string path;
    InputPictureProperties picture;
    std::vector<InputStream> streams;
    FfmpegDictionary metadata;
    std::vector<InputChapter> chapters;
    // Microseconds taken off every time of the file (its start, or the -ss start), so that the
    // output starts at 0.
    int64_t timeOffset = 0;

    // The writer takes the packets; until it does, the reader passes them by.
    void attach();
    bool attached() const;
    void push(CarriedPacket packet);
    std::optional<CarriedPacket> tryPop();
    // Every picture of the file (to its -t end) was handed out: the run did not stop early, and
    // every packet of the other streams belongs in the output.
    void setAllPicturesTaken();
    bool allPicturesTaken() const;

private:
    mutable std::mutex mMutex;
    std::deque<CarriedPacket> mPackets;
    bool mAttached = false;
    bool mAllPicturesTaken = false;
};

} // namespace Zelt::Tessel
