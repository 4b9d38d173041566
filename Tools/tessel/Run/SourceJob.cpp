// A run without units: a generator's frames go straight to the sink.

#include "Tools/tessel/Run/Interruption.h"
#include "Tools/tessel/Run/OutputFinish.h"
#include "Tools/tessel/Run/ProgressBar.h"
#include "Tools/tessel/Run/RenderJob.h"
#include "Tools/tessel/ToolError.h"

#include <algorithm>
#include <chrono>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

RenderOutcome runSourceJob(const RenderJob& job, FrameSource& source, FrameSink& sink) {
    RunStatistics statistics(0);
    std::optional<int64_t> expected = source.info().frameCount;
    // With 100 frames known and a limit of 40 this gives 40; with no known count the limit itself
    // stands in.
    if (job.frameLimit) expected = std::min(expected.value_or(*job.frameLimit), *job.frameLimit);
    ProgressBar progress(job.showProgress, expected);
    const auto started = std::chrono::steady_clock::now();
    bool interrupted = false;
    try {
        // The limit is tested before a frame is read, so a limit of 0 reads nothing from the
        // source.
        for (int64_t taken = 0; !job.frameLimit || taken < *job.frameLimit; ++taken) {
            if (interruptionRequested()) {
                interrupted = true;
                break;
            }
            Ref<SampleBuffer> frame = source.nextFrame();
            if (!frame) break;
            // Recorded as input first so that recordOutput finds the entry at once: the frame is
            // matched with itself, which adds no covered drops and no stretch.
            statistics.recordInput(*frame);
            statistics.recordOutput(*frame);
            sink.write(*frame);
            progress.update(statistics.framesIn(), statistics.framesOut(), 0, statistics.outputSeconds());
        }
    } catch (const ToolError& error) {
        progress.finish();
        throw ToolError(error.what() + keptOutputNote(finishPartialOutput(sink)));
    }
    // Taken before the output is finished, so that the time spent on finishing does not lower the
    // reported rate.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    progress.finish();
    RenderOutcome outcome{statistics.summary(), elapsed, interrupted, {}};
    if (interrupted)
        outcome.keptOutput = finishPartialOutput(sink);
    else
        finishOutput(sink);
    return outcome;
}

} // namespace Zelt::Tessel
