/*
 * Turns the packets of one audio stream into packets of another codec inside an open output. A
 * factory sets up the decoder, encoder, resampler and sample queue, and adds the output stream
 * last. Each packet is then decoded, its frames are resampled into the queue, and the queue is cut
 * into encoder frames whose packets go straight to the muxer. Times come from one running sample
 * count, started by the first decoded frame. The final call drains the stages in that same order,
 * and packets given after it are ignored.
 */
#include "Tools/tessel/Media/Ffmpeg/Encode/AudioReencoder.h"

#include "Tools/tessel/ToolError.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdlib>

namespace Zelt::Tessel {

namespace {

// An encoder without a list gets the wanted rate. Otherwise an exact match wins, else the nearest
// rate, the earlier one on a tie. With 48000, 44100 and 32000 listed and 22050 wanted, the
// distances are 25950, 22050 and 9950, so 32000 is chosen. A zero ends the list.
int chooseSampleRate(const AVCodec& codec, int wanted) {
    if (!codec.supported_samplerates) return wanted;
    int best = codec.supported_samplerates[0];
    for (const int* rate = codec.supported_samplerates; *rate; ++rate) {
        if (*rate == wanted) return wanted;
        if (std::abs(*rate - wanted) < std::abs(best - wanted)) best = *rate;
    }
    return best;
}

void chooseLayout(const AVCodec& codec, const AVChannelLayout& wanted, AVChannelLayout* chosen) {
    if (codec.ch_layouts) {
        for (const AVChannelLayout* layout = codec.ch_layouts; layout->nb_channels; ++layout)
            if (av_channel_layout_compare(layout, &wanted) == 0) {
                av_channel_layout_copy(chosen, layout);
                return;
            }
        // The encoder's stereo if it has it, else its first.
        const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        for (const AVChannelLayout* layout = codec.ch_layouts; layout->nb_channels; ++layout)
            if (av_channel_layout_compare(layout, &stereo) == 0) {
                av_channel_layout_copy(chosen, layout);
                return;
            }
        av_channel_layout_copy(chosen, &codec.ch_layouts[0]);
        return;
    }
    // Without a list the input's layout is kept if its channels have known positions. A bare
    // channel count gets FFmpeg's default layout for that count, and no count at all becomes
    // stereo.
    if (wanted.nb_channels > 0 && wanted.order != AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_copy(chosen, &wanted);
    else
        av_channel_layout_default(chosen, wanted.nb_channels > 0 ? wanted.nb_channels : 2);
}

} // namespace

// Every return of null comes before the output stream is added, so a failed attempt leaves no
// unused stream in the output and the caller can go on without this one.
std::unique_ptr<AudioReencoder> AudioReencoder::make(AVFormatContext& output, const InputStream& input) {
    const AVCodec* encoderCodec = avcodec_find_encoder(output.oformat->audio_codec);
    if (!encoderCodec) return nullptr;
    std::unique_ptr<AudioReencoder> reencoder(new AudioReencoder);
    reencoder->mInputTimeBase = input.timeBase;
    reencoder->mDecoder = openFfmpegDecoder(*input.parameters, input.timeBase);
    if (!reencoder->mDecoder) return nullptr;
    AVCodecContext& decoder = *reencoder->mDecoder;

    reencoder->mEncoder = makeFfmpegCodec(*encoderCodec);
    AVCodecContext& encoder = *reencoder->mEncoder;
    encoder.sample_rate =
        chooseSampleRate(*encoderCodec, decoder.sample_rate > 0 ? decoder.sample_rate : 48000);
    chooseLayout(*encoderCodec, decoder.ch_layout, &encoder.ch_layout);
    encoder.sample_fmt = encoderCodec->sample_fmts ? encoderCodec->sample_fmts[0] : decoder.sample_fmt;
    encoder.time_base = AVRational{1, encoder.sample_rate};
    // Has to be set before the encoder is opened: such containers keep the codec's setup data in
    // their header, and the encoder prepares that data on opening.
    if (output.oformat->flags & AVFMT_GLOBALHEADER) encoder.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(&encoder, encoderCodec, nullptr) < 0) return nullptr;

    if (swr_alloc_set_opts2(&reencoder->mResampler, &encoder.ch_layout, encoder.sample_fmt,
                            encoder.sample_rate, &decoder.ch_layout, decoder.sample_fmt, decoder.sample_rate,
                            0, nullptr) < 0 ||
        swr_init(reencoder->mResampler) < 0)
        return nullptr;
    // The size is only a first allocation, in samples per channel; the queue grows when more is
    // written.
    reencoder->mFifo = av_audio_fifo_alloc(encoder.sample_fmt, encoder.ch_layout.nb_channels, 4096);
    if (!reencoder->mFifo) throw std::bad_alloc();

    reencoder->mStream = avformat_new_stream(&output, nullptr);
    if (!reencoder->mStream) throw std::bad_alloc();
    avcodec_parameters_from_context(reencoder->mStream->codecpar, &encoder);
    // Only a wish: the muxer may pick another time base when the header is written, so encode()
    // rescales to whatever the stream holds by then.
    reencoder->mStream->time_base = encoder.time_base;
    return reencoder;
}

AudioReencoder::~AudioReencoder() {
    swr_free(&mResampler);
    if (mFifo) av_audio_fifo_free(mFifo);
}

// Sends one frame and writes every packet the encoder has ready, which may be none or several. A
// null frame tells the encoder that no more will come, so it gives out what it held back.
void AudioReencoder::encode(AVFormatContext& output, AVFrame* frame, const std::string& path) {
    if (const int error = avcodec_send_frame(mEncoder.get(), frame); error < 0 && error != AVERROR_EOF)
        throw ToolError("cannot encode the audio of " + path + ": " + ffmpegErrorText(error));
    for (;;) {
        const int received = avcodec_receive_packet(mEncoder.get(), mPacket.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
        if (received < 0)
            throw ToolError("cannot encode the audio of " + path + ": " + ffmpegErrorText(received));
        // From samples to the stream's units: at 48000 Hz, a time of 1024 becomes 1920 in a stream
        // that counts in 1/90000 s.
        av_packet_rescale_ts(mPacket.get(), mEncoder->time_base, mStream->time_base);
        mPacket->stream_index = mStream->index;
        if (const int error = av_interleaved_write_frame(&output, mPacket.get()); error < 0)
            throw ToolError("cannot write " + path + ": " + ffmpegErrorText(error));
    }
}

// Cuts the queue into encoder frames. With 2500 samples waiting and a frame size of 1024, two
// frames go out and 452 samples stay for the next call; with `all` set, those 452 go out too as a
// last frame.
void AudioReencoder::encodeWaiting(AVFormatContext& output, bool all, const std::string& path) {
    const AVCodecContext& encoder = *mEncoder;
    const bool variable = encoder.codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
    const int frameSize = encoder.frame_size > 0 ? encoder.frame_size : 1024;
    while (av_audio_fifo_size(mFifo) >= frameSize || (all && av_audio_fifo_size(mFifo) > 0)) {
        const int samples = std::min(av_audio_fifo_size(mFifo), frameSize);
        // An encoder that takes whole frames only gets the last one padded with silence.
        FfmpegFrame frame = makeFfmpegFrame();
        frame->nb_samples =
            variable || (encoder.codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) ? samples : frameSize;
        frame->format = encoder.sample_fmt;
        frame->sample_rate = encoder.sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &encoder.ch_layout);
        if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::bad_alloc();
        // Silence goes in first because the read below fills only `samples` of the frame; in a
        // padded last frame the remainder keeps it.
        av_samples_set_silence(frame->data, 0, frame->nb_samples, encoder.ch_layout.nb_channels,
                               encoder.sample_fmt);
        if (av_audio_fifo_read(mFifo, reinterpret_cast<void**>(frame->data), samples) < samples)
            throw ToolError("cannot re-encode the audio of " + path);
        frame->pts = mNextPts;
        // Counts the real samples, not the padding, so the clock stays equal to the audio taken
        // from the queue.
        mNextPts += samples;
        encode(output, frame.get(), path);
    }
}

void AudioReencoder::decoded(AVFormatContext& output, const AVFrame* frame, const std::string& path) {
    const AVCodecContext& encoder = *mEncoder;
    // Only the first frame sets the clock; the times of later frames are not looked at. A first
    // frame at 500 in milliseconds starts a 48000 Hz encoder at 24000. A frame without a time
    // starts it at 0.
    if (mNextPts == AV_NOPTS_VALUE) {
        const int64_t start =
            frame && frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : 0;
        mNextPts = av_rescale_q(start, mInputTimeBase, encoder.time_base);
    }
    const int in = frame ? frame->nb_samples : 0;
    // An upper bound that also counts samples the resampler still holds from earlier calls, so the
    // buffer fits whatever the conversion gives.
    const int room = swr_get_out_samples(mResampler, in);
    if (room <= 0) return;
    uint8_t** planes = nullptr;
    if (av_samples_alloc_array_and_samples(&planes, nullptr, encoder.ch_layout.nb_channels, room,
                                           encoder.sample_fmt, 0) < 0)
        throw std::bad_alloc();
    const int converted = swr_convert(
        mResampler, planes, room, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, in);
    if (converted > 0) av_audio_fifo_write(mFifo, reinterpret_cast<void**>(planes), converted);
    // The first plane's pointer owns the memory of all planes, so it is freed before the array of
    // pointers. Both go before the error check, so a throw does not leak them.
    av_freep(&planes[0]);
    av_freep(&planes);
    if (converted < 0) throw ToolError("cannot resample the audio of " + path);
    encodeWaiting(output, false, path);
}

void AudioReencoder::write(AVFormatContext& output, AVPacket& packet, const std::string& path) {
    if (mFinished) return;
    // A packet that does not decode is skipped, as a player would.
    if (avcodec_send_packet(mDecoder.get(), &packet) < 0) return;
    // Takes every frame out before returning, since a decoder with frames left unread may refuse
    // the next packet.
    while (avcodec_receive_frame(mDecoder.get(), mDecodedFrame.get()) == 0) {
        decoded(output, mDecodedFrame.get(), path);
        av_frame_unref(mDecodedFrame.get());
    }
}

void AudioReencoder::finish(AVFormatContext& output, const std::string& path) {
    if (mFinished) return;
    mFinished = true;
    // A null packet puts the decoder into draining, after which it hands out the frames it was
    // delaying.
    avcodec_send_packet(mDecoder.get(), nullptr);
    while (avcodec_receive_frame(mDecoder.get(), mDecodedFrame.get()) == 0) {
        decoded(output, mDecodedFrame.get(), path);
        av_frame_unref(mDecodedFrame.get());
    }
    if (mNextPts == AV_NOPTS_VALUE) mNextPts = 0;
    // The null frame makes the resampler give up its tail. It has to follow the decoder's last
    // frames and precede the emptying of the queue, and the encoder is flushed last because it
    // takes no frames afterwards.
    decoded(output, nullptr, path);
    encodeWaiting(output, true, path);
    encode(output, nullptr, path);
}

} // namespace Zelt::Tessel
