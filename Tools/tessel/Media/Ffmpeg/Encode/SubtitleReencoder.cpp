/*
 * Decodes text subtitle packets and encodes them again in a text codec the output container takes.
 * make() picks the target codec, opens a decoder and an encoder and adds the output stream;
 * write() then turns one input packet into at most one output packet. Event times pass through
 * microseconds on the way from the input's time base to the output stream's. The stream belongs to
 * the output context, which must therefore outlive the use of this object.
 */
#include "Tools/tessel/Media/Ffmpeg/Encode/SubtitleReencoder.h"

#include "Tools/tessel/ToolError.h"

#include <cstring>

namespace Zelt::Tessel {

namespace {

// False for bitmap subtitles such as those of DVDs, and for an id without a descriptor.
bool isText(AVCodecID codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    return descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB);
}

struct SubtitleFreer {
    void operator()(AVSubtitle* subtitle) const noexcept { avsubtitle_free(subtitle); }
};

} // namespace

std::unique_ptr<SubtitleReencoder> SubtitleReencoder::make(AVFormatContext& output,
                                                           const InputStream& input) {
    // The container's own subtitle codec, else the first text codec it takes (MP4 names none but
    // takes MPEG-4 timed text).
    AVCodecID target = AV_CODEC_ID_NONE;
    // The container's own codec is taken without a query; the others need a definite yes (1) from
    // the muxer.
    for (const AVCodecID candidate : {output.oformat->subtitle_codec, AV_CODEC_ID_MOV_TEXT,
                                      AV_CODEC_ID_WEBVTT, AV_CODEC_ID_SUBRIP, AV_CODEC_ID_ASS})
        if (candidate != AV_CODEC_ID_NONE && isText(candidate) &&
            (candidate == output.oformat->subtitle_codec ||
             avformat_query_codec(output.oformat, candidate, FF_COMPLIANCE_NORMAL) == 1)) {
            target = candidate;
            break;
        }
    if (target == AV_CODEC_ID_NONE || !isText(input.parameters->codec_id)) return nullptr;
    const AVCodec* encoderCodec = avcodec_find_encoder(target);
    if (!encoderCodec) return nullptr;
    std::unique_ptr<SubtitleReencoder> reencoder(new SubtitleReencoder);
    reencoder->mInputTimeBase = input.timeBase;
    reencoder->mDecoder = openFfmpegDecoder(*input.parameters, input.timeBase);
    if (!reencoder->mDecoder) return nullptr;
    AVCodecContext& decoder = *reencoder->mDecoder;
    reencoder->mEncoder = makeFfmpegCodec(*encoderCodec);
    AVCodecContext& encoder = *reencoder->mEncoder;
    // FFmpeg counts AVSubtitle::pts in microseconds, so the encoder's clock does too.
    encoder.time_base = AV_TIME_BASE_Q;
    // The text encoders take the styles of the decoder's ASS header.
    if (decoder.subtitle_header && decoder.subtitle_header_size > 0) {
        // It must come from FFmpeg's allocator, because freeing the context frees it. The extra
        // zeroed byte ends the text.
        encoder.subtitle_header = static_cast<uint8_t*>(av_mallocz(decoder.subtitle_header_size + 1));
        if (!encoder.subtitle_header) throw std::bad_alloc();
        std::memcpy(encoder.subtitle_header, decoder.subtitle_header, decoder.subtitle_header_size);
        encoder.subtitle_header_size = decoder.subtitle_header_size;
    }
    if (avcodec_open2(&encoder, encoderCodec, nullptr) < 0) return nullptr;
    // The attempts that can give null are over by now, so a null result leaves no stray stream in
    // the output.
    reencoder->mStream = avformat_new_stream(&output, nullptr);
    if (!reencoder->mStream) throw std::bad_alloc();
    // Only after the open does the encoder hold the header data that the container needs.
    avcodec_parameters_from_context(reencoder->mStream->codecpar, &encoder);
    // A request for milliseconds: writing the file header may change it, so write() reads the
    // stream's time base anew.
    reencoder->mStream->time_base = AVRational{1, 1000};
    av_dict_copy(&reencoder->mStream->metadata, input.metadata.get(), 0);
    reencoder->mStream->disposition = input.disposition;
    return reencoder;
}

void SubtitleReencoder::write(AVFormatContext& output, AVPacket& packet, const std::string& path) {
    AVSubtitle subtitle{};
    int decoded = 0;
    if (avcodec_decode_subtitle2(mDecoder.get(), &subtitle, &decoded, &packet) < 0 || !decoded) return;
    // Frees what the decoder allocated inside the struct on every way out; the struct itself is on
    // the stack.
    const std::unique_ptr<AVSubtitle, SubtitleFreer> owned(&subtitle);
    if (packet.pts == AV_NOPTS_VALUE) return;
    // The event's own start and end, as times of the output's clock.
    const int64_t start = av_rescale_q(packet.pts, mInputTimeBase, AV_TIME_BASE_Q) +
                          av_rescale_q(subtitle.start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
    // Display times are milliseconds after the packet's time. A packet at 10 s with 500 to 2500
    // starts at 10500000 microseconds and lasts 2000 ms; without a usable end the packet's own
    // duration serves.
    int64_t duration = subtitle.end_display_time > subtitle.start_display_time
                           ? subtitle.end_display_time - subtitle.start_display_time
                           : av_rescale_q(packet.duration, mInputTimeBase, AVRational{1, 1000});
    subtitle.pts = start;
    subtitle.end_display_time = static_cast<uint32_t>(duration);
    // The start offset is already in `start`, and FFmpeg refuses to encode a subtitle whose
    // start_display_time is not 0.
    subtitle.start_display_time = 0;
    const int size =
        avcodec_encode_subtitle(mEncoder.get(), mBuffer.data(), static_cast<int>(mBuffer.size()), &subtitle);
    // An event that yields no bytes or fails to encode is dropped without a message.
    if (size <= 0) return;
    FfmpegPacket out = makeFfmpegPacket();
    if (av_new_packet(out.get(), size) < 0) throw std::bad_alloc();
    std::memcpy(out->data, mBuffer.data(), static_cast<size_t>(size));
    // Subtitles are not reordered, so decode and presentation time are equal.
    out->pts = out->dts = av_rescale_q(start, AV_TIME_BASE_Q, mStream->time_base);
    out->duration = av_rescale_q(duration, AVRational{1, 1000}, mStream->time_base);
    out->stream_index = mStream->index;
    if (const int error = av_interleaved_write_frame(&output, out.get()); error < 0)
        throw ToolError("cannot write " + path + ": " + ffmpegErrorText(error));
}

} // namespace Zelt::Tessel
