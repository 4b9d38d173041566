/*
 * Builds a readable text from a host object's address and the description fields in its storage,
 * without touching the unit. Any exception on the way ends in a null result.
 */
#include "Unit/Units/TesselPatch/ZeltUnitDebugDescription.h"

#include "Platform/Core/String.h"
#include "Platform/Host/HostObject.h"
#include "Unit/Units/TesselPatch/UnitStorage.h"

#include <array>

namespace Zelt::Unit {

using namespace Zelt::Platform;

namespace {

// The code's characters in reading order, most significant byte first.
std::array<char, 4> FourCharacters(uint32_t code) noexcept {
    // Each cast keeps the low byte of the shifted code: 0x74696E70 gives 't', 'i', 'n', 'p'.
    return {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
            static_cast<char>(code)};
}

} // namespace

MutableString* CopyUnitDebugDescription(HostObject* object) noexcept {
    try {
        const auto* storage = static_cast<const UnitStorage*>(HostObjectGetStorage(object));
        // An object without storage is described with a default UnitStorage instead of failing.
        const UnitStorage fields = storage ? *storage : UnitStorage{};
        const auto type = FourCharacters(fields.type);
        const auto subtype = FourCharacters(fields.subtype);
        const auto manufacturer = FourCharacters(fields.manufacturer);
        auto text = MutableString::create();
        text->appendFormat("unit             %p\n", static_cast<void*>(object));
        // The precision of 4 is needed because the array has no terminating zero.
        text->appendFormat("unitType         '%.4s'\n", type.data());
        text->appendFormat("unitSubType      '%.4s'\n", subtype.data());
        text->appendFormat("unitManufacturer '%.4s'\n", manufacturer.data());
        text->appendFormat("unitFlags        %d\n", static_cast<int32_t>(fields.flags));
        text->appendFormat("unitFlagsMask    %d\n", static_cast<int32_t>(fields.flagsMask));
        // The reference passes to the caller, who must release it.
        return text.detach();
    } catch (...) {
        return nullptr;
    }
}

} // namespace Zelt::Unit
