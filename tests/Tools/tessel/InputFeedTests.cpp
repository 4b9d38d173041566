// The first unit's input callback: frames until the source or the limit ends, then the end of
// data on every later pull, and a source's failure kept for the host instead of crossing into the
// unit.

#include "Tools/tessel/Host/InputFeed.h"
#include "Tools/tessel/Media/TestPattern/TestPatternSource.h"
#include "Tools/tessel/ToolError.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace Zelt::Platform;
using namespace Zelt::Tessel;

namespace {

// The test pattern until `failAt`, then a failure.
class FailingSource final : public FrameSource {
public:
    // `failAt` counts calls from 0, so 1 lets one frame through and fails on the second call. With
    // -1 it never fails, because the count starts at 0 and only grows.
    explicit FailingSource(int64_t failAt) : mPattern(options()), mFailAt(failAt) {}
    const SourceInfo& info() const noexcept override { return mPattern.info(); }
    Ref<SampleBuffer> nextFrame() override {
        // The count advances on the failing call too, so a further call would get a frame from the
        // pattern again. A feed that forgot the failure would show it by delivering that frame.
        if (mDelivered++ == mFailAt) throw ToolError("the disk went away");
        return mPattern.nextFrame();
    }

private:
    // Static, since it runs in the initializer list while the object is still being built.
    static TestPatternOptions options() {
        TestPatternOptions options;
        options.width = options.height = 8;
        options.frameCount = 5;
        return options;
    }
    TestPatternSource mPattern;
    int64_t mFailAt;
    int64_t mDelivered = 0;
};

struct Pull {
    int32_t status;
    uint32_t flags;
    Ref<SampleBuffer> sample;
};

Pull pull(InputFeed& feed) {
    // Neither 0 nor the end-of-data flag is expected to be 99, so a callback that leaves the flags
    // unwritten fails the comparisons.
    uint32_t flags = 99;
    SampleBuffer* sample = nullptr;
    const int32_t status = InputFeed::pull(&feed, 0, 0, &flags, &sample);
    return {status, flags, Ref<SampleBuffer>::adopt(sample)};
}

using InputFeeds = Zelt::Test::BalancedTest;

} // namespace

TEST_F(InputFeeds, FramesThenTheEndOfDataOnEveryLaterPull) {
    // Without a limit the pattern's 5 frames decide the end; a limit of 2 stops the feed while the
    // source still has 3. The first pair is spelled out because the list's element type is deduced
    // from it.
    for (const auto& [limit, expected] :
         {std::pair<std::optional<int64_t>, int64_t>{std::nullopt, 5}, {2, 2}}) {
        FailingSource source(-1);
        RunStatistics statistics(1);
        InputFeed feed(source, limit, statistics);
        for (int64_t index = 0; index < expected; ++index) {
            const Pull result = pull(feed);
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.flags, 0u);
            ASSERT_NE(result.sample, nullptr);
            EXPECT_EQ(result.sample->sequenceNumber(), static_cast<uint64_t>(index));
        }
        for (int again = 0; again < 2; ++again) {
            const Pull result = pull(feed);
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.flags, Zelt::Unit::kZeltRenderFlag_EndOfData);
            EXPECT_EQ(result.sample, nullptr);
        }
        EXPECT_TRUE(feed.ended());
        // Still the number of frames: the two empty pulls above must not be counted.
        EXPECT_EQ(feed.framesDelivered(), expected);
        EXPECT_EQ(statistics.framesIn(), expected);
        EXPECT_NO_THROW(feed.rethrowFailure());
    }
}

TEST_F(InputFeeds, ASourceFailureIsKeptForTheHost) {
    FailingSource source(1);
    RunStatistics statistics(1);
    InputFeed feed(source, std::nullopt, statistics);
    EXPECT_NE(pull(feed).sample, nullptr);
    const Pull failed = pull(feed);
    EXPECT_EQ(failed.status, -1);
    EXPECT_EQ(failed.sample, nullptr);
    EXPECT_THROW(feed.rethrowFailure(), ToolError);
    // The source would deliver again by now, so this end of data shows that the feed remembers the
    // failure.
    const Pull after = pull(feed);
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.flags, Zelt::Unit::kZeltRenderFlag_EndOfData);
    // A null feed has to be answered with a status before anything is written, as the output
    // pointers are null as well.
    EXPECT_EQ(InputFeed::pull(nullptr, 0, 0, nullptr, nullptr), -50);
}

TEST_F(InputFeeds, AHeldFeedWaitsAfterItsFirstFrameWithoutEnding) {
    FailingSource source(-1);
    RunStatistics statistics(1);
    InputFeed feed(source, std::nullopt, statistics);
    feed.holdAfterFirstFrame();
    // Asking for the hold is not yet holding: that begins once the first frame is out.
    EXPECT_FALSE(feed.holding());
    ASSERT_NE(pull(feed).sample, nullptr);
    for (int again = 0; again < 3; ++again) {
        EXPECT_TRUE(feed.holding());
        const Pull held = pull(feed);
        EXPECT_EQ(held.status, 0);
        EXPECT_EQ(held.flags, 0u) << "a held feed has not ended";
        EXPECT_EQ(held.sample, nullptr);
    }
    EXPECT_EQ(statistics.framesIn(), 1);
    feed.release();
    EXPECT_FALSE(feed.holding());
    // The rest follow in order: nothing was taken from the source while it was held.
    for (uint64_t sequence = 1; sequence < 5; ++sequence) {
        const Pull next = pull(feed);
        ASSERT_NE(next.sample, nullptr);
        EXPECT_EQ(next.sample->sequenceNumber(), sequence);
    }
    // One frame before the release and four after it make up the pattern's 5.
    EXPECT_EQ(pull(feed).flags, Zelt::Unit::kZeltRenderFlag_EndOfData);
}
