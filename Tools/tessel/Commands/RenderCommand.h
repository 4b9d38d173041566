#pragma once
// tessel render: the source through one or more units into an output.

#include "Tools/tessel/Commands/EncodingArguments.h"
#include "Tools/tessel/Commands/UnitArguments.h"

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
    EncodingArguments encoding;
};

// Throws ToolError; returns the exit status.
int runRenderCommand(const RenderCommandOptions& options);

// Checks --size (and, without one, the source's size) against what the renderer can make.
// Throws ToolError.
void checkRenderSize(const std::optional<std::pair<int32_t, int32_t>>& size, int32_t sourceWidth,
                     int32_t sourceHeight);

} // namespace Zelt::Tessel
