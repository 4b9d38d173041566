/*
 * Reads container and stream headers into a ProbedFile, then walks the packets to count them and
 * to work out when each stream starts and how long it lasts. The demuxer's stream index ties the
 * passes together: streams are appended in that order, so a packet's index finds its entry. A file
 * that can't be opened or analysed yields a result with opened still false.
 */
#include "tests/Tools/tessel/MediaProbe.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <limits>

namespace Zelt::Test {

namespace {

// Each hit is passed back in so that the search resumes after it. If a key occurs twice, the later
// value wins.
std::map<std::string, std::string> entries(const AVDictionary* dictionary) {
    std::map<std::string, std::string> values;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)))
        values[entry->key] = entry->value;
    return values;
}

} // namespace

// The pointers lead into this object's streams, so they die with it or when that vector
// reallocates.
std::vector<const ProbedStream*> ProbedFile::of(AVMediaType type) const {
    std::vector<const ProbedStream*> found;
    for (const ProbedStream& stream : streams)
        if (stream.type == type) found.push_back(&stream);
    return found;
}

ProbedFile probeMediaFile(const std::string& path) {
    ProbedFile file;
    AVFormatContext* context = nullptr;
    // On failure libavformat frees the context itself; from here on, each exit has to close it.
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return file;
    if (avformat_find_stream_info(context, nullptr) < 0) {
        avformat_close_input(&context);
        return file;
    }
    file.opened = true;
    file.metadata = entries(context->metadata);
    for (unsigned index = 0; index < context->nb_chapters; ++index) {
        const AVDictionaryEntry* title = av_dict_get(context->chapters[index]->metadata, "title", nullptr, 0);
        // An untitled chapter still takes a slot, keeping positions equal to chapter numbers.
        file.chapterTitles.push_back(title ? title->value : "");
    }
    std::vector<double> first(context->nb_streams, std::numeric_limits<double>::max());
    std::vector<double> last(context->nb_streams, 0.0);
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        const AVStream& stream = *context->streams[index];
        const AVCodecParameters& parameters = *stream.codecpar;
        ProbedStream probed;
        probed.type = parameters.codec_type;
        probed.codec = avcodec_get_name(parameters.codec_id);
        if (probed.type == AVMEDIA_TYPE_VIDEO) {
            const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(parameters.format));
            probed.pixelFormat = name ? name : "";
        }
        probed.width = parameters.width;
        probed.height = parameters.height;
        // A zero numerator means the container states no aspect, so the codec's value is taken.
        probed.sampleAspect =
            stream.sample_aspect_ratio.num ? stream.sample_aspect_ratio : parameters.sample_aspect_ratio;
        probed.fieldOrder = parameters.field_order;
        probed.colorspace = parameters.color_space;
        probed.primaries = parameters.color_primaries;
        probed.transfer = parameters.color_trc;
        size_t size = 0;
        // A display matrix is nine 32-bit integers, 36 bytes; anything shorter leaves rotation
        // unset.
        if (const uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
            matrix && size >= 36)
            probed.rotation = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
        file.streams.push_back(probed);
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        const auto index = static_cast<size_t>(packet->stream_index);
        const double base = av_q2d(context->streams[index]->time_base);
        ++file.streams[index].packets;
        if (packet->pts != AV_NOPTS_VALUE) {
            // Packets come in decoding order, so the earliest start and latest end are tracked
            // instead of the first and last packet read.
            first[index] = std::min(first[index], static_cast<double>(packet->pts) * base);
            last[index] = std::max(last[index], static_cast<double>(packet->pts + packet->duration) * base);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    for (size_t index = 0; index < file.streams.size(); ++index) {
        // Without timestamps last stays 0 and the defaults remain. Packets spanning 0.5 s to 2.5 s
        // give seconds 2.0 and start 0.5.
        if (last[index] > 0) {
            file.streams[index].seconds = last[index] - std::min(first[index], last[index]);
            file.streams[index].start = first[index];
        }
    }
    avformat_close_input(&context);
    return file;
}

} // namespace Zelt::Test
