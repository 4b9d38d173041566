#pragma once
// The root of every unit: it knows the host object that stands for the unit towards the host.

#include <cstdint>

namespace Zelt::Platform {
class HostObject;
} // namespace Zelt::Platform

namespace Zelt::Unit {

class ZeltUnitContainerBase {
public:
    explicit ZeltUnitContainerBase(Platform::HostObject* hostObject) noexcept : mHostObject(hostObject) {}
    ZeltUnitContainerBase(const ZeltUnitContainerBase&) = delete;
    ZeltUnitContainerBase& operator=(const ZeltUnitContainerBase&) = delete;

    // Every unit of this system answers 1.
    virtual int32_t UnitQuery() { return 1; }
    // Runs once after construction, before the host sees the unit.
    virtual int32_t PostConstruct() { return 0; }
    // Runs once before the host destroys the unit.
    virtual void PreDestruct() {}
    virtual ~ZeltUnitContainerBase() = default;

    // Not owned: the host object owns the unit, not the other way round.
    Platform::HostObject* GetHostObject() const noexcept { return mHostObject; }

protected:
    Platform::HostObject* mHostObject;
};

} // namespace Zelt::Unit
