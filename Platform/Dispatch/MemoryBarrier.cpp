#include "Platform/Dispatch/MemoryBarrier.h"

namespace Zelt::Platform {

// Defined in every build so that code built with and without the thread sanitizer links alike.
std::atomic<unsigned>& memoryBarrierWord() noexcept {
    static std::atomic<unsigned> word{0};
    return word;
}

} // namespace Zelt::Platform
