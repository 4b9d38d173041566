/*
 * Checks the dispatch queues: order and exclusion on serial queues, overlap on the global ones,
 * the hand-drained main queue, retargeting, exceptions and lifetime. Tests submit blocks with
 * async or sync, usually under a group, and wait for that group before they read the results. That
 * wait also keeps captured locals alive, as the blocks hold them by reference. Latches force the
 * interesting timing, such as a queue that is known to be busy.
 */
#include "Platform/Core/DeferredRelease.h"
#include "Platform/Core/String.h"
#include "Platform/Dispatch/Dispatch.h"
#include "tests/Platform/Dispatch/TestLatch.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Zelt::Platform;
using Zelt::Test::TestLatch;

namespace {

class DispatchQueues : public Zelt::Test::BalancedTest {
protected:
    // Bounded, so a queue that stalls makes an assertion fail instead of blocking the test for
    // good.
    static bool waitFor(DispatchGroup* group) { return group->waitFor(TestLatch::kPatience); }
};

// More blocks than the pool keeps running at once.
size_t manyBlocks() {
    // With 8 hardware threads this gives 18. The library may report 0 when it does not know the
    // number; the lower bound of 2 then gives 6.
    return 2 * std::max(2u, std::thread::hardware_concurrency()) + 2;
}

} // namespace

TEST_F(DispatchQueues, GlobalQueuesMapEveryPriorityToTheNearestLevel) {
    struct Case {
        int32_t priority;
        int32_t level;
    };
    // Values outside the range clamp to its ends. Priority 1 lies exactly between levels 0 and 2
    // and goes to 0.
    const Case cases[] = {{INT32_MIN, -2}, {-100, -2}, {-2, -2}, {-1, -1},      {0, 0},
                          {1, 0},          {2, 2},     {3, 2},   {INT32_MAX, 2}};
    for (const Case& c : cases) {
        DispatchQueue* queue = DispatchQueue::globalQueue(c.priority);
        ASSERT_NE(queue, nullptr) << c.priority;
        EXPECT_EQ(queue, DispatchQueue::globalQueue(c.level)) << c.priority;
        EXPECT_EQ(queue->kind(), DispatchQueueKind::Concurrent);
    }
    // Without this check, one queue returned for every priority would pass the table above.
    const int32_t levels[] = {-2, -1, 0, 2};
    for (int32_t a : levels)
        for (int32_t b : levels)
            if (a != b) {
                EXPECT_NE(DispatchQueue::globalQueue(a), DispatchQueue::globalQueue(b));
            }

    EXPECT_EQ(DispatchQueue::mainQueue()->kind(), DispatchQueueKind::Main);
    EXPECT_EQ(DispatchQueue::mainQueue(), DispatchQueue::mainQueue());
    // The target of a global queue or the main queue is fixed; even a null target is refused.
    EXPECT_FALSE(DispatchQueue::globalQueue()->setTarget(DispatchQueue::globalQueue(2)));
    EXPECT_FALSE(DispatchQueue::mainQueue()->setTarget(nullptr));
    EXPECT_EQ(DispatchQueue::globalQueue()->copyTarget(), nullptr);
}

TEST_F(DispatchQueues, SerialQueueKeepsItsLabelAndTargetsTheDefaultQueue) {
    for (const char* label : {"Tessel Thread", ""}) {
        auto queue = DispatchQueue::createSerial(label);
        ASSERT_TRUE(queue);
        EXPECT_EQ(queue->label(), label);
        EXPECT_EQ(queue->kind(), DispatchQueueKind::Serial);
        // Without an explicit target, a serial queue hands its work to the global queue of
        // priority 0.
        EXPECT_EQ(queue->copyTarget().get(), DispatchQueue::globalQueue(0));
    }
}

TEST_F(DispatchQueues, SerialQueueRunsBlocksInOrderWithoutOverlapWhileOthersRun) {
    constexpr int kBlocks = 1000;
    auto serial = DispatchQueue::createSerial("ordered");
    auto other = DispatchQueue::createSerial("other");
    auto group = DispatchGroup::create();
    std::vector<int> order; // touched only by the serial queue's blocks
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> otherWork{0};
    for (int i = 0; i < kBlocks; ++i) {
        async(group.get(), serial.get(), [&, i] {
            // A nonzero previous value means that another block of this queue has entered and not
            // yet left.
            if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
            order.push_back(i);
            // Giving up the processor in the middle of the block makes an overlap more likely to
            // show.
            std::this_thread::yield();
            inside.fetch_sub(1);
        });
        // Every tenth round adds two blocks elsewhere, 200 in all, with the global ones
        // alternating between priorities 0 and 2.
        if (i % 10 == 0) {
            async(group.get(), other.get(), [&] { otherWork.fetch_add(1); });
            async(group.get(), DispatchQueue::globalQueue(i % 20 == 0 ? 0 : 2),
                  [&] { otherWork.fetch_add(1); });
        }
    }
    ASSERT_TRUE(waitFor(group.get()));
    EXPECT_EQ(overlaps.load(), 0);
    ASSERT_EQ(order.size(), size_t(kBlocks));
    for (int i = 0; i < kBlocks; ++i)
        ASSERT_EQ(order[i], i);
    EXPECT_EQ(otherWork.load(), 2 * kBlocks / 10);
}

TEST_F(DispatchQueues, SyncRunsAfterEveryEarlierBlockFromAnyCaller) {
    constexpr int kEarlier = 200;
    auto other = DispatchQueue::createSerial("caller");
    // Where the synchronous call comes from: this thread, a pool thread, another serial queue.
    DispatchQueue* callers[] = {nullptr, DispatchQueue::globalQueue(0), other.get()};
    for (DispatchQueue* caller : callers) {
        auto queue = DispatchQueue::createSerial("target");
        int counter = 0; // plain: the queue's order is what makes the accesses safe
        TestLatch gate(1);
        // Holds the queue so that the counting blocks pile up behind it.
        async(queue.get(), [&] { EXPECT_TRUE(gate.wait()); });
        for (int i = 0; i < kEarlier; ++i)
            async(queue.get(), [&] { ++counter; });
        // Starts at a value the counter cannot have, which tells a synchronous block that never
        // ran from one that ran too early.
        int seen = -1;
        auto call = [&] {
            // The gate usually opens only once the synchronous block is queued behind it; the
            // result must not depend on which comes first.
            std::thread opener([&] { gate.countDown(); });
            sync(queue.get(), [&] { seen = counter; });
            // The thread uses the gate by reference, so it must end before the gate does.
            opener.join();
        };
        if (!caller) {
            call();
        } else {
            auto done = DispatchGroup::create();
            // The call works on locals of this round by reference; the wait below has to finish
            // before they go out of scope.
            async(done.get(), caller, call);
            ASSERT_TRUE(waitFor(done.get()));
        }
        EXPECT_EQ(seen, kEarlier) << (caller ? caller->label() : "this thread");
    }
}

TEST_F(DispatchQueues, SyncOnAnIdleQueueRunsBeforeLaterBlocks) {
    auto queue = DispatchQueue::createSerial("idle");
    std::vector<int> order;
    sync(queue.get(), [&] {
        order.push_back(1);
        // Submitted while the synchronous block holds the queue: it must wait for it.
        async(queue.get(), [&] { order.push_back(2); });
    });
    // Queued behind block 2, so its return also proves that block 2 has run and the list can be
    // read here.
    sync(queue.get(), [&] { order.push_back(3); });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(DispatchQueues, SyncFromEveryPoolThreadAtOnceStillFindsAThreadForTheTarget) {
    // The target's first block waits until every caller has started, so the callers all block in
    // sync at the same time, more of them than the pool's regular threads; the target's drain
    // still needs a thread.
    const size_t callers = manyBlocks();
    auto target = DispatchQueue::createSerial("busy");
    TestLatch started(callers);
    // Keeps the latch's own verdict: the test means something only if all callers really had
    // started.
    std::atomic<bool> targetWaited{false};
    async(target.get(), [&] { targetWaited = started.wait(); });
    std::atomic<size_t> returned{0};
    auto group = DispatchGroup::create();
    for (size_t i = 0; i < callers; ++i) {
        async(group.get(), DispatchQueue::globalQueue(0), [&] {
            // Counted before the synchronous call, because the target stays blocked until every
            // caller has arrived. Counting afterwards would leave both sides waiting for each
            // other.
            started.countDown();
            sync(target.get(), [] {});
            returned.fetch_add(1);
        });
    }
    ASSERT_TRUE(waitFor(group.get()));
    EXPECT_TRUE(targetWaited.load());
    EXPECT_EQ(returned.load(), callers);
}

TEST_F(DispatchQueues, ConcurrentQueueBlocksOverlapAtEveryPriority) {
    for (int32_t priority : {-2, -1, 0, 2}) {
        // Each block waits for the other: they finish only if both run at once.
        TestLatch both(2);
        std::atomic<int> met{0};
        auto group = DispatchGroup::create();
        for (int i = 0; i < 2; ++i)
            async(group.get(), DispatchQueue::globalQueue(priority), [&] {
                // Only a successful meeting is counted, so blocks run one after the other cannot
                // bring the total to 2.
                if (both.arriveAndWait()) met.fetch_add(1);
            });
        ASSERT_TRUE(waitFor(group.get()));
        EXPECT_EQ(met.load(), 2) << "priority " << priority;
    }
}

TEST_F(DispatchQueues, MainQueueBlocksRunOnlyOnTheDrainingThread) {
    DispatchQueue::drainMainQueue(); // nothing of earlier tests is left
    auto serialOnMain = DispatchQueue::createSerial("on main");
    // A serial queue that targets the main queue must follow its rule too: its blocks wait for the
    // drain.
    ASSERT_TRUE(serialOnMain->setTarget(DispatchQueue::mainQueue()));
    std::atomic<int> ran{0};
    std::thread::id ranOn[2];
    auto submitted = DispatchGroup::create();
    // Submitted from a pool thread, so the recorded ids show who ran the blocks and not who
    // submitted them.
    async(submitted.get(), DispatchQueue::globalQueue(0), [&] {
        // The increment claims a slot, so the two blocks never write the same one.
        async(DispatchQueue::mainQueue(), [&] { ranOn[ran++] = std::this_thread::get_id(); });
        async(serialOnMain.get(), [&] { ranOn[ran++] = std::this_thread::get_id(); });
    });
    ASSERT_TRUE(waitFor(submitted.get()));
    // The group covers only the submitting block. The two inner ones are queued by now but must
    // not have started.
    EXPECT_EQ(ran.load(), 0) << "main-queue blocks ran without a drain";

    // One block of the main queue and one that came through the serial queue.
    EXPECT_EQ(DispatchQueue::drainMainQueue(), 2u);
    ASSERT_EQ(ran.load(), 2);
    EXPECT_EQ(ranOn[0], std::this_thread::get_id());
    EXPECT_EQ(ranOn[1], std::this_thread::get_id());
    EXPECT_EQ(DispatchQueue::drainMainQueue(), 0u);
}

TEST_F(DispatchQueues, DrainingUntilAConditionRunsBlocksAsTheyArrive) {
    std::atomic<int> ran{0};
    auto group = DispatchGroup::create();
    for (int i = 0; i < 5; ++i)
        async(group.get(), DispatchQueue::globalQueue(0),
              [&] { async(DispatchQueue::mainQueue(), [&] { ran.fetch_add(1); }); });
    // The main-queue blocks may arrive after the drain has begun, so it has to wait for more work
    // until the count reaches 5 or the time is up.
    EXPECT_TRUE(DispatchQueue::drainMainQueueUntil([&] { return ran.load() == 5; }, TestLatch::kPatience));
    EXPECT_EQ(ran.load(), 5);
    ASSERT_TRUE(waitFor(group.get()));

    // A condition that never holds: the drain gives up at the deadline.
    EXPECT_FALSE(DispatchQueue::drainMainQueueUntil([] { return false; }, std::chrono::milliseconds(1)));
    async(DispatchQueue::mainQueue(), [&] { ran.fetch_add(1); });
    // The form without a condition runs until its deadline and returns how many blocks it ran.
    EXPECT_EQ(DispatchQueue::drainMainQueueUntil(std::chrono::milliseconds(1)), 1u);
    EXPECT_EQ(ran.load(), 6);
}

TEST_F(DispatchQueues, NestedMainQueueDrainLeavesTheQueueToTheOuterOne) {
    std::vector<int> order;
    async(DispatchQueue::mainQueue(), [&] {
        order.push_back(1);
        // The second block is already waiting, yet the inner drain must leave it and report 0.
        // Running it here would nest it inside the first block and break the one-at-a-time order.
        EXPECT_EQ(DispatchQueue::drainMainQueue(), 0u);
    });
    async(DispatchQueue::mainQueue(), [&] { order.push_back(2); });
    // Both blocks are credited to the outer drain.
    EXPECT_EQ(DispatchQueue::drainMainQueue(), 2u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(DispatchQueues, ThrowingBlocksDoNotStopTheirQueues) {
    auto serial = DispatchQueue::createSerial("throwing");
    DispatchQueue* queues[] = {serial.get(), DispatchQueue::globalQueue(0), DispatchQueue::globalQueue(-2)};
    for (DispatchQueue* queue : queues) {
        auto group = DispatchGroup::create();
        std::atomic<size_t> after{0};
        // More throwing blocks than the pool has threads: a throw that ended a thread would starve
        // the blocks after them.
        for (size_t i = 0; i < manyBlocks(); ++i) {
            async(group.get(), queue, [i] {
                // Odd blocks throw a standard exception and even ones a plain int, so catching
                // std::exception alone would not be enough.
                if (i % 2) throw std::runtime_error("block failed");
                throw 7;
            });
        }
        for (size_t i = 0; i < manyBlocks(); ++i)
            async(group.get(), queue, [&] { after.fetch_add(1); });
        // Succeeds only if a block that threw still counts as finished; otherwise the group would
        // never become empty.
        ASSERT_TRUE(waitFor(group.get())) << queue->label();
        EXPECT_EQ(after.load(), manyBlocks()) << queue->label();
    }
}

TEST_F(DispatchQueues, SyncHandsTheBlocksExceptionToTheCaller) {
    auto idle = DispatchQueue::createSerial("idle");
    auto busy = DispatchQueue::createSerial("busy");
    TestLatch gate(1);
    async(busy.get(), [&] { EXPECT_TRUE(gate.wait()); });
    // Opened right away, so the synchronous call may find the queue still busy or already idle.
    // The outcome has to be the same.
    gate.countDown();
    DispatchQueue* queues[] = {idle.get(), busy.get(), DispatchQueue::globalQueue(0)};
    for (DispatchQueue* queue : queues) {
        // The exception must arrive with its type intact, whichever thread ran the block.
        EXPECT_THROW(sync(queue, [] { throw 7; }), int) << queue->label();
        bool ranAfter = false;
        // A second call shows that the throw did not leave the queue locked or stopped.
        sync(queue, [&] { ranAfter = true; });
        EXPECT_TRUE(ranAfter) << queue->label();
    }
}

TEST_F(DispatchQueues, ReleasedSerialQueueRunsItsPendingBlocksThenGoes) {
    // Taken as a baseline, since queues and strings made elsewhere may be alive already.
    const int64_t queuesBefore = LiveObjects::count("DispatchQueue");
    const int64_t textsBefore = LiveObjects::count("String");
    auto group = DispatchGroup::create();
    TestLatch gate(1);
    std::atomic<int> ran{0};
    {
        auto queue = DispatchQueue::createSerial("released");
        async(group.get(), queue.get(), [&] { EXPECT_TRUE(gate.wait()); });
        // Each block owns a String, which lets the live count show when the captures are
        // destroyed.
        for (int i = 0; i < 3; ++i)
            async(group.get(), queue.get(), [&, text = String::create("captured")] {
                if (text->str() == "captured") ran.fetch_add(1);
            });
    }
    // The handle is gone and the gate is still closed, so only the pending work keeps the queue
    // alive.
    EXPECT_EQ(LiveObjects::count("DispatchQueue"), queuesBefore + 1) << "a queue with pending blocks stays";
    gate.countDown();
    ASSERT_TRUE(waitFor(group.get()));
    EXPECT_EQ(ran.load(), 3);
    // By the time the group hears of the last block, its captures and the queue are gone.
    EXPECT_EQ(LiveObjects::count("String"), textsBefore);
    EXPECT_EQ(LiveObjects::count("DispatchQueue"), queuesBefore);
}

TEST_F(DispatchQueues, ValuesDeferredInsideABlockGoWithTheBlock) {
    const int64_t textsBefore = LiveObjects::count("String");
    auto serial = DispatchQueue::createSerial("deferring");
    DispatchQueue* queues[] = {serial.get(), DispatchQueue::globalQueue(0)};
    for (DispatchQueue* queue : queues) {
        auto group = DispatchGroup::create();
        // The block opens no scope itself. Pool threads can outlive it, so the value must be
        // released when the block ends and not when the thread does.
        async(group.get(), queue, [] { deferRelease(String::create("handed out")); });
        ASSERT_TRUE(waitFor(group.get()));
        EXPECT_EQ(LiveObjects::count("String"), textsBefore) << queue->label();
    }
}

TEST_F(DispatchQueues, SerialQueuesOnOneSerialTargetNeverOverlap) {
    constexpr int kBlocks = 200;
    auto target = DispatchQueue::createSerial("shared target");
    auto first = DispatchQueue::createSerial("first");
    auto second = DispatchQueue::createSerial("second");
    // Both queues now feed one serial target, so blocks of all three must exclude each other.
    ASSERT_TRUE(first->setTarget(target.get()));
    ASSERT_TRUE(second->setTarget(target.get()));
    EXPECT_EQ(first->copyTarget(), target);

    auto group = DispatchGroup::create();
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<int> firstOrder, secondOrder;
    auto record = [&](std::vector<int>* order, int value) {
        // The pointer and the value are copied because they are parameters of a call that has
        // returned by the time the block runs. The two counters outlive the blocks and stay
        // references.
        return [&, order, value] {
            if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
            // Blocks placed directly on the target pass null: they take part in the overlap check
            // but record no order.
            if (order) order->push_back(value);
            std::this_thread::yield();
            inside.fetch_sub(1);
        };
    };
    for (int i = 0; i < kBlocks; ++i) {
        async(group.get(), first.get(), record(&firstOrder, i));
        async(group.get(), second.get(), record(&secondOrder, i));
        async(group.get(), target.get(), record(nullptr, i));
    }
    ASSERT_TRUE(waitFor(group.get()));
    EXPECT_EQ(overlaps.load(), 0);
    ASSERT_EQ(firstOrder.size(), size_t(kBlocks));
    ASSERT_EQ(secondOrder.size(), size_t(kBlocks));
    // Each queue keeps its own order. How the queues interleave is left open, so it is not
    // checked.
    for (int i = 0; i < kBlocks; ++i) {
        ASSERT_EQ(firstOrder[i], i);
        ASSERT_EQ(secondOrder[i], i);
    }
}

TEST_F(DispatchQueues, TargetsThatWouldFormACycleAreRefused) {
    auto outer = DispatchQueue::createSerial("outer");
    auto inner = DispatchQueue::createSerial("inner");
    ASSERT_TRUE(inner->setTarget(outer.get()));
    // Outer would run on inner, which already runs on outer; the next line tries the shortest
    // cycle, a queue onto itself.
    EXPECT_FALSE(outer->setTarget(inner.get()));
    EXPECT_FALSE(inner->setTarget(inner.get()));
    // A refused call must leave the earlier targets as they were.
    EXPECT_EQ(outer->copyTarget().get(), DispatchQueue::globalQueue(0));
    EXPECT_EQ(inner->copyTarget(), outer);

    // Null restores the default target. That breaks the link from inner to outer, so the opposite
    // link is accepted below.
    ASSERT_TRUE(inner->setTarget(nullptr));
    EXPECT_EQ(inner->copyTarget().get(), DispatchQueue::globalQueue(0));
    EXPECT_TRUE(outer->setTarget(inner.get()));
}

TEST_F(DispatchQueues, NullQueuesAreIgnored) {
    bool ran = false;
    auto group = DispatchGroup::create();
    async(nullptr, [&] { ran = true; });
    async(group.get(), nullptr, [&] { ran = true; });
    sync(nullptr, [&] { ran = true; });
    // A block that is dropped must not be counted, or this group would never become empty again.
    EXPECT_TRUE(group->waitFor(std::chrono::seconds(0))) << "nothing was entered";
    EXPECT_FALSE(ran);
}

using DispatchQueuesDeathTest = DispatchQueues;

TEST_F(DispatchQueuesDeathTest, SyncOntoTheQueueTheCallerRunsOnStopsTheProcess) {
    // In this style the child process runs the test binary afresh instead of going on from a plain
    // fork, which matters when pool threads may already exist: a fork copies only the calling
    // thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Inner runs on outer, and outer is occupied by the very block that waits for inner. The wait
    // could never end, so the process stops with a message that names both queues.
    EXPECT_DEATH(
        {
            auto outer = DispatchQueue::createSerial("outer");
            auto inner = DispatchQueue::createSerial("inner");
            inner->setTarget(outer.get());
            sync(outer.get(), [&] { sync(inner.get(), [] {}); });
        },
        "sync onto queue \"inner\" from a block running on \"outer\" would never return");
}

TEST_F(DispatchQueues, QueuesMadeUsedAndReleasedFromManyThreadsAtOnce) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 60;
    auto shared = DispatchQueue::createSerial("shared target");
    auto group = DispatchGroup::create();
    std::atomic<int> ran{0};
    std::atomic<int> expected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                auto queue = DispatchQueue::createSerial("short-lived");
                // The remainder selects the shared serial target, the low-priority queue or, for
                // 2, the default. Adding the thread number makes the threads use different targets
                // in the same round.
                if ((round + t) % 3 == 0) queue->setTarget(shared.get());
                if ((round + t) % 3 == 1) queue->setTarget(DispatchQueue::globalQueue(-2));
                if (round % 2 == 0) {
                    int plain = 0; // ordered by the queue alone
                    for (int i = 0; i < 5; ++i)
                        async(group.get(), queue.get(), [&plain] { ++plain; });
                    int seen = 0;
                    // Returns only after the five increments, so the value can be read without a
                    // lock and no block still refers to the local when the round ends.
                    sync(queue.get(), [&] { seen = plain; });
                    EXPECT_EQ(seen, 5);
                } else {
                    // Released with its blocks still pending.
                    for (int i = 0; i < 5; ++i)
                        async(group.get(), queue.get(), [&ran] { ran.fetch_add(1); });
                    // Half of the 60 rounds come here, so six threads add 6 * 30 * 5 = 900 in
                    // total.
                    expected.fetch_add(5);
                }
            }
        });
    }
    // All threads are joined before the group is waited for, because the group could be empty for
    // a moment while they are still submitting.
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(waitFor(group.get()));
    EXPECT_EQ(ran.load(), expected.load());
}
