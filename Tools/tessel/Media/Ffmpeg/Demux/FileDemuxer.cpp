#include "Tools/tessel/Media/Ffmpeg/Demux/FileDemuxer.h"

#include "Tools/tessel/Media/FramePattern.h"
#include "Tools/tessel/ToolError.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace Zelt::Tessel {

namespace {

// Individual warnings before the rest are only counted.
constexpr int64_t kCorruptionsReported = 5;
// Unreadable packets in a row after which the file is taken as ended.
constexpr int kUnreadableInARow = 100;
// How far a start without a key frame before it looks back (microseconds), and how many packets
// it reads for the first key frame.
constexpr int64_t kLongestSeekBack = 32 * int64_t{AV_TIME_BASE};
constexpr int kPacketsToFindAKeyFrame = 2000;

int64_t microseconds(double seconds) {
    return static_cast<int64_t>(std::llround(seconds * AV_TIME_BASE));
}

// The numbered sequence a name that is no file stands for; throws ToolError for a missing file.
std::optional<FramePattern> imageSequence(const std::string& path) {
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored)) return std::nullopt;
    std::optional<FramePattern> sequence;
    try {
        sequence = FramePattern::parse(path);
    } catch (const ToolError&) {
        // A '%' that starts no number: a plain name.
    }
    if (!sequence) throw ToolError("input file " + path + " does not exist");
    return sequence;
}

std::string secondsText(int64_t time, AVRational base) {
    if (time == AV_NOPTS_VALUE) return "(time unknown)";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(time) * av_q2d(base));
    return text;
}

void describePicture(const AVStream& stream, const AVCodecContext& decoder, InputPictureProperties& picture) {
    const AVCodecParameters& parameters = *stream.codecpar;
    picture.sampleAspect =
        stream.sample_aspect_ratio.num > 0 ? stream.sample_aspect_ratio : parameters.sample_aspect_ratio;
    picture.timeGrid = stream.r_frame_rate;
    picture.fieldOrder = parameters.field_order;
    picture.primaries = parameters.color_primaries;
    picture.transfer = parameters.color_trc;
    picture.matrix = parameters.color_space;
    picture.range = parameters.color_range;
    size_t size = 0;
    if (const uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
        matrix && size >= 9 * sizeof(int32_t))
        picture.displayMatrix.assign(matrix, matrix + 9 * sizeof(int32_t));
    const auto format =
        static_cast<AVPixelFormat>(decoder.pix_fmt != AV_PIX_FMT_NONE ? decoder.pix_fmt : parameters.format);
    if (const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format)) {
        picture.pixelFormatName = descriptor->name;
        picture.hasAlpha = (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
        int bits = 0;
        for (int component = 0; component < descriptor->nb_components; ++component)
            bits = std::max(bits, descriptor->comp[component].depth);
        picture.bitsPerComponent = bits > 0 ? bits : 8;
    }
    if (parameters.bits_per_raw_sample > picture.bitsPerComponent)
        picture.bitsPerComponent = parameters.bits_per_raw_sample;
    picture.metadata = FfmpegDictionary(stream.metadata);
}

} // namespace

FileDemuxer::FileDemuxer(const std::string& path, const FileReadOptions& options)
    : mPath(path), mFatal(options.corruptionIsFatal) {
    AVDictionary* openOptions = nullptr;
    if (const auto sequence = imageSequence(path)) {
        // FFmpeg's image reader starts a sequence at the first of the numbers 0 to 4 it finds.
        std::error_code ignored;
        bool found = false;
        for (int64_t number = 0; number < 5 && !found; ++number)
            found = std::filesystem::exists(sequence->format(number), ignored);
        if (!found) throw ToolError("input sequence " + path + " has no file numbered 0 to 4 to start with");
        av_dict_set(&openOptions, "framerate", options.sequenceRate.c_str(), 0);
    }
    AVFormatContext* input = nullptr;
    const int opened = avformat_open_input(&input, path.c_str(), nullptr, &openOptions);
    av_dict_free(&openOptions);
    if (opened < 0) throw ToolError("cannot open " + path + ": " + ffmpegErrorText(opened));
    mInput.reset(input);
    if (const int error = avformat_find_stream_info(input, nullptr); error < 0)
        throw ToolError("cannot read " + path + ": " + ffmpegErrorText(error));
    mStreamIndex = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &mCodec, 0);
    if (mStreamIndex < 0 || !mCodec) throw ToolError(path + " has no video stream that can be decoded");
    // A song's cover is one picture without a time of its own, not a video.
    if (input->streams[mStreamIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC)
        throw ToolError(path + " has no video stream, only a cover picture");
    AVStream* stream = input->streams[mStreamIndex];
    mDecoder = makeFfmpegCodec(*mCodec);
    avcodec_parameters_to_context(mDecoder.get(), stream->codecpar);
    // The decoder's best-effort times are in the stream's time base.
    mDecoder->pkt_timebase = stream->time_base;
#ifdef __SANITIZE_THREAD__
    // The decoder's frame threads hand buffers over through atomics inside the uninstrumented
    // library, which the thread sanitizer cannot see; it decodes on the calling thread there.
    mDecoder->thread_count = 1;
#else
    mDecoder->thread_count = 0;
    mDecoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
#endif
    if (const int error = avcodec_open2(mDecoder.get(), mCodec, nullptr); error < 0)
        throw ToolError("cannot decode " + path + ": " + ffmpegErrorText(error));
    mTimeBase = stream->time_base;
    if (mTimeBase.num <= 0 || mTimeBase.den <= 0) mTimeBase = AVRational{1, 90000};

    const int64_t fileStart = input->start_time != AV_NOPTS_VALUE ? input->start_time : 0;
    // The output starts at 0 however late the file's clock began (a transport stream's is where
    // the broadcast stood), with the streams as far apart as they were.
    mMedia->timeOffset = fileStart;
    if (options.start) {
        if (!std::isfinite(*options.start) || *options.start < 0)
            throw ToolError("-ss: expected 0 or more seconds");
        mStart = fileStart + microseconds(*options.start);
        if (input->duration > 0 && *mStart >= fileStart + input->duration)
            throw ToolError("-ss " + secondsText(microseconds(*options.start), AV_TIME_BASE_Q) +
                            " is past the end of " + path + ", which lasts " +
                            secondsText(input->duration, AV_TIME_BASE_Q));
        mMedia->timeOffset = *mStart;
    }
    if (options.duration) {
        if (!std::isfinite(*options.duration) || *options.duration <= 0)
            throw ToolError("-t: expected a duration above 0 seconds");
        mEnd = mStart.value_or(fileStart) + microseconds(*options.duration);
    }
    mMedia->path = path;
    collectMedia(options);
    if (mStart) seek();
}

FileDemuxer::~FileDemuxer() {
    mFrames.cancel();
    mThread.join();
}

void FileDemuxer::collectMedia(const FileReadOptions& options) {
    AVFormatContext& input = *mInput;
    describePicture(*input.streams[mStreamIndex], *mDecoder, mMedia->picture);
    mMedia->metadata = FfmpegDictionary(input.metadata);
    mCarriedSlot.assign(input.nb_streams, -1);
    for (unsigned index = 0; index < input.nb_streams; ++index) {
        const AVStream& stream = *input.streams[index];
        const AVMediaType type = stream.codecpar->codec_type;
        const bool wanted =
            (type == AVMEDIA_TYPE_AUDIO && options.keepAudio) || type == AVMEDIA_TYPE_SUBTITLE;
        if (static_cast<int>(index) == mStreamIndex || !wanted ||
            stream.codecpar->codec_id == AV_CODEC_ID_NONE)
            continue;
        InputStream carried;
        carried.type = type;
        carried.parameters = copyFfmpegParameters(*stream.codecpar);
        carried.timeBase = stream.time_base;
        carried.metadata = FfmpegDictionary(stream.metadata);
        carried.disposition = stream.disposition;
        mCarriedSlot[index] = static_cast<int>(mMedia->streams.size());
        mMedia->streams.push_back(std::move(carried));
    }
    for (unsigned index = 0; index < input.nb_chapters; ++index) {
        const AVChapter& chapter = *input.chapters[index];
        InputChapter kept;
        kept.id = chapter.id;
        kept.timeBase = chapter.time_base;
        const int64_t offset = av_rescale_q(mMedia->timeOffset, AV_TIME_BASE_Q, chapter.time_base);
        kept.start = chapter.start - offset;
        kept.end = chapter.end - offset;
        if (mEnd)
            kept.end = std::min(kept.end,
                                av_rescale_q(*mEnd - mMedia->timeOffset, AV_TIME_BASE_Q, chapter.time_base));
        if (kept.end <= 0 || kept.start >= kept.end) continue;
        kept.start = std::max<int64_t>(kept.start, 0);
        kept.metadata = FfmpegDictionary(chapter.metadata);
        mMedia->chapters.push_back(std::move(kept));
    }
}

void FileDemuxer::seek() {
    // To a key frame at or before the start; the frames before the start are decoded and dropped.
    // A file without an index of key frames (a transport stream) lands on any packet before the
    // start, and the decoder waits for the next key frame, which may lie after it: the reader
    // then seeks further back until the first key frame it meets is early enough.
    const int64_t fileStart = mInput->start_time != AV_NOPTS_VALUE ? mInput->start_time : 0;
    int64_t back = 0;
    for (;;) {
        // Packets may be decoded before the file's start (its first presentation time): a second
        // earlier lands on the first one.
        const bool fromTheTop = *mStart - back <= fileStart;
        const int64_t target = fromTheTop ? fileStart - AV_TIME_BASE : *mStart - back;
        if (const int error = avformat_seek_file(mInput.get(), -1, INT64_MIN, target, target, 0); error < 0)
            throw ToolError("cannot seek to -ss in " + mPath + ": " + ffmpegErrorText(error));
        if (fromTheTop || back >= kLongestSeekBack || !firstKeyFrameIsLate()) {
            // Back to where the look for a key frame began.
            if (avformat_seek_file(mInput.get(), -1, INT64_MIN, target, target, 0) < 0)
                throw ToolError("cannot seek to -ss in " + mPath);
            return;
        }
        back = back == 0 ? AV_TIME_BASE / 2 : 2 * back;
    }
}

bool FileDemuxer::firstKeyFrameIsLate() {
    FfmpegPacket packet = makeFfmpegPacket();
    for (int read = 0; read < kPacketsToFindAKeyFrame; ++read) {
        // No key frame to the end: none to start from either.
        if (av_read_frame(mInput.get(), packet.get()) < 0) return true;
        const bool key = packet->stream_index == mStreamIndex && (packet->flags & AV_PKT_FLAG_KEY);
        const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        av_packet_unref(packet.get());
        if (key) return time != AV_NOPTS_VALUE && av_rescale_q(time, mTimeBase, AV_TIME_BASE_Q) > *mStart;
    }
    return true;
}

void FileDemuxer::corruption(const std::string& what, Outcome outcome) {
    if (mFatal) throw ToolError(mPath + ": " + what + " (-xerror makes corruption fatal)");
    ++(outcome == Outcome::Skipped ? mSkipped : mConcealed);
    const int64_t count = mSkipped + mConcealed;
    if (count <= kCorruptionsReported)
        std::fprintf(stderr, "tessel: warning: %s: %s: %s\n", mPath.c_str(), what.c_str(),
                     outcome == Outcome::Skipped ? "skipped" : "concealed by the decoder");
    if (count == kCorruptionsReported)
        std::fprintf(stderr, "tessel: warning: %s: further corruption is counted without a word\n",
                     mPath.c_str());
}

std::string FileDemuxer::afterDecodedFrame() const {
    return "after decoded frame " + std::to_string(mDecodedFrames);
}

void FileDemuxer::summarizeCorruption() const {
    if (mSkipped + mConcealed <= kCorruptionsReported) return;
    std::string parts;
    if (mSkipped) parts = std::to_string(mSkipped) + " corrupt packets or frames skipped";
    if (mSkipped && mConcealed) parts += " and ";
    if (mConcealed) parts += std::to_string(mConcealed) + " damaged frames concealed by the decoder";
    std::fprintf(stderr, "tessel: warning: %s: %s in all\n", mPath.c_str(), parts.c_str());
}

void FileDemuxer::carry(AVPacket& packet) {
    const int slot = mCarriedSlot[static_cast<size_t>(packet.stream_index)];
    if (slot < 0 || !mMedia->attached()) return;
    const AVRational base = mInput->streams[packet.stream_index]->time_base;
    const int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (time != AV_NOPTS_VALUE) {
        const int64_t at = av_rescale_q(time, base, AV_TIME_BASE_Q);
        if (mStart && at < *mStart) return;
        if (mEnd && at >= *mEnd) return;
    }
    const int64_t offset = av_rescale_q(mMedia->timeOffset, AV_TIME_BASE_Q, base);
    FfmpegPacket copy = makeFfmpegPacket();
    av_packet_move_ref(copy.get(), &packet);
    if (copy->pts != AV_NOPTS_VALUE) copy->pts -= offset;
    if (copy->dts != AV_NOPTS_VALUE) copy->dts -= offset;
    mMedia->push({static_cast<size_t>(slot), std::move(copy)});
}

bool FileDemuxer::receiveFrames() {
    for (;;) {
        FfmpegFrame frame = makeFfmpegFrame();
        const int received = avcodec_receive_frame(mDecoder.get(), frame.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
        if (received == AVERROR_INVALIDDATA) {
            corruption("a frame that cannot be decoded, " + afterDecodedFrame(), Outcome::Skipped);
            continue;
        }
        if (received < 0) throw ToolError("cannot decode " + mPath + ": " + ffmpegErrorText(received));
        ++mDecodedFrames;
        int64_t pts = frame->best_effort_timestamp;
        if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT))
            // Raw streams carry no times: the frame's place in the decoder's output names it there.
            corruption("a damaged frame " + (pts != AV_NOPTS_VALUE
                                                 ? "at " + secondsText(pts, mTimeBase)
                                                 : "(decoded frame " + std::to_string(mDecodedFrames) + ")"),
                       Outcome::Concealed);
        if (pts != AV_NOPTS_VALUE) {
            const int64_t at = av_rescale_q(pts, mTimeBase, AV_TIME_BASE_Q);
            if (mStart && at < *mStart) continue;
            if (mEnd && at >= *mEnd) return false;
            pts -= av_rescale_q(mMedia->timeOffset, AV_TIME_BASE_Q, mTimeBase);
        }
        frame->best_effort_timestamp = pts;
        if (!mFrames.push(std::move(frame))) return false;
    }
}

bool FileDemuxer::sendPacket(AVPacket* packet) {
    const int64_t time = packet ? packet->pts : AV_NOPTS_VALUE;
    int sent = avcodec_send_packet(mDecoder.get(), packet);
    while (sent == AVERROR(EAGAIN)) {
        if (!receiveFrames()) return false;
        sent = avcodec_send_packet(mDecoder.get(), packet);
    }
    if (sent == AVERROR_INVALIDDATA)
        // With frame threads the decoder reports a packet of a few frames before: the time is near.
        corruption(time != AV_NOPTS_VALUE ? "a corrupt packet near " + secondsText(time, mTimeBase)
                                          : "a corrupt packet, " + afterDecodedFrame(),
                   Outcome::Skipped);
    else if (sent < 0 && sent != AVERROR_EOF)
        throw ToolError("cannot decode " + mPath + ": " + ffmpegErrorText(sent));
    return receiveFrames();
}

void FileDemuxer::run() {
    FfmpegPacket packet = makeFfmpegPacket();
    int unreadable = 0;
    for (;;) {
        const int read = av_read_frame(mInput.get(), packet.get());
        if (read == AVERROR_EOF) break;
        if (read == AVERROR_INVALIDDATA && ++unreadable < kUnreadableInARow) {
            corruption("an unreadable packet, " + afterDecodedFrame(), Outcome::Skipped);
            continue;
        }
        if (read < 0) throw ToolError("cannot read " + mPath + ": " + ffmpegErrorText(read));
        unreadable = 0;
        if (packet->stream_index == mStreamIndex) {
            const bool more = sendPacket(packet.get());
            av_packet_unref(packet.get());
            if (!more) break;
        } else {
            if (static_cast<size_t>(packet->stream_index) < mCarriedSlot.size()) carry(*packet);
            av_packet_unref(packet.get());
        }
    }
    if (!mFrames.finished()) sendPacket(nullptr);
    summarizeCorruption();
}

FfmpegFrame FileDemuxer::nextFrame() {
    if (!mThread.running() && !mFrames.finished())
        mThread = StageThread(
            mFailure, [this] { run(); }, [this] { mFrames.close(); });
    if (auto frame = mFrames.pop()) return std::move(*frame);
    mFailure.rethrow();
    return nullptr;
}

} // namespace Zelt::Tessel
