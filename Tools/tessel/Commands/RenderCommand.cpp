/*
 * Turns the parsed options of a render into a job, a frame source and a frame sink, and runs them.
 * Most options are checked before the source is opened, since the later checks and the stream
 * description need its size, frame count and pixel aspect. The output is opened after the render
 * size and any existing files have been checked. The job's options change on the way:
 * outputStreamFor may replace the requested size, so whatever depends on the final size has to
 * come after it. Requests that cannot be met end in a ToolError.
 */
#include "Tools/tessel/Commands/RenderCommand.h"

#include "Tools/tessel/Commands/DisplayAspect.h"
#include "Tools/tessel/Commands/ToolPaths.h"
#include "Tools/tessel/Commands/UnitInputFormat.h"
#include "Tools/tessel/Host/FrameFailureProbe.h"
#include "Tools/tessel/Media/Feeding/DurationLimitedSource.h"
#include "Tools/tessel/Media/Feeding/RealtimeSource.h"
#include "Tools/tessel/Media/Ffmpeg/VideoFileSource.h"
#include "Tools/tessel/Media/Generator/GeneratorSource.h"
#include "Tools/tessel/Media/MediaEndpoints.h"
#include "Tools/tessel/Media/OutputFiles.h"
#include "Tools/tessel/Run/RenderJob.h"
#include "Tools/tessel/Run/Warnings.h"
#include "Tools/tessel/ToolError.h"
#include "Unit/Units/TesselPatch/OfflineRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Zelt::Tessel {

namespace {

// Applies to each side and is itself allowed: a given size of 16384x16384 passes checkRenderSize,
// 16385x100 does not.
constexpr int32_t kLargestSide = 16384;
constexpr double kGeneratorSeconds = 3.0;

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
    // With no size given there is no box to fit into, so keepAspect is left as it was.
    if (!options.size) {
        stream.pixelAspect = source.pixelAspect;
        return stream;
    }
    stream.pixelAspect = Rational{1, 1};
    if (options.keepAspect) {
        // The fitted size replaces the requested box. Clearing keepAspect afterwards stops the
        // unit from fitting again by the stored aspect, which would change the result whenever the
        // input's pixels are not square.
        options.size = fitToDisplayAspect(*options.size, source.width, source.height, source.pixelAspect);
        options.keepAspect = false;
    }
    return stream;
}

// The cheaper way into the first unit for a video file's frames (see UnitInputFormat.h).
bool handsBgraToUnit(const std::string& unitFormat, const RenderJob& job, const SourceInfo& source) {
    const UnitInputFormat format = parseUnitInputFormat(unitFormat);
    // A named format is obeyed without looking at the composition: bgra gives true, 2vuy gives
    // false. The rest decides for auto.
    if (format != UnitInputFormat::Automatic) return format == UnitInputFormat::Bgra;
    // The answer depends on the size drawn, so the job's size must already be the fitted one;
    // without a size the frames are drawn as large as the source's.
    const auto [width, height] = job.options.size.value_or(std::pair{source.width, source.height});
    // The file's frames enter the first unit, so later compositions have no say. With no units at
    // all the answer is false.
    return !job.units.empty() &&
           !compositionDecodesYCbCrInline(job.units.front().compositionPath, width, height);
}

} // namespace

void checkRenderSize(const std::optional<std::pair<int32_t, int32_t>>& size, int32_t sourceWidth,
                     int32_t sourceHeight) {
    const auto smallest = static_cast<int32_t>(Unit::OfflineRenderer::kMinimumDimension);
    const std::string least = sizeText(smallest, smallest);
    // A given size is what gets rendered, so it is judged in place of the source's dimensions,
    // which are not looked at in that case.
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

namespace {

// Giving neither flag yields Refuse. Giving both is an error, so that neither silently wins over
// the other.
ExistingOutput existingOutputRule(const RenderCommandOptions& options) {
    if (options.overwrite && options.neverOverwrite)
        throw ToolError("-y and -n contradict each other; give one");
    if (options.overwrite) return ExistingOutput::Replace;
    return options.neverOverwrite ? ExistingOutput::NeverReplace : ExistingOutput::Refuse;
}

// The generator's source: --size, -r and -t (or --frames) where given, else those of the test
// pattern.
std::unique_ptr<FrameSource> openGenerator(const UnitConfiguration& generator,
                                           const RenderCommandOptions& options,
                                           const std::optional<double>& duration) {
    if (options.inputGiven)
        throw ToolError(generator.name + " is a generator: it makes its own pictures and takes no -i");
    GeneratorOptions settings;
    settings.compositionPath = generator.compositionPath;
    settings.name = generator.name;
    settings.settings = generator.settings.share();
    if (!options.size.empty()) {
        const auto size = parseSize(options.size);
        if (!size) throw ToolError("--size " + options.size + ": expected WIDTHxHEIGHT");
        settings.width = size->first;
        settings.height = size->second;
    }
    // The rate must be settled before the frame count below, which is worked out from it.
    if (!options.encoding.frameRate.empty()) {
        const auto rate = parseRational(options.encoding.frameRate);
        if (!rate)
            throw ToolError("-r " + options.encoding.frameRate +
                            ": expected a frame rate such as 25 or 30000/1001");
        settings.frameRate = *rate;
    }
    // Three seconds unless told otherwise, as long as the test pattern runs by default.
    settings.frameCount = std::max<int64_t>(
        1, DurationLimitedSource::framesWithin(duration.value_or(kGeneratorSeconds), settings.frameRate));
    // With both limits the shorter wins: a -t worth 250 frames and --frames 100 make 100. --frames
    // alone replaces the default length, so 400 makes 400 even where three seconds hold fewer.
    if (options.frames)
        settings.frameCount = duration ? std::min(settings.frameCount, *options.frames) : *options.frames;
    // The size is passed as a given one so that the upper limit applies too. This also covers the
    // default dimensions used when no --size was given.
    checkRenderSize(std::pair{settings.width, settings.height}, settings.width, settings.height);
    return std::make_unique<GeneratorSource>(std::move(settings));
}

// "; REASON" (which names the file) for the first composition that renders no frame at the render size, or
// empty.
std::string explainNoFrames(const RenderJob& job, int32_t width, int32_t height) {
    // Each composition is drawn by itself on a blank input, not on the picture of the one before
    // it, and the search stops at the first that gives a reason.
    for (const UnitConfiguration& unit : job.units) {
        if (unit.compositionPath.empty()) continue;
        const std::string reason =
            probeFrameFailure(unit.compositionPath, unit.settings.get(), width, height);
        if (!reason.empty()) return "; " + reason;
    }
    return {};
}

// The result is empty when neither the source's length nor a limit is known. A source of 300
// frames with a limit of 100 gives 100; if just one of the two is known, it is taken as it is.
std::optional<int64_t> framesToWrite(const SourceInfo& info, const std::optional<int64_t>& limit) {
    if (info.frameCount && limit) return std::min(*info.frameCount, *limit);
    return info.frameCount ? info.frameCount : limit;
}

} // namespace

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
        // The range is checked while the value is still signed and 64 bits wide; cast first, -1
        // would turn into 4294967295.
        if (*options.queueSize < 0 || *options.queueSize > 100000)
            throw ToolError("--queue-size " + std::to_string(*options.queueSize) + ": expected 0 to 100000");
        job.options.queueSize = static_cast<uint32_t>(*options.queueSize);
    }
    if (options.queueDuration) {
        // The isfinite test is needed for NaN, which is neither below 0 nor above 3600 and would
        // pass both comparisons.
        if (!std::isfinite(*options.queueDuration) || *options.queueDuration < 0.0 ||
            *options.queueDuration > 3600.0)
            throw ToolError("--queue-duration: expected 0 to 3600 seconds");
        job.options.queueDurationSeconds = options.queueDuration;
    }
    job.options.allowDrops = !options.noDrop;
    // openGenerator relies on this check: it takes the number as its frame count without a lower
    // bound of its own.
    if (options.frames && *options.frames < 1) throw ToolError("--frames: expected 1 or more");
    const ExistingOutput existing = existingOutputRule(options);
    InputOptions inputOptions;
    const auto rate = parseRational(options.pictureRate);
    if (!rate)
        throw ToolError("--rate " + options.pictureRate + ": expected a frame rate such as 25 or 30000/1001");
    inputOptions.pictureRate = *rate;
    OutputOptions outputOptions;
    const auto chroma = parseY4mChromaName(options.chroma);
    if (!chroma) throw ToolError("--chroma " + options.chroma + ": expected 420, 422 or 444");
    outputOptions.chroma = *chroma;
    // This has to run before the duration is read on the next line, because -t arrives among the
    // encoding arguments and is passed on through the input options.
    applyEncodingArguments(options.encoding, inputOptions, outputOptions);
    const std::optional<double> duration = inputOptions.file.duration;

    // Splits off a leading generator, which becomes the source below; the filters are what runs in
    // units.
    PreparedRun run = prepareRun(options.units);
    job.units = std::move(run.filters);
    std::unique_ptr<FrameSource> source;
    // A generator turns -t into a frame count of its own, so it needs no duration wrapper.
    if (run.generator) {
        source = openGenerator(*run.generator, options, duration);
    } else {
        source = openFrameSource(options.input, inputOptions);
        // A video file is cut to -t by its reader, every other source here.
        if (duration && !dynamic_cast<VideoFileSource*>(source.get()))
            source = std::make_unique<DurationLimitedSource>(std::move(source), *duration);
    }
    // The pacing wrapper goes on last, around any duration limit, so that it paces the frames that
    // are really delivered.
    if (options.realtime) {
        auto paced = std::make_unique<RealtimeSource>(std::move(source));
        // The pace starts once the units have handed out the first frame: the time they take to
        // build their renderer for it is not lateness of the composition.
        job.startPacing = [pacer = paced.get()] { pacer->restartClock(); };
        // The move hands over ownership without moving the object, so the raw pointer held by
        // startPacing stays valid for as long as `source` lives, which is until this function
        // returns.
        source = std::move(paced);
    }
    // With no size given, this is where a source too small to render is turned away, before any
    // output is opened.
    checkRenderSize(job.options.size, source->info().width, source->info().height);
    // A generator has no input path, so an empty one is passed in its place. The frame count is
    // the smaller of the source's length and --frames, where known.
    checkOutputTarget(options.output, run.generator ? std::string() : options.input,
                      framesToWrite(source->info(), options.frames), existing);
    // May rewrite the size in job.options. The choice of BGRA, the size used for probing and the
    // job itself all read it afterwards.
    OutputStreamInfo stream = outputStreamFor(source->info(), job.options);
    if (auto* file = dynamic_cast<VideoFileSource*>(source.get()))
        file->setBgraForUnit(handsBgraToUnit(options.encoding.unitFormat, job, source->info()));
    const auto sink = openFrameSink(options.output, outputOptions, stream);

    RenderOutcome outcome;
    // Without units the frames go from the generator straight to the sink, and no unit bundle is
    // looked for. Options that concern units are warned about and otherwise ignored.
    if (job.units.empty()) {
        if (options.queueSize || options.queueDuration || options.noDrop || !options.monitorLog.empty())
            printWarning("--queue-size, --queue-duration, --no-drop and --monitor-log concern units; " +
                         run.generator->name + " alone runs none");
        outcome = runSourceJob(job, *source, *sink);
    } else {
        const UnitBundle bundle(findBundlePath());
        // The unit drops a frame that does not render and only logs why; without any frame out,
        // the reason is found by drawing one frame here.
        const int32_t width = job.options.size ? job.options.size->first : source->info().width;
        // Both dimensions are read after the aspect fitting, so a probe draws at the size the
        // units were asked for.
        const int32_t height = job.options.size ? job.options.size->second : source->info().height;
        // The probe's reason is appended to the original message, which stays as it was when the
        // probe finds nothing to add.
        try {
            outcome = runRenderJob(bundle, job, *source, *sink);
        } catch (const NoFramesOut& error) {
            throw ToolError(error.what() + explainNoFrames(job, width, height));
        }
        // Frames went in and none came out, yet the run ended normally: this is a warning and the
        // exit status stays 0. An interrupted run is left out, since stopping early is explanation
        // enough.
        if (outcome.summary.framesIn > 0 && outcome.summary.framesOut == 0 && !outcome.interrupted)
            if (const std::string why = explainNoFrames(job, width, height); !why.empty())
                printWarning("no frame came out of the units" + why);
    }
    if (!options.quiet) {
        // With the picture on standard output, the summary goes to standard error.
        FILE* report = options.output == "-" ? stderr : stdout;
        std::fprintf(report, "input: %s\n", source->info().description.c_str());
        std::fprintf(report, "output: %s\n", sink->description().c_str());
        for (const std::string& line :
             RunStatistics::formatSummary(outcome.summary, outcome.elapsedSeconds, options.verbosity >= 1))
            std::fprintf(report, "%s\n", line.c_str());
    }
    // Called even with --quiet, so an interruption is still reported and still changes the exit
    // status.
    return reportInterruption(outcome);
}

// An empty keptOutput means that nothing was kept, and picks the first message; otherwise it is
// printed as what remains.
int reportInterruption(const RenderOutcome& outcome) {
    if (!outcome.interrupted) return 0;
    if (outcome.keptOutput.empty())
        std::fprintf(stderr, "tessel: interrupted before any frame was written\n");
    else
        std::fprintf(stderr, "tessel: interrupted; kept what was rendered: %s\n", outcome.keptOutput.c_str());
    // The value follows the shell's rule of 128 plus the signal number: SIGINT is 2, which makes
    // 130.
    return kInterruptedExitStatus;
}

} // namespace Zelt::Tessel
