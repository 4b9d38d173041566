#pragma once
// What a host needs to load the unit bundle and drive its units: the bundle's file name, its one
// exported entry point, the description to ask it for, and (through the headers below) the class
// tables, the property identifiers with their value layouts, and the statuses.
//
// A host dlopens ZeltUnitTesselPatch.so, looks up kZeltUnitEntryPointName, and calls it with
// kTesselUnitDescription for every unit it wants. The object it gets back holds one reference for
// the host; its class tables (HostObjectGetUnitTable) are the only way to the unit. Every call
// returns a signed 32-bit status, 0 for success. See docs/hosting.md.

#include "Platform/Core/Allocator.h"
#include "Platform/Host/ClassTables.h"
#include "Platform/Host/HostObject.h"
#include "Platform/Media/FourCC.h"
#include "Unit/Units/TesselPatch/ZeltTesselPatchProperties.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitStatus.h"

#include <cstdint>

namespace Zelt::Hosts {

// The bundle, as built and installed (lib/zelt/units/ below the install prefix).
inline constexpr char kZeltUnitBundleFileName[] = "ZeltUnitTesselPatch.so";
// The bundle's only exported symbol.
inline constexpr char kZeltUnitEntryPointName[] = "ZeltUnitTesselPatchEntry";

// The entry point: (allocator, may be null for the default; the unit wanted; out: the new object,
// one reference for the caller, null on failure) returns a status.
using UnitEntryPoint = int32_t (*)(const Platform::Allocator* allocator,
                                   const Platform::UnitDescription* description,
                                   Platform::HostObject** outObject);

// The description a host asks the bundle for: the composition video effect.
inline constexpr Platform::UnitDescription kTesselUnitDescription{
    Platform::fourcc("vfxe"), Platform::fourcc("tssl"), Platform::fourcc("Zelt"), 0, 0};

} // namespace Zelt::Hosts
