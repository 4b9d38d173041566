/*
 * Creates FFmpeg objects already wrapped in their owners, so that an early return or a throw frees
 * them. Running out of memory throws std::bad_alloc, while a stream FFmpeg cannot decode gives a
 * null decoder that the caller has to test for. The dictionary class owns its entries and can be
 * moved but not copied.
 */
#include "Tools/tessel/Media/Ffmpeg/FfmpegHandles.h"

#include <new>

namespace Zelt::Tessel {

std::string ffmpegErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// The context has the codec's defaults but is not open; settings go on before the caller opens it.
FfmpegCodec makeFfmpegCodec(const AVCodec& codec) {
    FfmpegCodec context(avcodec_alloc_context3(&codec));
    if (!context) throw std::bad_alloc();
    return context;
}

FfmpegCodec openFfmpegDecoder(const AVCodecParameters& parameters, AVRational packetTimeBase) {
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (!codec) return nullptr;
    FfmpegCodec decoder = makeFfmpegCodec(*codec);
    if (avcodec_parameters_to_context(decoder.get(), &parameters) < 0) return nullptr;
    // Gives the meaning of the packets' time stamps, and is set before the open so that it is
    // there when the decoder initialises.
    decoder->pkt_timebase = packetTimeBase;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;
    return decoder;
}

FfmpegPacket makeFfmpegPacket() {
    FfmpegPacket packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();
    return packet;
}

FfmpegFrame makeFfmpegFrame() {
    FfmpegFrame frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    return frame;
}

FfmpegParameters copyFfmpegParameters(const AVCodecParameters& source) {
    FfmpegParameters copy(avcodec_parameters_alloc());
    if (!copy || avcodec_parameters_copy(copy.get(), &source) < 0) throw std::bad_alloc();
    return copy;
}

// A null source leaves the pointer null, which is how FFmpeg represents an empty dictionary.
FfmpegDictionary::FfmpegDictionary(const AVDictionary* source) {
    if (source && av_dict_copy(&mDictionary, source, 0) < 0) throw std::bad_alloc();
}

FfmpegDictionary& FfmpegDictionary::operator=(FfmpegDictionary&& other) noexcept {
    if (this != &other) {
        av_dict_free(&mDictionary);
        mDictionary = other.mDictionary;
        // Otherwise both destructors would free the same entries.
        other.mDictionary = nullptr;
    }
    return *this;
}

// An entry already in the target under the same key is overwritten.
void FfmpegDictionary::copyInto(AVDictionary** target) const {
    if (mDictionary && av_dict_copy(target, mDictionary, 0) < 0) throw std::bad_alloc();
}

} // namespace Zelt::Tessel
