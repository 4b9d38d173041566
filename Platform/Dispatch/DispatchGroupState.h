#pragma once
// The count of a group, shared by the group and by the blocks in flight in it (internal to the
// facility).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace Zelt::Platform {

class DispatchGroupState {
public:
    void enter();
    void leave();
    void wait();
    bool waitFor(std::chrono::nanoseconds timeout);

private:
    std::mutex mMutex;
    std::condition_variable mEmptied;
    size_t mCount = 0;
};

} // namespace Zelt::Platform
