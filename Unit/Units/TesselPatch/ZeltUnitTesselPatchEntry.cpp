#include "Unit/Units/TesselPatch/ZeltUnitTesselPatchEntry.h"

#include "Hosts/Common/ZeltUnitHost.h"
#include "Unit/Units/TesselPatch/ZeltUnitFactory.h"

#include <type_traits>

// Hosts call the entry through the type of the public header: the two must never drift apart.
static_assert(std::is_same_v<decltype(&ZeltUnitTesselPatchEntry), Zelt::Hosts::UnitEntryPoint>);

extern "C" int32_t ZeltUnitTesselPatchEntry(const Zelt::Platform::Allocator* allocator,
                                            const Zelt::Platform::UnitDescription* description,
                                            Zelt::Platform::HostObject** outObject) {
    return Zelt::Unit::ZeltUnitFactory(allocator, description, outObject);
}
