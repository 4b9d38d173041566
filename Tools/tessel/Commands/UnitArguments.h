#pragma once
// What the command line says about each unit of a run: its composition (-c) and the --set values
// that follow it. Preparing them resolves the composition's path, loads it once in the host (so
// that a composition that does not load is reported with its reason before any unit is made),
// checks that it is an image filter (or, first in a run, a generator), and types the values by its
// inputs.

#include "Tools/tessel/Host/UnitChain.h"

#include <optional>
#include <string>
#include <vector>

namespace Zelt::Tessel {

struct UnitArguments {
    std::string composition;
    std::vector<std::string> assignments;
};

// Throws ToolError naming the composition or the assignment at fault.
std::vector<UnitConfiguration> prepareUnits(const std::vector<UnitArguments>& units);

// A run whose first composition is a generator (an image output and no image input): the
// generator, which the host renders as the source, and the image filters after it, which run in
// units. Without a generator first, `generator` is empty and every composition must be a filter.
struct PreparedRun {
    std::optional<UnitConfiguration> generator;
    std::vector<UnitConfiguration> filters;
};
// Throws ToolError as prepareUnits does; a generator anywhere but first is refused as not an
// image filter.
PreparedRun prepareRun(const std::vector<UnitArguments>& units);

} // namespace Zelt::Tessel
