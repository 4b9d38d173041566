/*
 * Decides for each extra input stream whether it is copied, re-encoded or left out, then moves its
 * packets into the output in step with the pictures. The constructor makes one slot per input
 * stream, and a packet's stream number picks the slot that handles it. Packets are drained from
 * the shared input queue into a private pending list and leave it once the pictures have reached
 * their start time. When the pictures are finished, the remainder is written or cut off at the end
 * time, and the audio re-encoders are flushed.
 */
#include "Tools/tessel/Media/Ffmpeg/Encode/CarriedStreams.h"

#include "Tools/tessel/Media/Ffmpeg/FfmpegHandles.h"
#include "Tools/tessel/ToolError.h"

#include <cstdio>
#include <cstring>

namespace Zelt::Tessel {

namespace {

// Some codecs the container lists fail only when the header is written (FLAC in MP4 is
// experimental in libavformat 59, and QuickTime takes none): a header written to memory tells.
bool headerTakes(const AVOutputFormat& container, const InputStream& stream) {
    AVFormatContext* context = nullptr;
    if (avformat_alloc_output_context2(&context, &container, nullptr, nullptr) < 0 || !context) return false;
    const FfmpegOutput trial(context);
    AVStream* copy = avformat_new_stream(context, nullptr);
    if (!copy || avcodec_parameters_copy(copy->codecpar, stream.parameters.get()) < 0) return false;
    // Cleared as for the real copy, so that the trial header is judged on the same parameters.
    copy->codecpar->codec_tag = 0;
    copy->time_base = stream.timeBase;
    // Formats with this flag do their own input and output and get no buffer.
    const bool file = !(container.flags & AVFMT_NOFILE);
    if (file && avio_open_dyn_buf(&context->pb) < 0) return false;
    const bool written = avformat_write_header(context, nullptr) >= 0;
    // The buffer is closed whether or not the header was accepted. Closing hands its bytes over to
    // be freed here, and the cleared pointer keeps the context from referring to a closed buffer.
    if (file) {
        uint8_t* bytes = nullptr;
        avio_close_dyn_buf(context->pb, &bytes);
        av_free(bytes);
        context->pb = nullptr;
    }
    return written;
}

bool containerTakes(const AVOutputFormat& container, const InputStream& stream) {
    // The answer is 1 for yes, 0 for no and negative for unknown. A yes still has to pass the
    // trial header.
    const int answer = avformat_query_codec(&container, stream.parameters->codec_id, FF_COMPLIANCE_NORMAL);
    if (answer >= 0) return answer == 1 && headerTakes(container, stream);
    // The container cannot say: it takes the kinds of stream it has a default codec for.
    if (stream.type == AVMEDIA_TYPE_AUDIO) return container.audio_codec != AV_CODEC_ID_NONE;
    if (stream.type == AVMEDIA_TYPE_SUBTITLE) return container.subtitle_codec != AV_CODEC_ID_NONE;
    return false;
}

const char* kindOf(AVMediaType type) {
    return type == AVMEDIA_TYPE_AUDIO ? "audio" : type == AVMEDIA_TYPE_SUBTITLE ? "subtitle" : "data";
}

} // namespace

CarriedStreams::CarriedStreams(AVFormatContext& output, InputMedia& input, const std::string& path)
    : mInput(input), mPath(path) {
    for (size_t slot = 0; slot < input.streams.size(); ++slot) {
        const InputStream& stream = input.streams[slot];
        const char* codec = avcodec_get_name(stream.parameters->codec_id);
        // The slot is added before any decision, even for a stream that is left out, so that slot
        // numbers stay equal to the input's stream numbers.
        Slot& kept = mSlots.emplace_back();
        if (!containerTakes(*output.oformat, stream)) {
            if (stream.type == AVMEDIA_TYPE_AUDIO) kept.reencoder = AudioReencoder::make(output, stream);
            if (stream.type == AVMEDIA_TYPE_SUBTITLE)
                kept.subtitles = SubtitleReencoder::make(output, stream);
            // A re-encoder can be null here, either because the stream is neither audio nor
            // subtitle or because none could be set up. The stream then counts as left out, and
            // its empty slot makes write() drop its packets.
            if (kept.reencoder || kept.subtitles) {
                std::fprintf(stderr, "tessel: %s cannot hold the %s %s of %s; it is re-encoded as %s\n",
                             path.c_str(), codec, kindOf(stream.type), input.path.c_str(),
                             kept.reencoder ? kept.reencoder->encoderName() : kept.subtitles->encoderName());
                ++mCopied;
            } else {
                std::fprintf(stderr,
                             "tessel: warning: %s cannot hold the %s %s stream of %s; it is left out\n",
                             path.c_str(), codec, kindOf(stream.type), input.path.c_str());
            }
            continue;
        }
        AVStream* copy = avformat_new_stream(&output, nullptr);
        if (!copy || avcodec_parameters_copy(copy->codecpar, stream.parameters.get()) < 0)
            throw std::bad_alloc();
        // The tag of the input's container may mean nothing in this one; the muxer picks its own.
        copy->codecpar->codec_tag = 0;
        copy->time_base = stream.timeBase;
        copy->disposition = stream.disposition;
        stream.metadata.copyInto(&copy->metadata);
        kept.copy = copy;
        ++mCopied;
    }
    // Until this call InputMedia::push() discards packets. With no stream to write it is never
    // made, so packets nobody would collect do not pile up.
    if (mCopied > 0) input.attach();
}

void CarriedStreams::describe(AVFormatContext& output, AVStream& picture) const {
    // The dictionaries are copied first and single entries removed afterwards; setting a key to
    // null deletes it.
    mInput.metadata.copyInto(&output.metadata);
    // The input's encoder did not write this file.
    av_dict_set(&output.metadata, "encoder", nullptr, 0);
    mInput.picture.metadata.copyInto(&picture.metadata);
    av_dict_set(&picture.metadata, "encoder", nullptr, 0);
    // This tag gives the length of the input's stream, which the output need not share.
    av_dict_set(&picture.metadata, "DURATION", nullptr, 0);
    const std::vector<uint8_t>& matrix = mInput.picture.displayMatrix;
    if (!matrix.empty()) {
        uint8_t* side = av_stream_new_side_data(&picture, AV_PKT_DATA_DISPLAYMATRIX, matrix.size());
        if (!side) throw std::bad_alloc();
        std::memcpy(side, matrix.data(), matrix.size());
    }
    for (const InputChapter& chapter : mInput.chapters) {
        // Chapters are freed together with the output context, so both the chapter and the array
        // must come from FFmpeg's allocator.
        auto* copy = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!copy) throw std::bad_alloc();
        copy->id = chapter.id;
        copy->time_base = chapter.timeBase;
        copy->start = chapter.start;
        copy->end = chapter.end;
        chapter.metadata.copyInto(&copy->metadata);
        auto** grown = static_cast<AVChapter**>(
            av_realloc_array(output.chapters, output.nb_chapters + 1, sizeof(AVChapter*)));
        // A failed reallocation leaves the old array in place and still owned by the output. Only
        // the new chapter, not yet linked anywhere, has to be freed by hand.
        if (!grown) {
            av_dict_free(&copy->metadata);
            av_free(copy);
            throw std::bad_alloc();
        }
        output.chapters = grown;
        output.chapters[output.nb_chapters++] = copy;
    }
}

void CarriedStreams::write(AVFormatContext& output, CarriedPacket& carried) {
    if (carried.stream >= mSlots.size()) return;
    Slot& slot = mSlots[carried.stream];
    AVPacket& packet = *carried.packet;
    if (slot.reencoder) {
        slot.reencoder->write(output, packet, mPath);
        return;
    }
    if (slot.subtitles) {
        slot.subtitles->write(output, packet, mPath);
        return;
    }
    AVStream* stream = slot.copy;
    if (!stream) return;
    // The muxer may have changed the stream's time base when writing the header. A time of 20 in
    // milliseconds becomes 960 in a stream that counts in 1/48000 s.
    av_packet_rescale_ts(&packet, mInput.streams[carried.stream].timeBase, stream->time_base);
    packet.stream_index = stream->index;
    // The byte position belonged to the input file; -1 marks it unknown.
    packet.pos = -1;
    if (const int error = av_interleaved_write_frame(&output, &packet); error < 0)
        throw ToolError("cannot write " + mPath + ": " + ffmpegErrorText(error));
}

// Takes the presentation time, or the decoding time where that is missing. 96000 in a 1/48000 time
// base gives 2000000 microseconds.
std::optional<int64_t> CarriedStreams::startOf(const CarriedPacket& packet) const {
    const int64_t time = packet.packet->pts != AV_NOPTS_VALUE ? packet.packet->pts : packet.packet->dts;
    if (time == AV_NOPTS_VALUE) return std::nullopt;
    return av_rescale_q(time, mInput.streams[packet.stream].timeBase, AV_TIME_BASE_Q);
}

// Writes in arrival order and stops at the first packet that is not yet due, so later ones wait
// behind it. With `upTo` at 40000, packets at 0 and 21333 are written and one at 42667 stays. A
// packet starting exactly at `upTo` waits too, while one without a time goes out as soon as it is
// first.
void CarriedStreams::writeWaiting(AVFormatContext& output, int64_t upTo) {
    if (mCopied == 0) return;
    while (auto packet = mInput.tryPop())
        mPending.push_back(std::move(*packet));
    while (!mPending.empty()) {
        const auto start = startOf(mPending.front());
        if (start && *start >= upTo) return;
        CarriedPacket packet = std::move(mPending.front());
        mPending.pop_front();
        write(output, packet);
    }
}

void CarriedStreams::writeRest(AVFormatContext& output, int64_t end) {
    if (mCopied == 0) return;
    const bool whole = mInput.allPicturesTaken();
    while (auto packet = mInput.tryPop())
        mPending.push_back(std::move(*packet));
    // Late packets are passed over one by one instead of ending the loop: the streams are
    // interleaved, so a packet of another stream further on may still start in time.
    for (CarriedPacket& packet : mPending) {
        const auto start = startOf(packet);
        if (!whole && start && *start >= end) continue;
        write(output, packet);
    }
    mPending.clear();
    // Comes after the last packet, because a finished re-encoder ignores further ones.
    for (Slot& slot : mSlots)
        if (slot.reencoder) slot.reencoder->finish(output, mPath);
}

} // namespace Zelt::Tessel
