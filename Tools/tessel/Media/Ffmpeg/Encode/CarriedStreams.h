#pragma once
// The input file's other streams in the output: each one the container takes is copied packet by
// packet, audio and text subtitles it does not take are re-encoded into its usual codecs, and the
// rest is left
// out; a message says what was re-encoded or left out. the file's metadata, the picture
// stream's metadata and rotation, and the chapters go over too. Packets come from the reader's
// thread through InputMedia and are written on the writer's, beside the encoded pictures.

#include "Tools/tessel/Media/Ffmpeg/Demux/InputMedia.h"
#include "Tools/tessel/Media/Ffmpeg/Encode/AudioReencoder.h"
#include "Tools/tessel/Media/Ffmpeg/Encode/SubtitleReencoder.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zelt::Tessel {

class CarriedStreams {
public:
    // Adds the output streams before the header is written; messages go to standard error.
    CarriedStreams(AVFormatContext& output, InputMedia& input, const std::string& path);

    // Copies the metadata and the chapters onto the output, and the picture's metadata and
    // display matrix onto its stream.
    void describe(AVFormatContext& output, AVStream& picture) const;
    // Writes the packets waiting now that start before `upTo` microseconds (the end of the
    // picture written last), so that nothing runs past the pictures of a run that stops early.
    // Throws ToolError.
    void writeWaiting(AVFormatContext& output, int64_t upTo);
    // At the end: every packet left once every picture was taken, else (the run stopped early)
    // those that start before `end` microseconds. Throws ToolError.
    void writeRest(AVFormatContext& output, int64_t end);
    size_t count() const noexcept { return mCopied; }

private:
    void write(AVFormatContext& output, CarriedPacket& packet);
    // Microseconds at which the packet starts; none when it has no time.
    std::optional<int64_t> startOf(const CarriedPacket& packet) const;

    InputMedia& mInput;
    std::string mPath;
    // Per input slot: the output stream of a copy, or the re-encoder; neither for one left out.
    struct Slot {
        AVStream* copy = nullptr;
        std::unique_ptr<AudioReencoder> reencoder;
        std::unique_ptr<SubtitleReencoder> subtitles;
    };
    std::vector<Slot> mSlots;
    size_t mCopied = 0;
    // Taken from the reader but not yet due.
    std::deque<CarriedPacket> mPending;
};

} // namespace Zelt::Tessel
