#include "Tools/tessel/Media/Ffmpeg/FfmpegHandles.h"

#include <new>

namespace Zelt::Tessel {

std::string ffmpegErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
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

} // namespace Zelt::Tessel
