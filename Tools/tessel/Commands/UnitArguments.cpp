/*
 * Turns each composition named on the command line into a configuration of path, file name and
 * typed settings, in the order given. The first one that fails ends the work with a ToolError.
 */
#include "Tools/tessel/Commands/UnitArguments.h"

#include "Platform/Composition/Composition.h"
#include "Tools/tessel/Commands/CompositionSettings.h"
#include "Tools/tessel/Commands/ToolPaths.h"
#include "Tools/tessel/ToolError.h"

#include <filesystem>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

std::vector<UnitConfiguration> prepareUnits(const std::vector<UnitArguments>& units) {
    std::vector<UnitConfiguration> configurations;
    for (const UnitArguments& unit : units) {
        const std::string path = resolveCompositionPath(unit.composition);
        const std::string name = std::filesystem::path(path).filename().string();
        std::string error;
        // The loaded composition is needed here for the filter check and for typing the
        // assignments; the configuration carries its path.
        const Ref<Composition> composition = Composition::load(path, &error);
        // The loader's own reason is preferred, and the general message is used when it left none.
        if (!composition) throw ToolError(error.empty() ? "composition " + path + " does not load" : error);
        if (!composition->isImageFilter())
            throw ToolError(name + " is not an image filter: it needs an image input \"" +
                            std::string(kCompositionInputImageKey) + "\" and an image output \"" +
                            std::string(kCompositionOutputImageKey) + "\"");
        configurations.emplace_back(path, name,
                                    parseCompositionSettings(*composition, name, unit.assignments));
    }
    return configurations;
}

} // namespace Zelt::Tessel
