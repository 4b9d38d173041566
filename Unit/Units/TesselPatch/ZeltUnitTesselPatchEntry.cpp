#include "Unit/Units/TesselPatch/ZeltUnitTesselPatchEntry.h"

#include "Unit/Units/TesselPatch/ZeltUnitFactory.h"

extern "C" int32_t ZeltUnitTesselPatchEntry(const Zelt::Platform::Allocator* allocator,
                                            const Zelt::Platform::UnitDescription* description,
                                            Zelt::Platform::HostObject** outObject) {
    return Zelt::Unit::ZeltUnitFactory(allocator, description, outObject);
}
