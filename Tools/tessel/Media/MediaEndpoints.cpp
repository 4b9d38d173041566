/*
 * Chooses the reader for an input argument and the writer for an output argument from the text of
 * the name, without looking into the file. Reserved words and "-" are compared exactly as typed or
 * by the test pattern's own check, extensions in lower case, and names that match none of these go
 * to the FFmpeg-based video classes. The caller owns the source or sink it gets back.
 */
#include "Tools/tessel/Media/MediaEndpoints.h"

#include "Tools/tessel/Media/Ffmpeg/Demux/InputMedia.h"
#include "Tools/tessel/Media/Ffmpeg/Encode/PictureTags.h"
#include "Tools/tessel/Media/Ffmpeg/VideoFileSink.h"
#include "Tools/tessel/Media/Ffmpeg/VideoFileSource.h"
#include "Tools/tessel/Media/Jpeg/JpegSink.h"
#include "Tools/tessel/Media/Png/PngSink.h"
#include "Tools/tessel/Media/Png/PngSource.h"
#include "Tools/tessel/Media/TestPattern/TestPatternSource.h"
#include "Tools/tessel/Media/Y4m/Y4mSink.h"
#include "Tools/tessel/Media/Y4m/Y4mSource.h"
#include "Tools/tessel/ToolError.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace Zelt::Tessel {

namespace {

// "clip.Y4M" gives ".y4m", and a name without an extension gives an empty string. The lambda takes
// unsigned char because std::tolower is undefined for negative char values, which non-ASCII bytes
// can be.
std::string lowercaseExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

} // namespace

std::unique_ptr<FrameSource> openFrameSource(const std::string& input, const InputOptions& options) {
    const std::string extension = lowercaseExtension(input);
    // Decided by exclusion, so "clip.mov", "frame%04d.jpg" and a name without an extension all go
    // to FFmpeg.
    const bool videoFile =
        !isTestPatternArgument(input) && input != "-" && extension != ".y4m" && extension != ".png";
    if (videoFile) {
        // The rate is added to a copy as a fraction, such as "30000/1001", which keeps it exact.
        FileReadOptions file = options.file;
        file.sequenceRate = std::to_string(options.pictureRate.numerator) + "/" +
                            std::to_string(options.pictureRate.denominator);
        return std::make_unique<VideoFileSource>(input, file);
    }
    // Other sources are cut to -t as they are read (the render command wraps them).
    if (options.file.start) throw ToolError("-ss works on video files; " + input + " is none");
    if (isTestPatternArgument(input)) {
        std::string error;
        const auto pattern = parseTestPatternArgument(input, &error);
        if (!pattern) throw ToolError("-i " + input + ": " + error);
        return std::make_unique<TestPatternSource>(*pattern);
    }
    // Standard input has no path to look up, so it is opened before the existence check below.
    if (input == "-") return std::make_unique<Y4mSource>(input);
    if (extension == ".y4m") {
        // The error_code overload does not throw; a path that cannot be examined yields false and
        // is reported as missing too.
        std::error_code ignored;
        if (!std::filesystem::exists(input, ignored))
            throw ToolError("input file " + input + " does not exist");
        return std::make_unique<Y4mSource>(input);
    }
    // The videoFile test and the returns above leave just ".png" names to reach this point.
    return std::make_unique<PngSource>(input, options.pictureRate);
}

namespace {

// What an image or Y4M output loses of a video file (a video file's writer says it itself).
void tellPictureLosses(const OutputStreamInfo& stream, const std::string& output, bool keepsAlpha) {
    if (!stream.media) return;
    for (const std::string& line : pictureLosses(*stream.media, output, keepsAlpha, false))
        std::fprintf(stderr, "tessel: warning: %s\n", line.c_str());
}

} // namespace

std::unique_ptr<FrameSink> openFrameSink(const std::string& output, const OutputOptions& options,
                                         const OutputStreamInfo& stream) {
    if (output == "null") return std::make_unique<NullSink>();
    const std::string extension = lowercaseExtension(output);
    const bool y4m = output == "-" || extension == ".y4m";
    const bool png = extension == ".png";
    const bool jpeg = extension == ".jpg" || extension == ".jpeg";
    // Video files return before tellPictureLosses, or the same losses could be reported twice.
    if (!y4m && !png && !jpeg) return std::make_unique<VideoFileSink>(output, stream, options.encoding);
    // Of the three kinds of output left, PNG alone is passed as keeping alpha, so the png flag
    // doubles as keepsAlpha.
    tellPictureLosses(stream, output, png);
    if (y4m) return std::make_unique<Y4mSink>(output, options.chroma, stream);
    if (png) return std::make_unique<PngSink>(output);
    return std::make_unique<JpegSink>(output, options.encoding);
}

} // namespace Zelt::Tessel
