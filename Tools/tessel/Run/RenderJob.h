#pragma once
// One run of the host graph: the units made and configured, the source fed into the first, the
// last one rendered until it reports the end of data, every frame it hands out written to the
// sink, and the run's statistics gathered on the way. A run stopped by Ctrl-C, or by a failure
// after frames were written, still finishes the output with the frames rendered so far.

#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/Host/UnitChain.h"
#include "Tools/tessel/Media/FrameSink.h"
#include "Tools/tessel/Media/FrameSource.h"
#include "Tools/tessel/Run/RunStatistics.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Zelt::Tessel {

struct RenderJob {
    std::vector<UnitConfiguration> units;
    ChainOptions options;
    // Frames taken from the source at most.
    std::optional<int64_t> frameLimit;
    // JSON lines of the units' monitor data; empty for none.
    std::string monitorLogPath;
    bool showProgress = true;
    // 1 or more prints each unit's debug description.
    int verbosity = 0;
    // For a live-paced source: when set, the input is held after its first frame until the units
    // hand that frame out, and then this starts the source's clock.
    std::function<void()> startPacing;
};

struct RenderOutcome {
    RunSummary summary;
    double elapsedSeconds = 0.0;
    // Ctrl-C (or a termination request) ended the run before the input did; the output holds
    // the frames rendered until then.
    bool interrupted = false;
    // After an interruption: what the output kept ("out.mp4 (libx264, 40 frames)"); empty when
    // nothing was written.
    std::string keptOutput;
};

// Renders a run without units: the source's frames (a generator's) straight to the sink, with
// the same progress, accounting, interruption and finishing as runRenderJob. Throws ToolError.
RenderOutcome runSourceJob(const RenderJob& job, FrameSource& source, FrameSink& sink);

// Throws ToolError; its message then ends with what was kept of the output. Warnings go to
// standard error as they arise.
RenderOutcome runRenderJob(const UnitBundle& bundle, const RenderJob& job, FrameSource& source,
                           FrameSink& sink);

} // namespace Zelt::Tessel
