#include "Unit/Units/TesselPatch/DriverLock.h"

namespace Zelt::Unit {

std::recursive_mutex& DriverLock() noexcept {
    // Never destroyed: a unit may be released during process exit, after static destructors ran.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

} // namespace Zelt::Unit
