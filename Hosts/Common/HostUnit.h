#pragma once
// One unit made by the bundle, driven the way a host graph drives it: through the unit table of
// its host object. Every failing call becomes a HostError that names the unit, what was being done
// and the status. The object is released when this goes; a unit still started is stopped and one
// still initialised is uninitialised first.

#include "Hosts/Common/UnitBundle.h"
#include "Platform/Core/Ref.h"
#include "Platform/Host/HostObject.h"
#include "Platform/Media/FourCC.h"
#include "Platform/Media/SampleBuffer.h"

#include <cstdint>
#include <string>

namespace Zelt::Hosts {

class HostUnit {
public:
    // `label` names the unit in messages ("unit 2 (vignette.fs)"). Throws HostError when the bundle
    // refuses to make it.
    HostUnit(const UnitBundle& bundle, std::string label);
    ~HostUnit();
    HostUnit(const HostUnit&) = delete;
    HostUnit& operator=(const HostUnit&) = delete;

    Platform::HostObject* object() const noexcept { return mObject.get(); }
    const std::string& label() const noexcept { return mLabel; }

    // Whether the unit knows the property in that scope (element 0).
    bool hasProperty(uint32_t property, uint32_t scope = 0) const;
    // Throws HostError "<label>: <what> failed: <status>" for a nonzero status.
    void setProperty(uint32_t property, uint32_t scope, const void* data, uint32_t size,
                     const std::string& what);
    template <class T>
    void setValue(uint32_t property, const T& value, const std::string& what) {
        setProperty(property, 0, &value, sizeof value, what);
    }

    // Reads a property of fixed size (element 0); the status is the unit's.
    int32_t getProperty(uint32_t property, uint32_t scope, void* data, uint32_t size) const;

    void initialize();
    void start();
    void stop();
    void uninitialize();
    // A global reset: the unit forgets the stream it was in (end of data, pending flags).
    void reset();

    // One render of output 0; the status is the unit's.
    int32_t render(uint32_t* actionFlags, Platform::Ref<Platform::SampleBuffer>& sample);
    // The unit's debug description from its base table.
    std::string debugDescription() const;

    // Throws the HostError for `status`.
    [[noreturn]] void fail(const std::string& what, int32_t status) const;

private:
    Platform::Ref<Platform::HostObject> mObject;
    const Platform::UnitClassTable* mTable = nullptr;
    std::string mLabel;
    bool mInitialized = false;
    bool mStarted = false;
};

} // namespace Zelt::Hosts
