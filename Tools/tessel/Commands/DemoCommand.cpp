/*
 * Runs a short chain of compositions over generated frames and sends the result to two outputs, a
 * contact sheet and a Y4M video. Arguments, size and output targets are checked before the sinks
 * are built and the job starts. A tee passes the frames to both sinks, and the outcome of the job
 * supplies both the printed figures and the exit status.
 */
#include "Tools/tessel/Commands/DemoCommand.h"

#include "Tools/tessel/Commands/ContactSheet.h"
#include "Tools/tessel/Commands/RenderCommand.h"
#include "Tools/tessel/Commands/ToolPaths.h"
#include "Tools/tessel/Media/Generator/GeneratorSource.h"
#include "Tools/tessel/Media/OutputFiles.h"
#include "Tools/tessel/Media/TestPattern/TestPatternSource.h"
#include "Tools/tessel/Media/Y4m/Y4mSink.h"
#include "Tools/tessel/Run/RenderJob.h"
#include "Tools/tessel/ToolError.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace Zelt::Tessel {

namespace fs = std::filesystem;

int runDemoCommand(const DemoCommandOptions& options) {
    std::vector<UnitArguments> units = options.units;
    // An empty list means the default chain; units named by the caller replace it entirely instead
    // of being added to it.
    if (units.empty()) units = {{"sepia.tessel", {}}, {"vignette.fs", {}}};
    RenderJob job;
    // Splits the chain: a leading generator ends up in run.generator and the other units in
    // run.filters, which move into the job. The generator is still read further down, so run must
    // stay alive.
    PreparedRun run = prepareRun(units);
    job.units = std::move(run.filters);
    job.showProgress = !options.quiet;
    job.verbosity = options.verbosity;
    if (options.frames < 1) throw ToolError("--frames: expected 1 or more");

    TestPatternOptions pattern;
    const auto size = parseSize(options.size);
    if (!size) throw ToolError("--size " + options.size + ": expected WIDTHxHEIGHT");
    checkRenderSize(size, size->first, size->second);
    pattern.width = size->first;
    pattern.height = size->second;
    pattern.frameCount = options.frames;
    // A generator first in the chain stands in for the test pattern, at its size and length.
    std::unique_ptr<FrameSource> source;
    // Both branches take size, rate and length from pattern, so the code below can treat either
    // source alike.
    if (run.generator) {
        GeneratorOptions generator;
        generator.compositionPath = run.generator->compositionPath;
        generator.name = run.generator->name;
        generator.settings = run.generator->settings.share();
        generator.width = pattern.width;
        generator.height = pattern.height;
        generator.frameRate = pattern.frameRate;
        generator.frameCount = pattern.frameCount;
        source = std::make_unique<GeneratorSource>(std::move(generator));
    } else {
        source = std::make_unique<TestPatternSource>(pattern);
    }

    std::error_code error;
    // The error is not examined here; the directory test on the next line decides, so a folder
    // that already exists is accepted.
    fs::create_directories(options.folder, error);
    if (!fs::is_directory(options.folder, error)) throw ToolError("cannot make the folder " + options.folder);
    const std::string sheetPath = (fs::path(options.folder) / kDemoContactSheetName).string();
    const std::string videoPath = (fs::path(options.folder) / kDemoVideoName).string();
    // When both switches are set, overwrite wins; with neither, the mode is Refuse.
    const ExistingOutput existing = options.overwrite        ? ExistingOutput::Replace
                                    : options.neverOverwrite ? ExistingOutput::NeverReplace
                                                             : ExistingOutput::Refuse;
    // Both targets are checked before either sink exists, so a refused video does not leave a
    // contact sheet already started.
    checkOutputTarget(sheetPath, {}, 1, existing);
    checkOutputTarget(videoPath, {}, 1, existing);
    OutputStreamInfo stream;
    // The stream facts come from the source, not from the options, so they hold for a generator as
    // well as for the test pattern.
    stream.frameRate = source->info().frameRate;
    stream.timescale = source->info().timescale;
    stream.expectedFrames = source->info().frameCount;
    std::vector<std::unique_ptr<FrameSink>> sinks;
    // A quarter of the frame width: 640 gives 160, and 960 or more stops at 240. The lower bound
    // of 8 is the least ContactSheet accepts; without it a tiny frame size would make its
    // constructor throw.
    const int32_t thumbnailWidth = std::clamp(pattern.width / 4, 8, 240);
    sinks.push_back(std::make_unique<ContactSheetSink>(sheetPath, 4, 3, thumbnailWidth));
    sinks.push_back(std::make_unique<Y4mSink>(videoPath, Y4mChroma::C420, stream));
    TeeSink sink(std::move(sinks));

    RenderOutcome outcome;
    // No filters are left when the chain was a generator alone. Its frames then go straight to the
    // sinks, and no unit bundle has to be found or loaded.
    if (job.units.empty()) {
        outcome = runSourceJob(job, *source, sink);
    } else {
        const UnitBundle bundle(findBundlePath());
        outcome = runRenderJob(bundle, job, *source, sink);
    }
    // Joins the names in running order, the generator first, as in "A -> B".
    std::string chain = run.generator ? run.generator->name : std::string();
    for (const UnitConfiguration& unit : job.units)
        chain += (chain.empty() ? "" : " -> ") + unit.name;
    const std::string what = run.generator ? "" : "of the test pattern ";
    // A run too short to measure reports a rate of 0 instead of dividing by zero.
    const double rate = outcome.elapsedSeconds > 0
                            ? static_cast<double>(outcome.summary.framesOut) / outcome.elapsedSeconds
                            : 0.0;
    // Quiet drops the text but not the status: both ways out return reportInterruption().
    if (options.quiet) return reportInterruption(outcome);
    std::printf("demo: %lld frames %s%dx%d through %s in %.2f s: %.1f frames/s\n",
                static_cast<long long>(outcome.summary.framesOut), what.c_str(), pattern.width,
                pattern.height, chain.c_str(), outcome.elapsedSeconds, rate);
    std::printf("wrote %s and %s\n", sheetPath.c_str(), videoPath.c_str());
    for (const std::string& line : RunStatistics::formatSummary(outcome.summary, 0.0, options.verbosity >= 1))
        std::printf("%s\n", line.c_str());
    return reportInterruption(outcome);
}

} // namespace Zelt::Tessel
