/*
 * Checks that DispatchBlock runs its callable, hands it over on a move and destroys it on reset or
 * assignment. A shared counter captured by the block records the runs, while a weak pointer to it
 * shows whether the capture is still alive. The test has to drop its own shared pointer first, or
 * the weak one could not expire.
 */
#include "Platform/Dispatch/DispatchBlock.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>

using Zelt::Platform::DispatchBlock;

namespace {

// Counts how often it ran and how many of its copies are alive, so that a block that loses or
// doubles its callable is seen.
struct Probe {
    std::shared_ptr<int> runs = std::make_shared<int>(0);
    std::weak_ptr<int> alive() const { return runs; }
};

template <size_t Padding>
DispatchBlock makeCountingBlock(const Probe& probe) {
    // The array only gives the callable its size, and writing to it is what requires the lambda to
    // be mutable.
    return [runs = probe.runs, padding = std::array<char, Padding>{}]() mutable {
        ++*runs;
        padding[0] = 1;
    };
}

} // namespace

TEST(DispatchBlock, EmptyBlocksAreFalseAndRunAsNothing) {
    void (*nullFunction)() = nullptr;
    std::function<void()> emptyFunction;
    DispatchBlock blocks[] = {DispatchBlock(), DispatchBlock(nullptr), DispatchBlock(nullFunction),
                              DispatchBlock(emptyFunction)};
    for (DispatchBlock& block : blocks) {
        EXPECT_FALSE(block);
        // Calling an empty std::function throws, so the block must have noticed the emptiness when
        // it was built.
        block();
    }
}

TEST(DispatchBlock, SmallAndLargeCallablesRunMoveAndDieOnce) {
    // 8 bytes of padding stays inside the block, 200 bytes goes to the heap.
    Probe small, large;
    std::pair<Probe*, DispatchBlock> cases[] = {{&small, makeCountingBlock<8>(small)},
                                                {&large, makeCountingBlock<200>(large)}};
    for (auto& [probe, block] : cases) {
        ASSERT_TRUE(block);
        block();
        DispatchBlock moved = std::move(block);
        EXPECT_FALSE(block);
        moved();
        // One run before the move and one after it, both counted by the same capture.
        EXPECT_EQ(*probe->runs, 2);

        DispatchBlock assigned;
        assigned = std::move(moved);
        assigned();
        EXPECT_EQ(*probe->runs, 3);

        const std::weak_ptr<int> alive = probe->alive();
        // From here on the block's capture is the only owner of the counter.
        probe->runs.reset();
        EXPECT_FALSE(alive.expired()) << "the block still holds its capture";
        assigned.reset();
        EXPECT_TRUE(alive.expired()) << "reset destroys the capture";
    }
}

TEST(DispatchBlock, HoldsMoveOnlyCapturesAndAssignmentDestroysTheOldCallable) {
    auto owned = std::make_unique<int>(41);
    int seen = 0;
    DispatchBlock block = [owned = std::move(owned), &seen] { seen = ++*owned; };
    block();
    EXPECT_EQ(seen, 42);

    Probe probe;
    DispatchBlock replaced = makeCountingBlock<8>(probe);
    const std::weak_ptr<int> alive = probe.alive();
    probe.runs.reset();
    // The old callable has to go during the assignment itself. The moved one keeps its state, so
    // its integer continues from 42 to 43.
    replaced = std::move(block);
    EXPECT_TRUE(alive.expired());
    replaced();
    EXPECT_EQ(seen, 43);
}
