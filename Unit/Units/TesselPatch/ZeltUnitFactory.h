#pragma once
// The factory: the bundle's only creator of units. It makes the host object with the class tables
// for the description's type, constructs the unit behind it and fills the object's storage.

#include "Platform/Core/Allocator.h"
#include "Platform/Host/ClassTables.h"

#include <cstdint>
#include <memory>

namespace Zelt::Platform {
class HostObject;
} // namespace Zelt::Platform

namespace Zelt::Unit {

class ZeltUBase;

// Makes the unit that a new host object stands for.
using UnitConstructor = std::unique_ptr<ZeltUBase> (*)(Platform::HostObject* hostObject);

// The unit this bundle provides.
std::unique_ptr<ZeltUBase> ConstructTesselUnit(Platform::HostObject* hostObject);

// Status 0 and a new host object (one reference for the caller) in *outObject; on failure the
// status by the translation rule and a null *outObject. -50 for a missing description or out
// pointer. `construct` is replaceable so that tests can put units of their own behind the tables.
int32_t ZeltUnitFactory(const Platform::Allocator* allocator, const Platform::UnitDescription* description,
                        Platform::HostObject** outObject, UnitConstructor construct = ConstructTesselUnit);

} // namespace Zelt::Unit
