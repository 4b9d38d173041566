/*
 * Carries one unit from creation through initialise, start, render, stop and uninitialise by way
 * of its function table. The constructor obtains the host object and its table, and the other
 * calls go through that pair. Two flags record which stages succeeded, so teardown undoes just
 * those, stopping before uninitialising. Setup calls such as initialize and start turn a nonzero
 * status into an exception through fail, while render and getProperty hand the status back.
 */
#include "Hosts/Common/HostUnit.h"

#include "Hosts/Common/HostError.h"
#include "Hosts/Common/UnitStatusNames.h"
#include "Platform/Core/String.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"

namespace Zelt::Hosts {

using namespace Zelt::Platform;

HostUnit::HostUnit(const UnitBundle& bundle, std::string label) : mLabel(std::move(label)) {
    HostObject* object = nullptr;
    if (const int32_t status = bundle.entry()(nullptr, &kTesselUnitDescription, &object))
        fail("making the unit", status);
    // Takes over the one reference the entry point hands out. If the table check below throws, the
    // destructor does not run, but this member is already built and still releases the object.
    mObject = Ref<HostObject>::adopt(object);
    mTable = HostObjectGetUnitTable(object);
    if (!mTable) throw HostError(mLabel + ": the bundle made a unit without a unit table");
}

HostUnit::~HostUnit() {
    // Teardown reports nothing: the run's result is already known.
    if (mStarted) mTable->stop(mObject.get());
    if (mInitialized) mTable->uninitialize(mObject.get());
}

void HostUnit::fail(const std::string& what, int32_t status) const {
    throw HostError(mLabel + ": " + what + " failed: " + describeUnitStatus(status));
}

bool HostUnit::hasProperty(uint32_t property, uint32_t scope) const {
    uint32_t size = 0;
    bool writable = false;
    // Asks for the property's info without reading its value; a nonzero status of whatever kind
    // counts as not having it.
    return mTable->getPropertyInfo(mObject.get(), property, scope, 0, &size, &writable) == 0;
}

void HostUnit::setProperty(uint32_t property, uint32_t scope, const void* data, uint32_t size,
                           const std::string& what) {
    if (const int32_t status = mTable->setProperty(mObject.get(), property, scope, 0, data, size))
        fail(what, status);
}

int32_t HostUnit::getProperty(uint32_t property, uint32_t scope, void* data, uint32_t size) const {
    uint32_t written = 0;
    return mTable->getProperty(mObject.get(), property, scope, 0, data, size, &written);
}

void HostUnit::initialize() {
    if (const int32_t status = mTable->initialize(mObject.get())) fail("initialising", status);
    // Set after the call succeeds, so the destructor does not uninitialise a unit that failed to
    // initialise.
    mInitialized = true;
}

void HostUnit::start() {
    if (const int32_t status = mTable->start(mObject.get())) fail("starting", status);
    mStarted = true;
}

void HostUnit::stop() {
    if (!mStarted) return;
    // Cleared before the call, so a stop that fails and throws is not tried again by the
    // destructor.
    mStarted = false;
    if (const int32_t status = mTable->stop(mObject.get())) fail("stopping", status);
}

void HostUnit::uninitialize() {
    if (!mInitialized) return;
    mInitialized = false;
    mTable->uninitialize(mObject.get());
}

void HostUnit::reset() {
    if (const int32_t status = mTable->reset(mObject.get(), Unit::kZeltUnitScope_Global, 0))
        fail("resetting", status);
}

int32_t HostUnit::render(uint32_t* actionFlags, Ref<SampleBuffer>& sample) {
    SampleBuffer* produced = nullptr;
    const int32_t status = mTable->render(mObject.get(), 0, 0, actionFlags, &produced);
    // Adopted whatever the status, so a sample handed out along with an error is still released;
    // when none is produced, the caller's earlier sample is replaced by null.
    sample = Ref<SampleBuffer>::adopt(produced);
    return status;
}

std::string HostUnit::debugDescription() const {
    const ClassTableSet* tables = HostObjectGetClassTables(mObject.get());
    if (!tables || !tables->base || !tables->base->copyDebugDescription) return {};
    auto text = Ref<MutableString>::adopt(tables->base->copyDebugDescription(mObject.get()));
    return text ? text->str() : std::string();
}

} // namespace Zelt::Hosts
