#pragma once
// The first failure of any stage of a run. Later failures are consequences (a stage stopped
// because another one did) and are dropped, so the user reads the cause in one line.

#include <exception>
#include <mutex>

namespace Zelt::Tessel {

class StageFailure {
public:
    // Keeps the exception if it is the first; true if it was.
    bool record(std::exception_ptr failure) noexcept;
    bool failed() const noexcept;
    // Rethrows the first failure, if one was recorded.
    void rethrow() const;

private:
    mutable std::mutex mMutex;
    std::exception_ptr mFirst;
};

} // namespace Zelt::Tessel
