#pragma once
// The one rule by which an exception escaping the unit becomes the status a caller outside the
// unit receives. Every host-facing entry, the factory and the direct render entry run their body
// through TranslateExceptions, so no exception ever crosses into the host.

#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitStatus.h"

#include <cstdint>
#include <new>

namespace Zelt::Unit {

// Runs `body` (which returns a status) and converts what it throws: an allocation failure
// becomes -108, a thrown 32-bit integer its value, a thrown 16-bit integer its value widened
// with its sign, anything else (a lock failure among them) -1.
template <class Body>
int32_t TranslateExceptions(Body&& body) noexcept {
    try {
        return static_cast<int32_t>(body());
    } catch (const std::bad_alloc&) {
        return kZeltStatus_OutOfMemory;
    } catch (int32_t status) {
        return status;
    } catch (int16_t status) {
        return static_cast<int32_t>(status);
    } catch (...) {
        return kZeltStatus_Failure;
    }
}

} // namespace Zelt::Unit
