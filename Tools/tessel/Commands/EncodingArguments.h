#pragma once
// The render options spelled as FFmpeg users know them: -c:v, -crf, -b:v, -preset, -pix_fmt, -bf,
// -g, -r for the encoding, -ss and -t for the part of the input, -an to leave the audio out and
// -xerror to stop at corrupt input. The parser takes neither ':' nor several letters after one
// dash in a name, so the arguments are first mapped to long names (-c:v becomes --video-codec);
// -c stays the composition.

#include "Tools/tessel/Media/MediaEndpoints.h"

#include <optional>
#include <string>
#include <vector>

// The parser's header is large: only the two files that build the command line include it.
namespace CLI {
class App;
}

namespace Zelt::Tessel {

struct EncodingArguments {
    std::string codec;
    std::optional<double> crf;
    std::string bitrate;
    std::string preset;
    std::string pixelFormat;
    std::optional<int> bFrames;
    std::optional<int> keyFrameInterval;
    std::string frameRate;
    // FFmpeg's time syntax: seconds ("12.5") or [HH:]MM:SS[.m...].
    std::string start;
    std::string duration;
    bool noAudio = false;
    bool corruptionIsFatal = false;
    // "auto", "2vuy" or "bgra": the pixel format a video file's frames reach the unit in.
    std::string unitFormat = "auto";
};

// The arguments with FFmpeg's spellings replaced by the long names addEncodingOptions registers.
std::vector<std::string> mapFfmpegSpellings(int argc, char** argv);
void addEncodingOptions(CLI::App& command, EncodingArguments& arguments);
// Checks the values and puts them into the reader's and writer's options. Throws ToolError.
void applyEncodingArguments(const EncodingArguments& arguments, InputOptions& input, OutputOptions& output);

} // namespace Zelt::Tessel
