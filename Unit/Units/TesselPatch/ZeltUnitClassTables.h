#pragma once
// The class tables through which the host (and another unit of ours) drives a unit. Every entry
// fetches the unit from the host object's storage, forwards one call and turns whatever escapes
// it into a status.

#include "Platform/Host/ClassTables.h"
#include "Platform/Media/FourCC.h"

#include <cstdint>

namespace Zelt::Platform {
class HostObject;
} // namespace Zelt::Platform

namespace Zelt::Unit {

inline constexpr uint32_t kZeltUnitType_Input = Platform::fourcc("tinp");
inline constexpr uint32_t kZeltUnitType_Output = Platform::fourcc("tout");

// The read-only table set a new unit object of this type gets: with the input extension for
// 'tinp', the output extension for 'tout', base and unit table only for every other type.
const Platform::ClassTableSet* ClassTableSetForType(uint32_t unitType) noexcept;

} // namespace Zelt::Unit
