#pragma once
// What the host keeps inside every host object of this bundle: the unit it stands for and a copy
// of the description it was created with. The storage owns the unit; finalisation destroys it.

#include "Units/ZeltUPublic/ZeltUBase/ZeltUBase.h"

#include <cstddef>
#include <cstdint>

namespace Zelt::Unit {

struct UnitStorage {
    ZeltUBase* unit; // null until the factory has filled the storage, and after finalisation
    uint32_t type;
    uint32_t subtype;
    uint32_t manufacturer;
    uint32_t flags;
    uint32_t flagsMask;
};
static_assert(sizeof(UnitStorage) == 32);
static_assert(offsetof(UnitStorage, unit) == 0);
static_assert(offsetof(UnitStorage, type) == 8);
static_assert(offsetof(UnitStorage, subtype) == 12);
static_assert(offsetof(UnitStorage, manufacturer) == 16);
static_assert(offsetof(UnitStorage, flags) == 20);
static_assert(offsetof(UnitStorage, flagsMask) == 24);

} // namespace Zelt::Unit
