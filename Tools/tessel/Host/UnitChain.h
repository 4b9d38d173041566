#pragma once
// The units of a run, in a line: the first pulls its frames through the input callback, every
// other one is connected to the one before it through the connection property, so that it pulls
// through its upstream's direct render entry; the host renders the last one. Each unit gets its
// composition, its settings and the run's size, aspect and coprocessing options before it is
// initialised.

#include "Platform/Core/Dictionary.h"
#include "Platform/Host/ClassTables.h"
#include "Tools/tessel/Host/HostLibrary.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Zelt::Tessel {

struct UnitConfiguration {
    // Absolute path of the composition; empty passes frames through.
    std::string compositionPath;
    // The composition's name in messages.
    std::string name;
    // Values for the composition's inputs; may be null.
    Platform::Ref<Platform::Dictionary> settings;

    UnitConfiguration() = default;
    UnitConfiguration(std::string path, std::string displayName, Platform::Ref<Platform::Dictionary> values)
        : compositionPath(std::move(path)), name(std::move(displayName)), settings(std::move(values)) {}
    UnitConfiguration(const UnitConfiguration& other)
        : compositionPath(other.compositionPath), name(other.name), settings(other.settings.share()) {}
    UnitConfiguration(UnitConfiguration&&) noexcept = default;
    UnitConfiguration& operator=(UnitConfiguration&&) noexcept = default;
};

struct ChainOptions {
    std::optional<std::pair<int32_t, int32_t>> size;
    bool keepAspect = false;
    std::optional<uint32_t> queueSize;
    std::optional<double> queueDurationSeconds;
    bool allowDrops = true;
};

class UnitChain {
public:
    // Makes and configures the units and connects them. Throws ToolError. A unit that does not
    // know the composition properties (a pass-through build of the bundle) is kept with a warning
    // in `warnings`, and only the framework's properties are set on it.
    UnitChain(const UnitBundle& bundle, const std::vector<UnitConfiguration>& units,
              const ChainOptions& options, std::vector<std::string>* warnings = nullptr);
    // Stops and releases the units, downstream first: a unit holds its upstream without a reference.
    ~UnitChain();
    UnitChain(const UnitChain&) = delete;
    UnitChain& operator=(const UnitChain&) = delete;

    // Feeds the first unit's input from the procedure.
    void setInput(Platform::RenderProc procedure, void* refCon);
    // Attaches a monitoring client to every unit: `settingsFor(i)` is unit i's dictionary.
    template <class SettingsFor>
    void attachMonitor(SettingsFor settingsFor) {
        for (size_t index = 0; index < mUnits.size(); ++index) {
            auto settings = settingsFor(index);
            mUnits[index]->setProperty(Unit::kZeltUnitProperty_MonitorClient, 0, settings.get(), 8,
                                       "attaching the monitoring client");
        }
    }
    // Initialises and starts every unit, upstream first.
    void start();
    // Stops and uninitialises every unit, downstream first.
    void stop();
    // One render of the last unit's output.
    int32_t render(uint32_t* actionFlags, Platform::Ref<Platform::SampleBuffer>& sample);

    size_t size() const noexcept { return mUnits.size(); }
    HostUnit& unit(size_t index) noexcept { return *mUnits[index]; }
    std::vector<const Platform::Object*> objects() const;

private:
    void configure(HostUnit& unit, const UnitConfiguration& configuration, const ChainOptions& options,
                   std::vector<std::string>* warnings);

    std::vector<std::unique_ptr<HostUnit>> mUnits;
};

} // namespace Zelt::Tessel
