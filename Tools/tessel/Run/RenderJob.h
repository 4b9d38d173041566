#pragma once
// One run of the host graph: the units made and configured, the source fed into the first, the
// last one rendered until it reports the end of data, every frame it hands out written to the
// sink, and the run's statistics gathered on the way. The sink's output (and the monitor log)
// appear only when the whole run succeeds.

#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/Host/UnitChain.h"
#include "Tools/tessel/Media/FrameSink.h"
#include "Tools/tessel/Media/FrameSource.h"
#include "Tools/tessel/Run/RunStatistics.h"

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
};

struct RenderOutcome {
    RunSummary summary;
    double elapsedSeconds = 0.0;
};

// Throws ToolError (Interrupted for Ctrl-C). Warnings go to standard error as they arise.
RenderOutcome runRenderJob(const UnitBundle& bundle, const RenderJob& job, FrameSource& source,
                           FrameSink& sink);

} // namespace Zelt::Tessel
