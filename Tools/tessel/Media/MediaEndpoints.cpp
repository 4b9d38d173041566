#include "Tools/tessel/Media/MediaEndpoints.h"

#include "Tools/tessel/Media/Png/PngSink.h"
#include "Tools/tessel/Media/Png/PngSource.h"
#include "Tools/tessel/Media/TestPattern/TestPatternSource.h"
#include "Tools/tessel/ToolError.h"
#include "Tools/tessel/Media/Ffmpeg/VideoFileSink.h"
#include "Tools/tessel/Media/Ffmpeg/VideoFileSource.h"
#include "Tools/tessel/Media/Y4m/Y4mSink.h"
#include "Tools/tessel/Media/Y4m/Y4mSource.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace Zelt::Tessel {

namespace {

std::string lowercaseExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

} // namespace

std::unique_ptr<FrameSource> openFrameSource(const std::string& input, const InputOptions& options) {
    if (isTestPatternArgument(input)) {
        std::string error;
        const auto pattern = parseTestPatternArgument(input, &error);
        if (!pattern) throw ToolError("-i " + input + ": " + error);
        return std::make_unique<TestPatternSource>(*pattern);
    }
    if (input == "-") return std::make_unique<Y4mSource>(input);
    const std::string extension = lowercaseExtension(input);
    if (extension == ".y4m") {
        std::error_code ignored;
        if (!std::filesystem::exists(input, ignored))
            throw ToolError("input file " + input + " does not exist");
        return std::make_unique<Y4mSource>(input);
    }
    if (extension == ".png") return std::make_unique<PngSource>(input, options.pictureRate);
    return std::make_unique<VideoFileSource>(input);
}

std::unique_ptr<FrameSink> openFrameSink(const std::string& output, const OutputOptions& options,
                                         const OutputStreamInfo& stream) {
    if (output == "null") return std::make_unique<NullSink>();
    if (output == "-") return std::make_unique<Y4mSink>(output, options.chroma, stream);
    const std::string extension = lowercaseExtension(output);
    if (extension == ".y4m") return std::make_unique<Y4mSink>(output, options.chroma, stream);
    if (extension == ".png") return std::make_unique<PngSink>(output);
    return std::make_unique<VideoFileSink>(output, stream);
}

} // namespace Zelt::Tessel
