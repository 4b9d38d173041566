#pragma once
// A group counts unfinished work: enter adds one, leave takes one away, and wait returns once the
// count is back at zero. A block submitted in a group counts until it has run.

#include "Platform/Core/Ref.h"

#include <chrono>
#include <memory>

namespace Zelt::Platform {

class DispatchGroupState;
class DispatchQueue;
class DispatchBlock;

class DispatchGroup final : public Object {
public:
    ZELT_DECLARE_TYPE();
    [[nodiscard]] static Ref<DispatchGroup> create();

    void enter();
    // A leave without a matching enter is ignored (and reported on standard error) so that the
    // count never goes below zero.
    void leave();
    // Returns when every entered piece of work has left; no time limit.
    void wait();
    // As wait, but gives up after the timeout; true when the group had emptied.
    bool waitFor(std::chrono::nanoseconds timeout);

private:
    friend void async(DispatchGroup* group, DispatchQueue* queue, DispatchBlock block);

    DispatchGroup();
    ~DispatchGroup() override;

    // The count lives apart from the object: blocks in flight keep the count alive, not the
    // group, so the group goes as soon as its owners let it go.
    std::shared_ptr<DispatchGroupState> mState;
};

} // namespace Zelt::Platform
