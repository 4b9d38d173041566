#pragma once
// A first-in first-out list of work items on a ring buffer that only ever grows, so that a queue
// in its steady state allocates nothing per item (internal to the facility; not synchronised).

#include "Platform/Dispatch/DispatchWorkItem.h"

#include <cassert>
#include <cstddef>
#include <utility>
#include <vector>

namespace Zelt::Platform {

class DispatchWorkList {
public:
    bool empty() const noexcept { return mCount == 0; }
    size_t size() const noexcept { return mCount; }

    void push(DispatchWorkItem&& item) {
        if (mCount == mSlots.size()) grow();
        mSlots[(mHead + mCount) & (mSlots.size() - 1)] = std::move(item);
        ++mCount;
    }

    DispatchWorkItem pop() noexcept {
        assert(mCount > 0);
        DispatchWorkItem item = std::move(mSlots[mHead]);
        mHead = (mHead + 1) & (mSlots.size() - 1);
        --mCount;
        return item;
    }

private:
    void grow() {
        // The capacity stays a power of two so that wrapping is a mask.
        std::vector<DispatchWorkItem> slots(mSlots.empty() ? 8 : mSlots.size() * 2);
        for (size_t i = 0; i < mCount; ++i)
            slots[i] = std::move(mSlots[(mHead + i) & (mSlots.size() - 1)]);
        mSlots = std::move(slots);
        mHead = 0;
    }

    std::vector<DispatchWorkItem> mSlots;
    size_t mHead = 0;
    size_t mCount = 0;
};

} // namespace Zelt::Platform
