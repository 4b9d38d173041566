#include "Tools/tessel/Commands/RenderCommand.h"

#include "Tools/tessel/Commands/DisplayAspect.h"
#include "Tools/tessel/Commands/ToolPaths.h"
#include "Tools/tessel/Commands/UnitInputFormat.h"
#include "Tools/tessel/Media/Ffmpeg/VideoFileSource.h"
#include "Tools/tessel/Media/MediaEndpoints.h"
#include "Tools/tessel/Run/RenderJob.h"
#include "Tools/tessel/ToolError.h"
#include "Unit/Units/TesselPatch/OfflineRenderer.h"

#include <cmath>
#include <cstdio>

namespace Zelt::Tessel {

namespace {

constexpr int32_t kLargestSide = 16384;

std::string sizeText(int32_t width, int32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// What the writer is told of the stream. --keep-aspect fits the display aspect here (the unit
// fits the stored one), and a given size has square pixels; without one the pixels keep the
// input's aspect.
OutputStreamInfo outputStreamFor(const SourceInfo& source, ChainOptions& options) {
    OutputStreamInfo stream;
    stream.frameRate = source.frameRate;
    stream.timescale = source.timescale;
    stream.expectedFrames = source.frameCount;
    stream.media = source.media;
    if (!options.size) {
        stream.pixelAspect = source.pixelAspect;
        return stream;
    }
    stream.pixelAspect = Rational{1, 1};
    if (options.keepAspect) {
        options.size = fitToDisplayAspect(*options.size, source.width, source.height, source.pixelAspect);
        options.keepAspect = false;
    }
    return stream;
}

// The cheaper way into the first unit for a video file's frames (see UnitInputFormat.h).
bool handsBgraToUnit(const std::string& unitFormat, const RenderJob& job, const SourceInfo& source) {
    const UnitInputFormat format = parseUnitInputFormat(unitFormat);
    if (format != UnitInputFormat::Automatic) return format == UnitInputFormat::Bgra;
    const auto [width, height] = job.options.size.value_or(std::pair{source.width, source.height});
    return !job.units.empty() &&
           !compositionDecodesYCbCrInline(job.units.front().compositionPath, width, height);
}

} // namespace

void checkRenderSize(const std::optional<std::pair<int32_t, int32_t>>& size, int32_t sourceWidth,
                     int32_t sourceHeight) {
    const auto smallest = static_cast<int32_t>(Unit::OfflineRenderer::kMinimumDimension);
    const std::string least = sizeText(smallest, smallest);
    if (size) {
        if (size->first < smallest || size->second < smallest || size->first > kLargestSide ||
            size->second > kLargestSide)
            throw ToolError("--size " + sizeText(size->first, size->second) + ": frames are rendered from " +
                            least + " to " + sizeText(kLargestSide, kLargestSide));
        return;
    }
    if (sourceWidth < smallest || sourceHeight < smallest)
        throw ToolError("the input is " + sizeText(sourceWidth, sourceHeight) + ", and frames smaller than " +
                        least + " cannot be rendered; give a --size");
}

int runRenderCommand(const RenderCommandOptions& options) {
    RenderJob job;
    job.frameLimit = options.frames;
    job.monitorLogPath = options.monitorLog;
    job.showProgress = !options.quiet;
    job.verbosity = options.verbosity;
    if (!options.size.empty()) {
        job.options.size = parseSize(options.size);
        if (!job.options.size) throw ToolError("--size " + options.size + ": expected WIDTHxHEIGHT");
    }
    job.options.keepAspect = options.keepAspect;
    if (options.queueSize) {
        if (*options.queueSize < 0 || *options.queueSize > 100000)
            throw ToolError("--queue-size " + std::to_string(*options.queueSize) + ": expected 0 to 100000");
        job.options.queueSize = static_cast<uint32_t>(*options.queueSize);
    }
    if (options.queueDuration) {
        if (!std::isfinite(*options.queueDuration) || *options.queueDuration < 0.0 ||
            *options.queueDuration > 3600.0)
            throw ToolError("--queue-duration: expected 0 to 3600 seconds");
        job.options.queueDurationSeconds = options.queueDuration;
    }
    job.options.allowDrops = !options.noDrop;
    if (options.frames && *options.frames < 1) throw ToolError("--frames: expected 1 or more");
    InputOptions inputOptions;
    const auto rate = parseRational(options.pictureRate);
    if (!rate)
        throw ToolError("--rate " + options.pictureRate + ": expected a frame rate such as 25 or 30000/1001");
    inputOptions.pictureRate = *rate;
    OutputOptions outputOptions;
    const auto chroma = parseY4mChromaName(options.chroma);
    if (!chroma) throw ToolError("--chroma " + options.chroma + ": expected 420, 422 or 444");
    outputOptions.chroma = *chroma;
    applyEncodingArguments(options.encoding, inputOptions, outputOptions);

    job.units = prepareUnits(options.units);
    const auto source = openFrameSource(options.input, inputOptions);
    checkRenderSize(job.options.size, source->info().width, source->info().height);
    OutputStreamInfo stream = outputStreamFor(source->info(), job.options);
    if (auto* file = dynamic_cast<VideoFileSource*>(source.get()))
        file->setBgraForUnit(handsBgraToUnit(options.encoding.unitFormat, job, source->info()));
    const auto sink = openFrameSink(options.output, outputOptions, stream);

    const UnitBundle bundle(findBundlePath());
    const RenderOutcome outcome = runRenderJob(bundle, job, *source, *sink);
    if (!options.quiet) {
        // With the picture on standard output, the summary goes to standard error.
        FILE* report = options.output == "-" ? stderr : stdout;
        std::fprintf(report, "input: %s\n", source->info().description.c_str());
        std::fprintf(report, "output: %s\n", sink->description().c_str());
        for (const std::string& line : RunStatistics::formatSummary(outcome.summary, outcome.elapsedSeconds))
            std::fprintf(report, "%s\n", line.c_str());
    }
    return 0;
}

} // namespace Zelt::Tessel
