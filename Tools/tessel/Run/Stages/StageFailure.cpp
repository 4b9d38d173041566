/*
 * Holds one exception behind a mutex, so that several threads can report failures and another can
 * rethrow the first.
 */
#include "Tools/tessel/Run/Stages/StageFailure.h"

namespace Zelt::Tessel {

bool StageFailure::record(std::exception_ptr failure) noexcept {
    std::lock_guard lock(mMutex);
    if (mFirst || !failure) return false;
    mFirst = std::move(failure);
    return true;
}

bool StageFailure::failed() const noexcept {
    std::lock_guard lock(mMutex);
    return static_cast<bool>(mFirst);
}

void StageFailure::rethrow() const {
    std::exception_ptr first;
    {
        std::lock_guard lock(mMutex);
        first = mFirst;
    }
    // Thrown from a copy after the lock is released; mFirst stays recorded.
    if (first) std::rethrow_exception(first);
}

} // namespace Zelt::Tessel
