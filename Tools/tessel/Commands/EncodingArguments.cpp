/*
 * Carries the encoding options from the command line into the reader's and writer's settings in
 * three steps. mapFfmpegSpellings() rewrites the raw arguments before parsing,
 * addEncodingOptions() binds the long names to the fields of an EncodingArguments, and
 * applyEncodingArguments() checks and copies those fields after the parse. Rates and times stay
 * text until that last step, so their errors are raised there as ToolError.
 */
#include "Tools/tessel/Commands/EncodingArguments.h"

#include "Tools/tessel/ToolError.h"

extern "C" {
#include <libavutil/parseutils.h>
}

#include <CLI/CLI.hpp>

#include <cmath>
#include <map>

namespace Zelt::Tessel {

namespace {

// Several spellings may lead to one long name, but each long name here must match one registered
// in addEncodingOptions(), or the parser will not know it. Single letters such as -g, -r and -t
// need no entry because they are registered as they are.
const std::map<std::string, std::string>& ffmpegSpellings() {
    static const std::map<std::string, std::string> spellings{
        {"-c:v", "--video-codec"},
        {"-codec:v", "--video-codec"},
        {"-vcodec", "--video-codec"},
        {"-crf", "--crf"},
        {"-b:v", "--video-bitrate"},
        {"-preset", "--preset"},
        {"-pix_fmt", "--pix-fmt"},
        {"-bf", "--bframes"},
        {"-ss", "--start"},
        {"-an", "--no-audio"},
        {"-xerror", "--fatal-corruption"},
        {"-re", "--realtime"},
    };
    return spellings;
}

// Seconds; none for empty text. Throws ToolError for text that is no time, a negative one, or a
// duration of 0.
std::optional<double> parseTime(const std::string& text, const char* option, bool zeroAllowed) {
    // Empty text means the option was not given, which differs from a start of 0.
    if (text.empty()) return std::nullopt;
    int64_t microseconds = 0;
    // The final 1 asks av_parse_time for a duration instead of a date. The result is in
    // microseconds: "1:30" gives 90000000, returned as 90.0. A negative time parses without error,
    // so it needs its own test.
    if (av_parse_time(&microseconds, text.c_str(), 1) < 0 || microseconds < 0 ||
        (!zeroAllowed && microseconds == 0))
        throw ToolError(std::string(option) + " " + text + ": expected " +
                        (zeroAllowed ? "0 or more seconds" : "more than 0 seconds") + ", or [HH:]MM:SS[.m]");
    return static_cast<double>(microseconds) / 1e6;
}

} // namespace

std::vector<std::string> mapFfmpegSpellings(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int index = 0; index < argc; ++index) {
        const std::string argument = argv[index];
        // Index 0 is the program's name and passes unchanged. Arguments are compared whole, so
        // "-crf" is mapped but "-crf=18" is not. Both iterators come from the same static map,
        // which makes comparing them valid.
        const auto mapped = index > 0 ? ffmpegSpellings().find(argument) : ffmpegSpellings().end();
        arguments.push_back(mapped != ffmpegSpellings().end() ? mapped->second : argument);
    }
    return arguments;
}

// The parser keeps references to the fields, so arguments must outlive the parse. An option that
// is not given leaves its field alone: an optional stays empty and a text keeps its default.
void addEncodingOptions(CLI::App& command, EncodingArguments& arguments) {
    const std::string group = "Encoding (FFmpeg's spellings in brackets)";
    command
        .add_option("--video-codec", arguments.codec, "[-c:v] video encoder, e.g. libx264, prores_ks, mjpeg")
        ->group(group);
    command.add_option("--crf", arguments.crf, "[-crf] constant quality of the encoder")->group(group);
    command.add_option("--video-bitrate", arguments.bitrate, "[-b:v] video bits per second, e.g. 4M")
        ->group(group);
    command.add_option("--preset", arguments.preset, "[-preset] the encoder's preset, e.g. medium")
        ->group(group);
    command.add_option("--pix-fmt", arguments.pixelFormat, "[-pix_fmt] the encoder's pixel format")
        ->group(group);
    command
        .add_option("--bframes", arguments.bFrames,
                    "[-bf] B-frames at most between reference frames (default 0)")
        ->group(group);
    command.add_option("-g,--gop", arguments.keyFrameInterval, "[-g] frames at most between key frames")
        ->group(group);
    command.add_option("-r,--output-rate", arguments.frameRate, "[-r] frame rate of the output")
        ->group(group);
    command
        .add_option("--start", arguments.start,
                    "[-ss] where in the input to start: seconds or [HH:]MM:SS[.m]")
        ->group(group);
    command
        .add_option("-t,--duration", arguments.duration,
                    "[-t] how much of the input to render: seconds or [HH:]MM:SS[.m]")
        ->group(group);
    command.add_flag("--no-audio", arguments.noAudio, "[-an] leave the audio out")->group(group);
    command
        .add_flag("--fatal-corruption", arguments.corruptionIsFatal,
                  "[-xerror] stop at a corrupt packet instead of skipping it")
        ->group(group);
    // capture_default_str() takes the field's value at this moment for the help text, so a default
    // has to be set before this call.
    command
        .add_option(
            "--unit-format", arguments.unitFormat,
            "pixel format of a video file's frames into the unit: auto (by the composition), 2vuy or bgra")
        ->capture_default_str();
}

void applyEncodingArguments(const EncodingArguments& arguments, InputOptions& input, OutputOptions& output) {
    // The finite test is needed because NaN is not below 0 and would pass the second comparison.
    // The messages here name the FFmpeg spelling even when the long one was typed.
    if (arguments.crf && (!std::isfinite(*arguments.crf) || *arguments.crf < 0))
        throw ToolError("-crf: expected 0 or more");
    // A start of 0 is valid, while a duration of 0 would select nothing and is refused.
    input.file.start = parseTime(arguments.start, "-ss", true);
    input.file.duration = parseTime(arguments.duration, "-t", false);
    // The switch says what to leave out and the reader's option what to keep, hence the negation.
    input.file.keepAudio = !arguments.noAudio;
    input.file.corruptionIsFatal = arguments.corruptionIsFatal;
    VideoEncoding& encoding = output.encoding;
    // Codec, bitrate, preset and pixel format are passed on as typed, without a check at this
    // point.
    encoding.codec = arguments.codec;
    encoding.crf = arguments.crf;
    encoding.bitrate = arguments.bitrate;
    encoding.preset = arguments.preset;
    encoding.pixelFormat = arguments.pixelFormat;
    encoding.bFrames = arguments.bFrames;
    encoding.keyFrameInterval = arguments.keyFrameInterval;
    // Without -r the encoding's frame rate is left as the caller set it. Text that is given but
    // does not parse is an error, not a fallback to that rate.
    if (!arguments.frameRate.empty()) {
        encoding.frameRate = parseRational(arguments.frameRate);
        if (!encoding.frameRate)
            throw ToolError("-r " + arguments.frameRate + ": expected a frame rate such as 25 or 30000/1001");
    }
}

} // namespace Zelt::Tessel
