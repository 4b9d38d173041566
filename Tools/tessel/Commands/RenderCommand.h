#pragma once
// tessel render: the source through one or more units into an output.

#include "Tools/tessel/Commands/EncodingArguments.h"
#include "Tools/tessel/Commands/UnitArguments.h"
#include "Tools/tessel/Run/RenderJob.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Zelt::Tessel {

struct RenderCommandOptions {
    // One entry per -c, with the --set values given after it (those given before the first -c
    // belong to the first).
    std::vector<UnitArguments> units;
    std::string input = "testpattern";
    std::string output = "null";
    std::string size;
    bool keepAspect = false;
    std::optional<int64_t> queueSize;
    std::optional<double> queueDuration;
    bool noDrop = false;
    std::optional<int64_t> frames;
    std::string pictureRate = "30";
    std::string chroma = "420";
    std::string monitorLog;
    bool quiet = false;
    int verbosity = 0;
    // Whether -i was given (a generator takes none).
    bool inputGiven = false;
    // -y replaces existing output files; -n never does; without either they are refused.
    bool overwrite = false;
    bool neverOverwrite = false;
    // --realtime (-re): the input fed at its own frame rate, as a live source feeds.
    bool realtime = false;
    // -r, -t and the encoder's settings; -r is also a generator's rate, -t its length.
    EncodingArguments encoding;
};

// Throws ToolError; returns the exit status.
int runRenderCommand(const RenderCommandOptions& options);

// The exit status of a run stopped by Ctrl-C, as a shell reports a process ended by SIGINT.
inline constexpr int kInterruptedExitStatus = 130;
// For an interrupted run: says on standard error what was kept and returns
// kInterruptedExitStatus; 0 for a run that ended by itself.
int reportInterruption(const RenderOutcome& outcome);

// Checks --size (and, without one, the source's size) against what the renderer can make.
// Throws ToolError.
void checkRenderSize(const std::optional<std::pair<int32_t, int32_t>>& size, int32_t sourceWidth,
                     int32_t sourceHeight);

} // namespace Zelt::Tessel
