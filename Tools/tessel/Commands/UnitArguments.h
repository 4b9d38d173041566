#pragma once
// What the command line says about each unit of a run: its composition (-c) and the --set values
// that follow it. Preparing them resolves the composition's path, loads it once in the host (so
// that a composition that does not load is reported with its reason before any unit is made),
// checks that it is an image filter, and types the values by its inputs.

#include "Tools/tessel/Host/UnitChain.h"

#include <string>
#include <vector>

namespace Zelt::Tessel {

struct UnitArguments {
    std::string composition;
    std::vector<std::string> assignments;
};

// Throws ToolError naming the composition or the assignment at fault.
std::vector<UnitConfiguration> prepareUnits(const std::vector<UnitArguments>& units);

} // namespace Zelt::Tessel
