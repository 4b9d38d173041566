// The stages of a render around the graph thread: bounded queues that keep order and stop both
// sides when cancelled, the prefetching source and the queued sink that keep the frames' order,
// stay within their depth and bring a failure of any stage to the caller as it was thrown, and
// the band workers that convert one picture on several threads.

#include "Tools/tessel/Media/Convert/BandWorkers.h"
#include "Tools/tessel/Media/TestPattern/TestPatternSource.h"
#include "Tools/tessel/Run/Stages/BoundedQueue.h"
#include "Tools/tessel/Run/Stages/PrefetchingSource.h"
#include "Tools/tessel/Run/Stages/QueuedSink.h"
#include "Tools/tessel/ToolError.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace Zelt::Platform;
using namespace Zelt::Tessel;
using namespace std::chrono_literals;

namespace {

// Long enough for a thread that should block to have run into its wait.
constexpr auto kSettle = 50ms;

// The producer pushes 100 values through a queue of 3, so it can get to the end only while the
// loop below drains the other side. close() comes right after the last push, when values may still
// be held, and pop() must hand those out before it reports the end.
TEST(BoundedQueues, KeepOrderAndHandOutTheRestAfterClose) {
    BoundedQueue<int> queue(3);
    std::thread producer([&] {
        for (int value = 0; value < 100; ++value)
            ASSERT_TRUE(queue.push(value));
        queue.close();
    });
    std::vector<int> received;
    // The loop tests the optional and not the number in it, so the value 0 counts as received and
    // only an empty optional ends the loop.
    while (auto value = queue.pop())
        received.push_back(*value);
    // The join comes before the first ASSERT on this thread: a failed ASSERT returns from the
    // test, and destroying a std::thread that is still joinable terminates the whole program.
    producer.join();
    ASSERT_EQ(received.size(), 100u);
    for (int value = 0; value < 100; ++value)
        EXPECT_EQ(received[static_cast<size_t>(value)], value);
    EXPECT_TRUE(queue.finished());
    EXPECT_FALSE(queue.push(1)) << "a closed queue takes nothing more";
}

TEST(BoundedQueues, AProducerWaitsWhileTheQueueIsFull) {
    BoundedQueue<int> queue(2);
    ASSERT_TRUE(queue.push(1));
    ASSERT_TRUE(queue.push(2));
    // launch::async forces a thread of its own. A deferred call would run only inside get(), and
    // wait_for() would then answer `deferred` instead of `timeout`.
    auto third = std::async(std::launch::async, [&] { return queue.push(3); });
    EXPECT_EQ(third.wait_for(kSettle), std::future_status::timeout)
        << "the queue held more than its capacity";
    EXPECT_EQ(queue.size(), 2u);
    // Taking the 1 makes the room the third push waits for. get() then returns only once that push
    // is done, so the 3 is surely behind the 2 when the next two values are taken.
    EXPECT_EQ(queue.pop(), 1);
    EXPECT_TRUE(third.get());
    EXPECT_EQ(queue.pop(), 2);
    EXPECT_EQ(queue.pop(), 3);
}

TEST(BoundedQueues, CancellingWakesBothSidesAndDropsWhatIsHeld) {
    struct Case {
        const char* name;
        bool fill; // the waiting side: a producer on a full queue, or a consumer on an empty one
    };
    for (const Case& test : {Case{"producer", true}, Case{"consumer", false}}) {
        SCOPED_TRACE(test.name);
        // With a capacity of 1 the single push of 7 fills the queue for the producer case, while
        // the consumer case finds it empty.
        BoundedQueue<int> queue(1);
        if (test.fill) {
            ASSERT_TRUE(queue.push(7));
        }
        // Both sides answer 0 when they come back with nothing done, a refused push or an empty
        // pop, so one expectation after the cancel serves both cases.
        auto waiting = std::async(std::launch::async, [&] {
            if (test.fill) return queue.push(8) ? 1 : 0;
            return queue.pop() ? 1 : 0;
        });
        // The call has to be in its wait before cancel() comes; otherwise the test would show only
        // that a cancelled queue refuses new calls, not that it wakes a waiting one.
        ASSERT_EQ(waiting.wait_for(kSettle), std::future_status::timeout);
        queue.cancel();
        EXPECT_EQ(waiting.get(), 0);
        // In the producer case the 7 is still held when the cancel comes. This is the difference
        // from close(), after which the held values are still handed out.
        EXPECT_FALSE(queue.tryPop()) << "a cancelled queue hands nothing out";
        EXPECT_TRUE(queue.finished());
    }
}

// The test pattern (moving, or `still`), counting the frames taken from it, keeping the threads
// that took them and failing at `failAt` if given.
class CountingSource final : public FrameSource {
public:
    explicit CountingSource(int64_t frames, std::optional<int64_t> failAt = std::nullopt, bool still = false)
        : mPattern(options(frames, still)), mFailAt(failAt) {}
    const SourceInfo& info() const noexcept override { return mPattern.info(); }
    Ref<SampleBuffer> nextFrame() override {
        {
            // The lock covers only the list of threads and is released before the frame is made,
            // so threads() never waits for a picture.
            std::lock_guard lock(mThreadsMutex);
            mThreads.push_back(std::this_thread::get_id());
        }
        // Thrown after the thread is noted but before a frame is taken. With `failAt` 3 the frames
        // 0, 1 and 2 come out, the fourth call throws and mTaken stays at 3.
        if (mFailAt && mTaken == *mFailAt) throw ToolError("the disk went away");
        auto frame = mPattern.nextFrame();
        // The null at the end is not counted, so mTaken is also the index of the next frame, which
        // the check of mFailAt relies on.
        if (frame) ++mTaken;
        return frame;
    }
    bool holdsItsFrames() const noexcept override { return mPattern.holdsItsFrames(); }
    int64_t taken() const noexcept { return mTaken; }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mThreadsMutex);
        return mThreads;
    }

private:
    static TestPatternOptions options(int64_t frames, bool still) {
        TestPatternOptions options;
        options.width = options.height = 8;
        options.frameCount = frames;
        options.still = still;
        return options;
    }
    TestPatternSource mPattern;
    std::optional<int64_t> mFailAt;
    // Atomic because the tests read taken() while the prefetching thread may be raising it.
    std::atomic<int64_t> mTaken{0};
    mutable std::mutex mThreadsMutex;
    std::vector<std::thread::id> mThreads;
};

using PrefetchingSources = Zelt::Test::BalancedTest;

TEST_F(PrefetchingSources, HandOutTheFramesInOrderAndStayWithinTheirDepth) {
    constexpr size_t kDepth = 2;
    CountingSource source(12);
    PrefetchingSource prefetched(source, kDepth);
    EXPECT_EQ(source.taken(), 0) << "nothing is read before the first frame is asked for";
    int64_t received = 0;
    while (auto frame = prefetched.nextFrame()) {
        EXPECT_EQ(frame->sequenceNumber(), static_cast<uint64_t>(received));
        ++received;
        // The pause gives the thread time to run as far ahead as it can, so the bound below is
        // tried near its limit. After the first frame it is 1 + 2 + 1 = 4 frames taken.
        std::this_thread::sleep_for(2ms);
        // The frames handed out, those in the queue and the one the thread holds while it waits.
        EXPECT_LE(source.taken(), received + static_cast<int64_t>(kDepth) + 1);
    }
    EXPECT_EQ(received, 12);
    EXPECT_FALSE(prefetched.nextFrame()) << "the end stays the end";
}

// The source throws on its fourth call, which may happen while earlier frames still wait in the
// queue. The three frames must come out first, and only the fourth request may throw.
TEST_F(PrefetchingSources, ASourceFailureComesAfterTheFramesBeforeIt) {
    CountingSource source(10, 3);
    PrefetchingSource prefetched(source, 2);
    for (int frame = 0; frame < 3; ++frame)
        ASSERT_TRUE(prefetched.nextFrame()) << frame;
    // Caught by hand instead of with EXPECT_THROW, because the text has to arrive unchanged as
    // well as the type.
    try {
        (void)prefetched.nextFrame();
        FAIL() << "the failure did not reach the caller";
    } catch (const ToolError& error) {
        EXPECT_STREQ(error.what(), "the disk went away");
    }
}

// A still frame has nothing to overlap: it is taken on the caller's thread, with the same frames,
// end and failure as through the thread; every other source is read on a thread of its own.
TEST_F(PrefetchingSources, ReadAStillSourceOnTheCallersThreadAndOthersAhead) {
    struct Case {
        const char* name;
        bool still;
        std::optional<int64_t> failAt;
    };
    // The source has 6 frames; the failing cases stop at 4, so frames 0 to 3 are received and the
    // exception skips the second look at the end. Both kinds of source must give the same frames
    // and the same failure.
    for (const Case& test : {Case{"moving", false, std::nullopt}, Case{"still", true, std::nullopt},
                             Case{"moving, failing", false, 4}, Case{"still, failing", true, 4}}) {
        SCOPED_TRACE(test.name);
        CountingSource source(6, test.failAt, test.still);
        EXPECT_EQ(source.holdsItsFrames(), test.still);
        PrefetchingSource prefetched(source, 2);
        std::vector<uint64_t> received;
        std::string failure;
        try {
            while (auto frame = prefetched.nextFrame())
                received.push_back(frame->sequenceNumber());
            EXPECT_FALSE(prefetched.nextFrame()) << "the end stays the end";
        } catch (const ToolError& error) {
            failure = error.what();
        }
        const size_t expected = test.failAt ? static_cast<size_t>(*test.failAt) : 6u;
        ASSERT_EQ(received.size(), expected);
        for (size_t frame = 0; frame < expected; ++frame)
            EXPECT_EQ(received[frame], frame);
        // `failure` stays empty when nothing was thrown, so the cases without `failAt` also check
        // that no failure came.
        EXPECT_EQ(failure, test.failAt ? "the disk went away" : "");
        const auto threads = source.threads();
        // Without this check an empty list would let the loop below pass without comparing a
        // single thread.
        ASSERT_FALSE(threads.empty());
        for (const std::thread::id thread : threads)
            EXPECT_EQ(thread == std::this_thread::get_id(), test.still);
        if (test.still) {
            EXPECT_EQ(source.taken(), static_cast<int64_t>(expected)) << "a still frame is not read ahead";
        }
    }
}

// The source has far more frames than are asked for, so the reading thread still has work when the
// block ends. The destructor must stop it there instead of reading on to the end.
TEST_F(PrefetchingSources, StopBetweenFramesWhenDestroyedEarly) {
    CountingSource source(1000);
    {
        PrefetchingSource prefetched(source, 2);
        ASSERT_TRUE(prefetched.nextFrame());
    }
    // One frame handed out, two in the queue and one in the thread's hands make 4. The count is
    // taken after the block, when the prefetching stage is gone.
    EXPECT_LE(source.taken(), 4);
}

// Keeps the sequence numbers of what it is given; fails at frame `failAt` or on commit.
class RecordingSink final : public FrameSink {
public:
    std::optional<uint64_t> failAt;
    bool failCommit = false;
    std::vector<uint64_t> written;
    bool committed = false;
    // The frames written when finish() came.
    std::optional<size_t> finishedAfter;

    void write(SampleBuffer& sample) override {
        // Throws before the number is kept, so a failure at frame 4 leaves exactly the four
        // entries 0 to 3 in `written`.
        if (failAt && sample.sequenceNumber() == *failAt) throw ToolError("the disk is full");
        written.push_back(sample.sequenceNumber());
        // Slows the writer, so that frames handed over can pile up and the queue is really used.
        std::this_thread::sleep_for(1ms);
    }
    void commit() override {
        if (failCommit) throw ToolError("cannot rename");
        committed = true;
    }
    void finish() override { finishedAfter = written.size(); }
    std::string description() const override { return "recording"; }
};

using QueuedSinks = Zelt::Test::BalancedTest;

TEST_F(QueuedSinks, WriteEveryFrameInOrderBeforeTheCommit) {
    CountingSource source(20);
    RecordingSink recording;
    {
        // `recording` is declared outside the block, so it outlives the queued sink that writes to
        // it, and its lists are read only after that sink is gone.
        QueuedSink queued(recording, 2);
        while (auto frame = source.nextFrame())
            queued.write(*frame);
        queued.commit();
    }
    ASSERT_EQ(recording.written.size(), 20u);
    for (uint64_t index = 0; index < 20; ++index)
        EXPECT_EQ(recording.written[index], index);
    EXPECT_TRUE(recording.committed);
}

TEST_F(QueuedSinks, FinishWritesWhatWasHandedOverFirst) {
    CountingSource source(6);
    RecordingSink recording;
    QueuedSink queued(recording, 2);
    while (auto frame = source.nextFrame())
        queued.write(*frame);
    queued.finish();
    // An optional without a value differs from 6 too, so this also fails when finish() never
    // reached the writer.
    EXPECT_EQ(recording.finishedAfter, 6u) << "the writer was finished before the queue was written";
    EXPECT_FALSE(recording.committed);
}

TEST_F(QueuedSinks, AWriterFailureReachesTheCallerAndNothingIsCommitted) {
    struct Case {
        const char* name;
        std::optional<uint64_t> failAt;
        bool failCommit;
        const char* message;
    };
    for (const Case& test : {Case{"a frame", 4, false, "the disk is full"},
                             Case{"the commit", std::nullopt, true, "cannot rename"}}) {
        SCOPED_TRACE(test.name);
        CountingSource source(20);
        RecordingSink recording;
        recording.failAt = test.failAt;
        recording.failCommit = test.failCommit;
        std::string caught;
        try {
            // The queued sink lives inside the try block, so a throw from write() or commit()
            // destroys it before the handler runs. The failure at frame 4 may surface in a later
            // write() or only in commit(); the test accepts either.
            QueuedSink queued(recording, 2);
            while (auto frame = source.nextFrame())
                queued.write(*frame);
            queued.commit();
        } catch (const ToolError& error) {
            caught = error.what();
        }
        EXPECT_EQ(caught, test.message);
        EXPECT_FALSE(recording.committed);
        if (test.failAt) {
            EXPECT_EQ(recording.written.size(), *test.failAt) << "frames written after the failure";
        }
    }
}

TEST(BandWorkersTests, RunEveryBandOnceAndRethrowAFailure) {
    // With 0 helpers run() has no extra thread to lean on and must still get every band done.
    for (const size_t helpers : {size_t{0}, size_t{1}, size_t{3}}) {
        SCOPED_TRACE(helpers);
        BandWorkers workers(helpers);
        // The same workers serve all the rounds, so a band left over from one round or run twice
        // would show as a count other than 1.
        for (int round = 0; round < 20; ++round) {
            // Made at its full size at once, because atomics can be neither copied nor moved when
            // a vector grows.
            std::vector<std::atomic<int>> runs(7);
            workers.run(runs.size(), [&](size_t band) { ++runs[band]; });
            for (size_t band = 0; band < runs.size(); ++band)
                ASSERT_EQ(runs[band].load(), 1) << "round " << round << " band " << band;
        }
        std::atomic<int> ran{0};
        EXPECT_THROW(workers.run(5,
                                 [&](size_t band) {
                                     // Counted before the throw, so the failing band is one of the
                                     // 5. The count is read as soon as run() has thrown, so run()
                                     // must not throw before the other bands are done.
                                     ++ran;
                                     if (band == 2) throw ToolError("bad band");
                                 }),
                     ToolError);
        EXPECT_EQ(ran.load(), 5) << "the other bands still run";
    }
}

} // namespace
