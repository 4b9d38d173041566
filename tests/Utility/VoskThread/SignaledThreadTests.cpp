/*
 * Checks how a worker turns accepted signals into calls on a dispatch queue, and how start, stop,
 * restart and destruction affect calls that are running or still queued. Gates hold a call inside
 * the worker's hook, so a test can line up signals or a stop while that call is known to be
 * running. Stops that must block run on a second thread, and SignalUntilRefused tells the test
 * when such a stop has taken hold. The results are then read from the worker's call count, event
 * log and overlap flag, mostly after a wait, a drain or a join.
 */
#include "Platform/Dispatch/Dispatch.h"
#include "Utility/Zelt_VoskThread.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Utility/VoskThread/RecordingWorker.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Zelt::VoskThread;
using Zelt::Platform::DispatchQueue;
using Zelt::Test::Gate;
using Zelt::Test::RecordingWorker;
using Zelt::Test::SignalUntilRefused;

namespace {

class SignaledThreadTest : public Zelt::Test::BalancedTest {};

// The exact log of three calls that never overlap. Had call 2 begun before call 1 ended, "start 2"
// would come before "end 1" and the comparison would fail.
const std::vector<std::string> kThreeCallsOneAfterAnother = {"start 1", "end 1",   "start 2",
                                                             "end 2",   "start 3", "end 3"};

} // namespace

TEST_F(SignaledThreadTest, ThreeSignalsGiveThreeCallsOneAfterAnotherInOrder) {
    RecordingWorker worker("Tessel Thread", kSignaledThreadQueue_PrivateSerial);
    Gate firstCallMayEnd;
    // Call numbers start at 1, so only the first call is held. A failed ASSERT in here leaves just
    // the lambda, not the test body.
    worker.hook = [&](int call) {
        if (call == 1) {
            ASSERT_TRUE(firstCallMayEnd.waitOpen());
        }
    };
    ASSERT_EQ(worker.StartQueuedWork(), 0);

    // The second and third signal arrive while the first call is still running.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(worker.Signal(), 0);
    // This has to come before the wait, which cannot return while call 1 is held at the gate.
    firstCallMayEnd.open();
    worker.WaitForQueuedWork();

    EXPECT_EQ(worker.calls(), 3);
    EXPECT_FALSE(worker.overlapped());
    EXPECT_EQ(worker.events(), kThreeCallsOneAfterAnother);
    EXPECT_EQ(worker.StopQueuedWork(false), 0);
}

TEST_F(SignaledThreadTest, SignalsBeforeStartDuringStopAndAfterStopAreRefused) {
    RecordingWorker worker("refusals", kSignaledThreadQueue_PrivateSerial);
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(worker.Signal(), kZeltUnitErr_NotRunning);

    Gate callMayEnd;
    worker.hook = [&](int) { ASSERT_TRUE(callMayEnd.waitOpen()); };
    worker.StartQueuedWork();
    ASSERT_EQ(worker.Signal(), 0);
    // The call must have begun before the stop does. A call still queued would be skipped by
    // StopQueuedWork(false), leaving a count of 0 instead of 1.
    ASSERT_TRUE(worker.waitForStartedCalls(1));

    // The stop blocks until the held call ends, and this thread is the one that opens the gate, so
    // the stop needs its own thread.
    std::thread stopper([&] { EXPECT_EQ(worker.StopQueuedWork(false), 0); });
    // The result is the number of signals accepted before the first refusal, negative if none was
    // refused. Any accepted here are queued behind the held call and skipped, so they don't add to
    // calls().
    ASSERT_GE(SignalUntilRefused(worker), 0);
    // Inside the stop: refused again, and still running until the stop has waited.
    EXPECT_EQ(worker.Signal(), kZeltUnitErr_NotRunning);
    EXPECT_TRUE(worker.IsRunning());
    callMayEnd.open();
    stopper.join();

    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(worker.Signal(), kZeltUnitErr_NotRunning);
    worker.WaitForQueuedWork(); // nothing to wait for once stopped
    // Only the call that was running when the stop began did any work.
    EXPECT_EQ(worker.calls(), 1);
}

TEST_F(SignaledThreadTest, StopWaitsForQueuedInvocationsWhichSkipOrDoTheWorkAsAsked) {
    for (const bool performPendingWork : {false, true}) {
        SCOPED_TRACE(performPendingWork ? "performing pending work" : "skipping pending work");
        RecordingWorker worker("pending", kSignaledThreadQueue_PrivateSerial);
        Gate firstCallMayEnd;
        worker.hook = [&](int call) {
            if (call == 1) {
                ASSERT_TRUE(firstCallMayEnd.waitOpen());
            }
        };
        worker.StartQueuedWork();
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(worker.Signal(), 0); // one running, two queued behind it
        ASSERT_TRUE(worker.waitForStartedCalls(1));

        // A block queued behind the invocations shows when the queue has got through them.
        std::atomic<bool> queueReachedMarker{false};
        auto queue = worker.CopyQueue();
        ASSERT_TRUE(queue);
        // The marker goes straight to the queue, not through Signal, so it never counts in
        // calls().
        Zelt::Platform::async(queue.get(), [&] { queueReachedMarker.store(true); });

        std::thread stopper([&] { worker.StopQueuedWork(performPendingWork); });
        const int lateSignals = SignalUntilRefused(worker);
        ASSERT_GE(lateSignals, 0);
        // The queue is serial and call 1 still holds it, so nothing behind that call can have run
        // yet.
        EXPECT_FALSE(queueReachedMarker.load());
        firstCallMayEnd.open();
        stopper.join();

        EXPECT_TRUE(queueReachedMarker.load());
        // With two late signals, performing pending work gives 3 + 2 = 5 calls. Skipping gives 1,
        // the call that was already running when the stop began.
        EXPECT_EQ(worker.calls(), performPendingWork ? 3 + lateSignals : 1);
        EXPECT_FALSE(worker.overlapped());
        EXPECT_FALSE(worker.CopyQueue());
    }
}

TEST_F(SignaledThreadTest, StopTwiceDoesNothingMoreAndStartAgainServesSignals) {
    RecordingWorker worker("restart", kSignaledThreadQueue_PrivateSerial, /*startNow*/ true);
    EXPECT_TRUE(worker.IsRunning());
    auto firstQueue = worker.CopyQueue();
    EXPECT_EQ(worker.StartQueuedWork(), 0); // already running: the same queue stays
    EXPECT_EQ(worker.CopyQueue(), firstQueue);
    firstQueue = nullptr;

    ASSERT_EQ(worker.Signal(), 0);
    worker.WaitForQueuedWork();
    EXPECT_EQ(worker.calls(), 1);

    EXPECT_EQ(worker.StopQueuedWork(false), 0);
    // A repeated stop reports success, whereas a signal to a stopped worker is an error.
    EXPECT_EQ(worker.StopQueuedWork(false), 0);
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(worker.Signal(), kZeltUnitErr_NotRunning);

    EXPECT_EQ(worker.StartQueuedWork(), 0);
    EXPECT_TRUE(worker.IsRunning());
    ASSERT_EQ(worker.Signal(), 0);
    ASSERT_EQ(worker.Signal(), 0);
    worker.WaitForQueuedWork();
    // The count carries over the restart: one call before the stop and two after it.
    EXPECT_EQ(worker.calls(), 3);
    EXPECT_EQ(worker.StopQueuedWork(false), 0);
}

TEST_F(SignaledThreadTest, ExceptionsFromDoWorkDoNotStopTheQueue) {
    RecordingWorker worker("throwing", kSignaledThreadQueue_PrivateSerial, /*startNow*/ true);
    // One throw is a plain integer and the other a standard exception, so a handler for
    // std::exception alone would not get through this test.
    worker.hook = [](int call) {
        if (call == 1) throw int32_t{-50};
        if (call == 2) throw std::runtime_error("work failed");
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(worker.Signal(), 0);
    worker.WaitForQueuedWork();
    EXPECT_EQ(worker.calls(), 3);
    // The full log shows that a call which throws still gets its "end" entry.
    EXPECT_EQ(worker.events(), kThreeCallsOneAfterAnother);
    EXPECT_TRUE(worker.IsRunning());

    ASSERT_EQ(worker.Signal(), 0);
    worker.WaitForQueuedWork();
    EXPECT_EQ(worker.calls(), 4);
}

TEST_F(SignaledThreadTest, DestroyingARunningWorkerStopsItAndRunsNoWorkAfterwards) {
    // A raw pointer, because another thread deletes the worker while this one goes on using it.
    // That works only as long as the closed gate keeps the destructor waiting.
    auto* worker = new RecordingWorker("doomed", kSignaledThreadQueue_PrivateSerial, true);
    Gate firstCallMayEnd;
    // Counted outside the worker, so that calls after its destruction would still be seen.
    std::atomic<int> callsSeen{0};
    worker->hook = [&](int call) {
        callsSeen.fetch_add(1);
        if (call == 1) {
            ASSERT_TRUE(firstCallMayEnd.waitOpen());
        }
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(worker->Signal(), 0);
    ASSERT_TRUE(worker->waitForStartedCalls(1));

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        delete worker;
        destroyed.store(true);
    });
    // The destructor is stopping the worker once signals are refused; the object lives until the
    // running call has ended, which waits for the gate.
    ASSERT_GE(SignalUntilRefused(*worker), 0);
    EXPECT_FALSE(destroyed.load());
    EXPECT_EQ(worker->calls(), 1);
    EXPECT_FALSE(worker->ranAfterDestructorBegan());
    // From here on the worker may be gone at any moment, so the checks below use only the test's
    // own variables.
    firstCallMayEnd.open();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    // The two queued invocations ran inside the destructor's stop without doing any work.
    EXPECT_EQ(callsSeen.load(), 1);
}

TEST_F(SignaledThreadTest, BaseDestructorStopsAWorkerItsSubclassLeftRunning) {
    for (const uint32_t kind : {kSignaledThreadQueue_PrivateSerial, kSignaledThreadQueue_SharedConcurrent}) {
        SCOPED_TRACE(kind);
        auto worker =
            std::make_unique<RecordingWorker>("left running", kind, true, /*stopInDestructor*/ false);
        ASSERT_EQ(worker->Signal(), 0);
        // The call must be over before the reset. When a base destructor runs, the subclass part
        // is already destroyed, and a late call would have nothing valid to work on.
        ASSERT_TRUE(worker->waitForFinishedCalls(1));
        worker->WaitForQueuedWork();
        EXPECT_TRUE(worker->IsRunning());
        // The queue and group the worker holds are given back (the fixture checks the counters).
        worker.reset();
    }
}

TEST_F(SignaledThreadTest, LabelNamesThePrivateQueue) {
    struct Case {
        const char* label;
        const char* name;
    };
    for (const Case& c : {Case{"Tessel Thread", "Tessel Thread"}, Case{nullptr, ""}, Case{"", ""}}) {
        RecordingWorker worker(c.label, kSignaledThreadQueue_PrivateSerial);
        // EXPECT_STREQ tells a null pointer from an empty string, so this also proves that a null
        // label is turned into "".
        EXPECT_STREQ(worker.Label(), c.name);
        EXPECT_FALSE(worker.CopyQueue());
        worker.StartQueuedWork();
        auto queue = worker.CopyQueue();
        ASSERT_TRUE(queue);
        EXPECT_EQ(queue->kind(), Zelt::Platform::DispatchQueueKind::Serial);
        EXPECT_EQ(queue->label(), c.name);
        worker.StopQueuedWork(false);
    }
}

TEST_F(SignaledThreadTest, QueueKindAndPriorityChooseTheQueue) {
    struct Case {
        uint32_t kind;
        int32_t priority;
        DispatchQueue* expected; // the queue itself, or the serial queue's target
    };
    // The last row asks for high priority yet expects the plain main queue: priority has no effect
    // for that kind.
    const Case cases[] = {
        {kSignaledThreadQueue_PrivateSerial, DispatchQueue::kPriorityDefault, DispatchQueue::globalQueue(0)},
        {kSignaledThreadQueue_PrivateSerial, DispatchQueue::kPriorityHigh,
         DispatchQueue::globalQueue(DispatchQueue::kPriorityHigh)},
        {kSignaledThreadQueue_SharedConcurrent, DispatchQueue::kPriorityBackground,
         DispatchQueue::globalQueue(DispatchQueue::kPriorityBackground)},
        {kSignaledThreadQueue_Main, DispatchQueue::kPriorityHigh, DispatchQueue::mainQueue()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " priority " << c.priority);
        RecordingWorker worker("kinds", c.kind, true, true, c.priority);
        auto queue = worker.CopyQueue();
        ASSERT_TRUE(queue);
        // A private queue is the worker's own, so there is no known pointer to compare it with;
        // its target shows the priority instead. The other kinds hand out the shared queue itself.
        if (c.kind == kSignaledThreadQueue_PrivateSerial)
            EXPECT_EQ(queue->copyTarget().get(), c.expected);
        else
            EXPECT_EQ(queue.get(), c.expected);
        queue = nullptr;
        worker.StopQueuedWork(false);
    }
}

TEST_F(SignaledThreadTest, SharedConcurrentKindLetsCallsOverlapAndItsGroupWaitsForThemAll) {
    RecordingWorker worker("concurrent", kSignaledThreadQueue_SharedConcurrent, true);
    // Each of the first two calls waits for the other to arrive: that only ends if they overlap.
    Zelt::Test::Gate secondArrived;
    Zelt::Test::Gate firstArrived;
    std::atomic<int> arrivals{0};
    worker.hook = [&](int) {
        // fetch_add returns the old value, so exactly one call sees 0 and takes the first branch.
        // Each branch opens its own gate before waiting for the other; waiting first would leave
        // both calls stuck.
        if (arrivals.fetch_add(1) == 0) {
            firstArrived.open();
            EXPECT_TRUE(secondArrived.waitOpen());
        } else {
            secondArrived.open();
            EXPECT_TRUE(firstArrived.waitOpen());
        }
    };
    ASSERT_EQ(worker.Signal(), 0);
    ASSERT_EQ(worker.Signal(), 0);
    worker.WaitForQueuedWork();
    EXPECT_EQ(worker.calls(), 2);
    EXPECT_TRUE(worker.overlapped());
    EXPECT_EQ(worker.events().size(), 4u); // the group waited for both ends
    EXPECT_EQ(worker.StopQueuedWork(false), 0);
    EXPECT_EQ(worker.Signal(), kZeltUnitErr_NotRunning);
}

TEST_F(SignaledThreadTest, MainKindRunsCallsInOrderOnTheThreadThatDrainsTheMainQueue) {
    RecordingWorker worker("main", kSignaledThreadQueue_Main, true);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(worker.Signal(), 0);
    // Nothing runs until this thread drains the main queue.
    EXPECT_EQ(worker.calls(), 0);
    EXPECT_EQ(DispatchQueue::drainMainQueue(), 3u);
    // All three calls have run by now, so this returns at once. Before the drain it would block,
    // since this thread is the one that has to run them.
    worker.WaitForQueuedWork();

    EXPECT_EQ(worker.events(), kThreeCallsOneAfterAnother);
    for (const std::thread::id thread : worker.threads())
        EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_EQ(worker.StopQueuedWork(false), 0);
}

TEST_F(SignaledThreadTest, MainKindStopFromAnotherThreadReturnsOnceTheMainQueueIsDrained) {
    RecordingWorker worker("main stop", kSignaledThreadQueue_Main, true);
    ASSERT_EQ(worker.Signal(), 0);
    ASSERT_EQ(worker.Signal(), 0);

    std::atomic<bool> stopped{false};
    // Stopping on this thread would wait for invocations that only this thread's draining can run.
    std::thread stopper([&] {
        worker.StopQueuedWork(false);
        stopped.store(true);
    });
    ASSERT_GE(SignalUntilRefused(worker), 0);
    EXPECT_FALSE(stopped.load()); // its group still counts the queued invocations
    // Draining goes on until the stop has returned, which also covers signals accepted while it
    // was starting. The result is false if kPatience runs out first.
    EXPECT_TRUE(DispatchQueue::drainMainQueueUntil([&] { return stopped.load(); }, Zelt::Test::kPatience));
    stopper.join();
    // No call had begun before the stop, so every drained invocation skips its work.
    EXPECT_EQ(worker.calls(), 0);
    EXPECT_FALSE(worker.IsRunning());
}

TEST(SignaledThreadDeathTest, AnUnknownQueueKindHasNoQueueToStart) {
    // The threadsafe style runs the test binary afresh for the child process instead of going on
    // from a bare fork, which matters where other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The constructor accepts kind 3; the failure comes from StartQueuedWork, as the expected
    // message shows. The pattern leaves the line number open, so edits to that source don't break
    // the match.
    EXPECT_DEATH(
        {
            RecordingWorker worker("bad kind", 3);
            worker.StartQueuedWork();
        },
        "Utility/Zelt_VoskThread:[0-9]+:StartQueuedWork Assertion failed: NULL != mQueue");
}
