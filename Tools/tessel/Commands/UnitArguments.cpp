#include "Tools/tessel/Commands/UnitArguments.h"

#include "Platform/Composition/Composition.h"
#include "Tools/tessel/Commands/CompositionSettings.h"
#include "Tools/tessel/Commands/ToolPaths.h"
#include "Tools/tessel/ToolError.h"

#include <filesystem>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

namespace {

struct LoadedComposition {
    std::string path;
    std::string name;
    Ref<Composition> composition;
};

LoadedComposition load(const UnitArguments& unit) {
    LoadedComposition loaded;
    loaded.path = resolveCompositionPath(unit.composition);
    loaded.name = std::filesystem::path(loaded.path).filename().string();
    std::string error;
    loaded.composition = Composition::load(loaded.path, &error);
    if (!loaded.composition)
        throw ToolError(error.empty() ? "composition " + loaded.path + " does not load" : error);
    return loaded;
}

// An image output and no image input: it makes pictures rather than changing them.
bool isGenerator(const Composition& composition) {
    const CompositionPort* input = composition.inputPort(kCompositionInputImageKey);
    if (input && input->type == CompositionValueType::Image) return false;
    const Array* outputs = composition.outputKeys();
    for (size_t index = 0; outputs && index < outputs->count(); ++index)
        if (const auto* key = outputs->atAs<String>(index); key && key->view() == kCompositionOutputImageKey)
            return true;
    return false;
}

UnitConfiguration configure(const LoadedComposition& loaded, const UnitArguments& unit) {
    return {loaded.path, loaded.name,
            parseCompositionSettings(*loaded.composition, loaded.name, unit.assignments)};
}

UnitConfiguration prepareFilter(const LoadedComposition& loaded, const UnitArguments& unit, bool first) {
    if (!loaded.composition->isImageFilter()) {
        std::string message = loaded.name + " is not an image filter: it needs an image input \"" +
                              std::string(kCompositionInputImageKey) + "\" and an image output \"" +
                              std::string(kCompositionOutputImageKey) + "\"";
        if (!first && isGenerator(*loaded.composition))
            message += " (a generator makes the pictures itself, so only the first -c may be one)";
        throw ToolError(message);
    }
    return configure(loaded, unit);
}

} // namespace

std::vector<UnitConfiguration> prepareUnits(const std::vector<UnitArguments>& units) {
    std::vector<UnitConfiguration> configurations;
    for (const UnitArguments& unit : units)
        configurations.push_back(prepareFilter(load(unit), unit, configurations.empty()));
    return configurations;
}

PreparedRun prepareRun(const std::vector<UnitArguments>& units) {
    PreparedRun run;
    for (size_t index = 0; index < units.size(); ++index) {
        const LoadedComposition loaded = load(units[index]);
        if (index == 0 && isGenerator(*loaded.composition))
            run.generator = configure(loaded, units[index]);
        else
            run.filters.push_back(prepareFilter(loaded, units[index], index == 0));
    }
    return run;
}

} // namespace Zelt::Tessel
