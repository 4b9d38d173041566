#pragma once
// The bundle's one exported function: a host calls it for every unit it wants.

#include "Platform/Core/Allocator.h"
#include "Platform/Host/ClassTables.h"

#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t
ZeltUnitTesselPatchEntry(const Zelt::Platform::Allocator* allocator,
                         const Zelt::Platform::UnitDescription* description,
                         Zelt::Platform::HostObject** outObject);
