#include "Tools/tessel/Run/RenderJob.h"

#include "Tools/tessel/Host/InputFeed.h"
#include "Tools/tessel/Host/MonitorRecorder.h"
#include "Tools/tessel/Host/WatermarkObserver.h"
#include "Tools/tessel/Run/Interruption.h"
#include "Tools/tessel/Run/OutputFinish.h"
#include "Tools/tessel/Run/ProgressBar.h"
#include "Tools/tessel/Run/Stages/PrefetchingSource.h"
#include "Tools/tessel/Run/Stages/QueuedSink.h"
#include "Tools/tessel/Run/Warnings.h"
#include "Tools/tessel/ToolError.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

namespace {

// Renders after the end of the input that yield nothing and ask for nothing more before the host
// gives up on a unit that never reports the end of its output.
constexpr int64_t kIdleRenderLimit = 1000;
// How long a held input waits for the units' first frame before the pace starts anyway (a first
// frame that fails yields no output to wait for).
constexpr auto kFirstFrameWait = std::chrono::seconds(5);

// Frames read and converted ahead of the graph thread, and frames on their way to the writer:
// enough to keep every stage busy, few enough that memory stays a handful of frames.
constexpr size_t kPrefetchedFrames = 2;
constexpr size_t kQueuedOutputFrames = 2;

// The stages around the graph thread: the source's reading and conversion on one thread, the
// sink's conversion and writing on another (a sink that writes nothing needs none).
struct Stages {
    Stages(FrameSource& source, FrameSink& sink)
        : input(source, kPrefetchedFrames), queued(sink, kQueuedOutputFrames),
          output(dynamic_cast<NullSink*>(&sink) ? sink : static_cast<FrameSink&>(queued)) {}
    PrefetchingSource input;
    QueuedSink queued;
    FrameSink& output;
};

std::optional<int64_t> expectedFrames(const RenderJob& job, const FrameSource& source) {
    const auto& count = source.info().frameCount;
    if (count && job.frameLimit) return std::min(*count, *job.frameLimit);
    return count ? count : job.frameLimit;
}

} // namespace

RenderOutcome runRenderJob(const UnitBundle& bundle, const RenderJob& job, FrameSource& source,
                           FrameSink& sink) {
    // Before everything that refers to them: the stage threads end after the units are gone.
    Stages stages(source, sink);
    RunStatistics statistics(job.units.size());
    MonitorRecorder monitor(statistics, job.monitorLogPath);
    InputFeed feed(stages.input, job.frameLimit, statistics);
    std::vector<std::string> warnings;
    UnitChain chain(bundle, job.units, job.options, &warnings);
    for (const std::string& warning : warnings)
        printWarning(warning);
    if (job.verbosity >= 1) std::fprintf(stderr, "tessel: unit bundle %s\n", bundle.path().c_str());
    if (job.verbosity >= 1)
        for (size_t index = 0; index < chain.size(); ++index)
            std::fprintf(stderr, "%s:\n%s", chain.unit(index).label().c_str(),
                         chain.unit(index).debugDescription().c_str());
    chain.setInput(&InputFeed::pull, &feed);
    if (job.startPacing) feed.holdAfterFirstFrame();
    chain.attachMonitor([&monitor](size_t index) { return monitor.clientSettings(index); });

    ProgressBar progress(job.showProgress, expectedFrames(job, source));
    chain.start();
    const auto started = std::chrono::steady_clock::now();
    bool interrupted = false;
    try {
        // Only the notifications of the running graph count; those of initialise and stop are resets.
        WatermarkObserver watermarks(statistics, chain.objects());
        HostUnit& last = chain.unit(chain.size() - 1);
        int64_t idleRenders = 0;
        for (;;) {
            if (interruptionRequested()) {
                interrupted = true;
                break;
            }
            uint32_t flags = 0;
            Ref<SampleBuffer> sample;
            const int32_t status = chain.render(&flags, sample);
            feed.rethrowFailure();
            if (status) last.fail("rendering", status);
            if (sample) {
                statistics.recordOutput(*sample);
                stages.output.write(*sample);
                idleRenders = 0;
            }
            if (feed.holding() && (sample || std::chrono::steady_clock::now() - started > kFirstFrameWait)) {
                feed.release();
                job.startPacing();
            }
            progress.update(statistics.framesIn(), statistics.framesOut(), statistics.droppedSoFar(),
                            statistics.outputSeconds());
            if (flags & Unit::kZeltRenderFlag_MoreOutput || (!sample && feed.holding())) {
                // The worker still holds frames: give it the processor rather than spin.
                if (!sample) std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            if (flags & Unit::kZeltRenderFlag_EndOfData) break;
            if (!sample && feed.ended() && ++idleRenders > kIdleRenderLimit)
                throw ToolError(last.label() + ": the unit did not end its output after the input ended");
        }
    } catch (const ToolError& error) {
        progress.finish();
        // Through the writer's queue: the frames on their way are written before the file ends.
        throw ToolError(error.what() + keptOutputNote(finishPartialOutput(stages.output)));
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    chain.stop();
    progress.finish();
    monitor.flush();
    RenderOutcome outcome{statistics.summary(), elapsed, interrupted, {}};
    if (interrupted)
        outcome.keptOutput = finishPartialOutput(stages.output);
    else
        finishOutput(stages.output);
    monitor.commit();
    return outcome;
}

} // namespace Zelt::Tessel
