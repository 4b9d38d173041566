/*
 * Builds a line of host units, drives them and takes them down in the order their connections
 * demand. Construction makes, configures and connects one unit after another; then setInput feeds
 * the first, start readies them all, and render asks the last, which pulls its frames through the
 * units before it. Because a unit holds its upstream without a reference, teardown runs from the
 * back in stop, in the destructor and when construction fails.
 */
#include "Tools/tessel/Host/UnitChain.h"

#include "Platform/Core/String.h"
#include "Platform/Media/MediaTime.h"
#include "Tools/tessel/ToolError.h"
#include "Unit/Units/TesselPatch/ZeltTesselPatchProperties.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"

#include <cmath>

namespace Zelt::Tessel {

using namespace Zelt::Platform;
using namespace Zelt::Unit;

UnitChain::UnitChain(const UnitBundle& bundle, const std::vector<UnitConfiguration>& units,
                     const ChainOptions& options, std::vector<std::string>* warnings) {
    if (units.empty()) throw ToolError("no composition was given (-c)");
    try {
        for (size_t index = 0; index < units.size(); ++index) {
            std::string label = "unit " + std::to_string(index + 1);
            if (!units[index].name.empty()) label += " (" + units[index].name + ")";
            // The unit joins mUnits before it is configured, so that a throw from configure or
            // from the connection leaves it where the handler below releases it with the others.
            mUnits.push_back(std::make_unique<HostUnit>(bundle, std::move(label)));
            configure(*mUnits.back(), units[index], options, warnings);
            if (index > 0) {
                const Connection connection{mUnits[index - 1]->object(), 0, 0};
                mUnits.back()->setProperty(kZeltUnitProperty_Connection, kZeltUnitScope_Input, &connection,
                                           sizeof connection,
                                           "connecting it to " + mUnits[index - 1]->label());
            }
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, and a vector does
        // not promise to destroy its elements from the back, so the units are popped here one by
        // one.
        while (!mUnits.empty())
            mUnits.pop_back();
        throw;
    }
}

UnitChain::~UnitChain() {
    while (!mUnits.empty())
        mUnits.pop_back();
}

void UnitChain::configure(HostUnit& unit, const UnitConfiguration& configuration, const ChainOptions& options,
                          std::vector<std::string>* warnings) {
    if (!unit.hasProperty(kZeltEffectUnitProperty_TesselPatchPath)) {
        if (warnings)
            warnings->push_back(
                unit.label() +
                ": the bundle's unit does not take compositions; frames pass through unchanged");
        return;
    }
    if (!configuration.compositionPath.empty()) {
        auto path = String::create(configuration.compositionPath);
        // The property's value is the object pointer itself; `path` keeps the string alive until
        // the call is over.
        String* value = path.get();
        unit.setValue(kZeltEffectUnitProperty_TesselPatchPath, value, "loading the composition");
    }
    if (configuration.settings && configuration.settings->count() > 0) {
        const Dictionary* value = configuration.settings.get();
        unit.setValue(kZeltEffectUnitProperty_TesselPatchSettings, value, "setting the composition's inputs");
    }
    // From here on, an option that was not given writes no property, which leaves the unit's own
    // value in place.
    if (options.size) {
        const int32_t dimensions[2] = {options.size->first, options.size->second};
        unit.setProperty(kZeltUnitProperty_Dimensions, 0, dimensions, sizeof dimensions, "setting the size");
    }
    if (options.keepAspect)
        unit.setValue(kZeltUnitProperty_MaintainSourcePixelAspectRatio, uint8_t{1}, "keeping the aspect");
    if (options.queueSize)
        unit.setValue(kZeltUnitProperty_CoprocessingQueueSize, *options.queueSize, "setting the queue size");
    if (options.queueDurationSeconds) {
        constexpr int32_t kMicroseconds = 1000000;
        // Seconds become a whole number of microseconds, rounded to the nearest: 0.5 gives 500000
        // over a timescale of 1000000.
        const MediaTime duration =
            MediaTimeMake(std::llround(*options.queueDurationSeconds * kMicroseconds), kMicroseconds);
        unit.setValue(kZeltUnitProperty_CoprocessingQueueDuration, duration, "setting the queue duration");
    }
    if (!options.allowDrops)
        unit.setValue(kZeltUnitProperty_CoprocessingAllowedToDropFrames, uint8_t{0}, "forbidding drops");
}

void UnitChain::setInput(RenderProc procedure, void* refCon) {
    const InputCallback callback{procedure, refCon};
    mUnits.front()->setProperty(kZeltUnitProperty_InputCallback, kZeltUnitScope_Input, &callback,
                                sizeof callback, "attaching the input");
}

// Two passes, so that every unit of the line has been initialised before the first one is started.
void UnitChain::start() {
    for (auto& unit : mUnits)
        unit->initialize();
    for (auto& unit : mUnits)
        unit->start();
}

// Mirrors start: every unit is told to stop before the first is uninitialised, so no upstream is
// uninitialised ahead of a stop further down the line.
void UnitChain::stop() {
    for (auto unit = mUnits.rbegin(); unit != mUnits.rend(); ++unit)
        (*unit)->stop();
    for (auto unit = mUnits.rbegin(); unit != mUnits.rend(); ++unit)
        (*unit)->uninitialize();
}

int32_t UnitChain::render(uint32_t* actionFlags, Ref<SampleBuffer>& sample) {
    return mUnits.back()->render(actionFlags, sample);
}

// The list is in chain order and holds plain pointers, so it keeps no unit alive.
std::vector<const Object*> UnitChain::objects() const {
    std::vector<const Object*> objects;
    for (const auto& unit : mUnits)
        objects.push_back(unit->object());
    return objects;
}

} // namespace Zelt::Tessel
