/*
 * Checks how a DispatchGroup counts work, both blocks submitted through it and manual enter and
 * leave calls, and when its waits return. A latch holds chosen blocks back so that a group is
 * known to be busy, and a short timed wait then has to fail. Opening the latch or leaving the
 * group must let the wait succeed.
 */
#include "Platform/Dispatch/Dispatch.h"
#include "tests/Platform/Dispatch/TestLatch.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

using namespace Zelt::Platform;
using Zelt::Test::TestLatch;

namespace {

class DispatchGroups : public Zelt::Test::BalancedTest {};

constexpr std::chrono::milliseconds kBrief{1};

} // namespace

TEST_F(DispatchGroups, WaitReturnsOnlyAfterEveryBlockOfTheGroup) {
    auto serial = DispatchQueue::createSerial("group member");
    DispatchQueue* queues[] = {serial.get(), DispatchQueue::globalQueue(-2), DispatchQueue::globalQueue(0),
                               DispatchQueue::globalQueue(2)};
    constexpr int kPerQueue = 50;
    auto group = DispatchGroup::create();
    TestLatch gate(1);
    std::vector<int> finished(std::size(queues) * kPerQueue, 0); // each slot written by one block
    async(group.get(), serial.get(), [&] { EXPECT_TRUE(gate.wait()); });
    // Every block gets a slot of its own: queue 2 with i = 5 writes slot 2 * 50 + 5 = 105 of 200.
    for (size_t q = 0; q < std::size(queues); ++q)
        for (int i = 0; i < kPerQueue; ++i)
            async(group.get(), queues[q], [&finished, slot = q * kPerQueue + i] { finished[slot] = 1; });

    // The gate holds the serial queue, so the group cannot be empty yet.
    EXPECT_FALSE(group->waitFor(kBrief));
    gate.countDown();
    // The slots are plain integers, so the wait must also make the blocks' writes visible to this
    // thread.
    group->wait();
    for (size_t slot = 0; slot < finished.size(); ++slot)
        ASSERT_EQ(finished[slot], 1) << slot;
}

TEST_F(DispatchGroups, EnterAndLeaveCountByHand) {
    auto group = DispatchGroup::create();
    EXPECT_TRUE(group->waitFor(kBrief)) << "an empty group waits for nothing";
    group->enter();
    group->enter();
    // Two enters and one leave keep the count at 1, so the timed wait below runs out.
    group->leave();
    EXPECT_FALSE(group->waitFor(kBrief));
    group->leave();
    EXPECT_TRUE(group->waitFor(kBrief));
    group->wait();

    // A leave too many does not let the count go below zero: the next enter still counts.
    group->leave();
    group->enter();
    EXPECT_FALSE(group->waitFor(kBrief));
    group->leave();
    EXPECT_TRUE(group->waitFor(kBrief));
}

TEST_F(DispatchGroups, WaitFromAPoolThreadIsReleasedByAnotherThread) {
    auto group = DispatchGroup::create();
    auto outer = DispatchGroup::create();
    std::atomic<bool> waited{false};
    // Entered before either block is submitted, so the leave is matched whichever block runs
    // first.
    group->enter();
    async(outer.get(), DispatchQueue::globalQueue(0), [&] {
        group->wait();
        waited = true;
    });
    async(DispatchQueue::globalQueue(0), [&] { group->leave(); });
    // The waiting block occupies a pool thread, and the leave needs another. The limit turns a
    // pool that offers none into a failure here.
    ASSERT_TRUE(outer->waitFor(TestLatch::kPatience));
    EXPECT_TRUE(waited.load());
}

TEST_F(DispatchGroups, GroupReleasedAfterSubmittingGoesAtOnceWhileItsBlocksStillCount) {
    const int64_t groupsBefore = LiveObjects::count("DispatchGroup");
    auto queue = DispatchQueue::createSerial("fire and forget");
    TestLatch gate(1);
    std::atomic<int> ran{0};
    {
        auto group = DispatchGroup::create();
        async(group.get(), queue.get(), [&] {
            EXPECT_TRUE(gate.wait());
            ran.fetch_add(1);
        });
    }
    // The gate still holds the block, so this shows that pending work does not keep the group
    // object alive.
    EXPECT_EQ(LiveObjects::count("DispatchGroup"), groupsBefore);
    gate.countDown();
    // The group handle is gone, so an empty synchronous block on the same serial queue serves as
    // the wait: it runs only after the earlier one.
    sync(queue.get(), [] {});
    EXPECT_EQ(ran.load(), 1);
}
