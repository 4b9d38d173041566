#include "Platform/GL/GLDriverLock.h"

namespace Zelt::Platform {

std::recursive_mutex& glDriverLock() noexcept {
    // Never destroyed: contexts may be released during process exit, after static destructors ran.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

} // namespace Zelt::Platform
