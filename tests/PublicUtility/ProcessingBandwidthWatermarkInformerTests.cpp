/*
 * Drives the informer through rising, falling and reset calls and checks three results: its level
 * index, the frame-drop value written to the caller, and the notifications posted for its owner.
 * Most level behaviour is in one table of sequences, run by a loop that gives each sequence a
 * fresh recorder and informer and empties the recorder after each step. The remaining tests cover
 * atomic out values, a list given by the caller, refused or released watermarks, numbering, and
 * observers of other objects.
 */
#include "Platform/Core/String.h"
#include "PublicUtility/ProcessingBandwidthWatermarkInformer.h"
#include "tests/PublicUtility/WatermarkTestSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <vector>

using namespace Zelt::Unit;
using Zelt::Platform::Ref;
using Zelt::Platform::String;
using Zelt::Test::InvalidConfigurations;
using Zelt::Test::UnitConfiguration;
using Zelt::Test::WatermarkConfiguration;
using Zelt::Test::WatermarkNotificationRecorder;

namespace {

class WatermarkInformerTest : public Zelt::Test::BalancedTest {
protected:
    void TearDown() override {
        // A fixture member outlives TearDown, so the reference is dropped here, before the base
        // class does its own check-out.
        mOwner = nullptr;
        BalancedTest::TearDown();
    }

    // Stands for the unit's host object: the object every notification names.
    Ref<String> mOwner = String::create("unit");
};

// Out variables start with this value, which no configuration here writes, so finding it
// afterwards means that nothing was written.
constexpr uint32_t kUntouched = 12345;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class Op { Rise, Fall, Reset };

// posted and written are separate because a reset posts a notification but has no out parameter.
// They can also differ in sign: the payload is a signed 32-bit number, so the maximum written as
// 4294967295 is posted as -1.
struct Step {
    Op op;
    double value;
    uint32_t level;                  // level index afterwards
    std::optional<int32_t> posted;   // payload of the one notification, if any
    std::optional<uint32_t> written; // out value, when the step writes it
};

struct Sequence {
    const char* name;
    WatermarkConfiguration configuration;
    std::vector<Step> steps;
};

constexpr uint32_t kMax = kMaximumFrameDropValue;

} // namespace

TEST_F(WatermarkInformerTest, LevelChangesArePostedWithTheirFrameDropPayload) {
    // The level is the number of watermarks strictly below the value, and the frame-drop value is
    // the entry at that index. With the unit's list, 0.84 passes 0.5, 0.65, 0.75 and 0.83, giving
    // level 4 and value 4. 0.96 passes all six, and level 6 has no entry, so the maximum is used.
    // Rising and falling checks use their own lists: with 0.6 and 0.4, a load of 0.5 stays at
    // level 0 on the way up and at level 1 on the way down. NaN is above nothing, hence level 0.
    const Sequence sequences[] = {
        {"rising through the unit's levels",
         UnitConfiguration(),
         {{Op::Rise, 0.3, 0, {}, {}},
          {Op::Rise, 0.5, 0, {}, {}},
          {Op::Rise, 0.51, 1, 1, 1},
          {Op::Rise, 0.96, 6, -1, kMax}}},
        {"a value equal to a watermark does not pass it",
         UnitConfiguration(),
         {{Op::Rise, 0.75, 2, 2, 2},
          {Op::Rise, 0.95, 5, 5, 5},
          {Op::Rise, 1.0, 6, -1, kMax},
          {Op::Fall, 0.5, 0, 0, 0}}},
        {"the same value twice does nothing, whichever list it comes through",
         UnitConfiguration(),
         {{Op::Rise, 0.3, 0, {}, {}},
          {Op::Rise, 0.3, 0, {}, {}},
          {Op::Rise, 0.7, 2, 2, 2},
          {Op::Rise, 0.7, 2, {}, {}},
          {Op::Fall, 0.7, 2, {}, {}},
          {Op::Fall, 0.6, 1, 1, 1}}},
        {"falling back level by level",
         UnitConfiguration(),
         {{Op::Rise, 0.96, 6, -1, kMax},
          {Op::Fall, 0.84, 4, 4, 4},
          {Op::Fall, 0.83, 3, 3, 3},
          {Op::Fall, 0.0, 0, 0, 0}}},
        {"hysteresis with one watermark",
         {{0.6}, {0.4}, {0}, 1},
         {{Op::Rise, 0.5, 0, {}, {}},
          {Op::Rise, 0.7, 1, -1, kMax},
          {Op::Fall, 0.5, 1, {}, {}},
          {Op::Fall, 0.4, 0, 0, 0},
          {Op::Rise, 0.5, 0, {}, {}}}},
        {"a value that is not a number is always evaluated and is level 0",
         UnitConfiguration(),
         {{Op::Rise, 0.7, 2, 2, 2},
          {Op::Rise, kNaN, 0, 0, 0},
          {Op::Fall, kNaN, 0, {}, {}},
          {Op::Rise, 0.7, 2, 2, 2}}},
        {"a reset announces level 0 every time and forgets the last value",
         UnitConfiguration(),
         {{Op::Reset, 0, 0, 0, {}},
          {Op::Rise, 0.9, 4, 4, 4},
          {Op::Reset, 0, 0, 0, {}},
          {Op::Rise, 0.0, 0, {}, {}},
          {Op::Rise, 0.9, 4, 4, 4}}},
        {"a watermark of 1 and frame-drop values above the signed range",
         {{0.5, 1.0}, {0.5, 1.0}, {7, 0x80000000u}, 2},
         {{Op::Rise, 0.6, 1, INT32_MIN, 0x80000000u},
          {Op::Rise, 1.0, 1, {}, {}},
          {Op::Rise, 1.5, 2, -1, kMax},
          {Op::Fall, 0.5, 0, 7, 7}}},
    };

    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        // The recorder is made before the informer so that it would also catch a notification
        // posted during construction.
        WatermarkNotificationRecorder recorder(mOwner.get());
        auto informer = sequence.configuration.make(mOwner.get());
        // A refused configuration reports 0 watermarks and ignores its checks, so the steps would
        // mean nothing after a mismatch.
        ASSERT_EQ(informer->NumberOfWatermarks(), sequence.configuration.count);
        EXPECT_TRUE(recorder.take().empty()); // construction announces nothing

        for (size_t i = 0; i < sequence.steps.size(); ++i) {
            const Step& step = sequence.steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i << " value " << step.value);
            // Set again for each step, so a value written by an earlier step cannot pass for one
            // written now.
            uint32_t out = kUntouched;
            switch (step.op) {
            case Op::Rise:
                informer->CheckIncreasingLevel(out, step.value);
                break;
            case Op::Fall:
                informer->CheckDecreasingLevel(out, step.value);
                break;
            case Op::Reset:
                informer->ResetLevel();
                break;
            }
            EXPECT_EQ(informer->LevelIndex(), step.level);
            EXPECT_EQ(out, step.written.value_or(kUntouched));
            // take also empties the recorder, so each step sees its own posts alone.
            const auto posts = recorder.take();
            if (step.posted) {
                // Has to stop the test on a mismatch, because posts[0] is read next.
                ASSERT_EQ(posts.size(), 1u);
                EXPECT_TRUE(posts[0].wellFormed);
                EXPECT_EQ(posts[0].object, mOwner.get());
                EXPECT_EQ(posts[0].frameDropValue, *step.posted);
            } else {
                EXPECT_TRUE(posts.empty());
            }
        }
    }
}

TEST_F(WatermarkInformerTest, AtomicOutValueIsWrittenOnlyWhenTheLevelChanges) {
    auto informer = UnitConfiguration().make(mOwner.get());
    std::atomic<uint32_t> frameDropValue{kUntouched};
    informer->CheckIncreasingLevel(frameDropValue, 0.4);
    EXPECT_EQ(frameDropValue.load(), kUntouched);
    // 0.92 passes five watermarks, up to 0.9 but not 0.95, so level 5 and its value 5 follow.
    informer->CheckIncreasingLevel(frameDropValue, 0.92);
    EXPECT_EQ(frameDropValue.load(), 5u);
    informer->CheckDecreasingLevel(frameDropValue, 0.2);
    EXPECT_EQ(frameDropValue.load(), 0u);
}

TEST_F(WatermarkInformerTest, CheckLevelUsesTheListItIsGiven) {
    auto informer = UnitConfiguration().make(mOwner.get());
    // Six entries, as many as the informer has watermarks. 0.35 passes the first three and gives
    // level 3; the informer's own list starts at 0.5 and would give level 0.
    const double other[] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    uint32_t out = kUntouched;
    informer->CheckLevel(other, out, 0.35);
    EXPECT_EQ(informer->LevelIndex(), 3u);
    EXPECT_EQ(out, 3u);
}

TEST_F(WatermarkInformerTest, InvalidConfigurationsLeaveAnInformerThatNeverPosts) {
    for (const auto& invalid : InvalidConfigurations()) {
        SCOPED_TRACE(invalid.name);
        WatermarkNotificationRecorder recorder(mOwner.get());
        auto informer = invalid.configuration.make(mOwner.get());
        EXPECT_EQ(informer->NumberOfWatermarks(), 0u);

        uint32_t out = kUntouched;
        // These calls would each have an effect on a valid informer. A refused one stays usable,
        // but ignores them.
        informer->CheckIncreasingLevel(out, 0.99);
        informer->CheckDecreasingLevel(out, 0.01);
        // On a valid informer a reset posts every time, even at level 0, so the empty recorder
        // below shows that this one has nothing to announce.
        informer->ResetLevel();
        informer->CheckIncreasingLevel(out, kNaN);
        EXPECT_EQ(out, kUntouched);
        EXPECT_EQ(informer->LevelIndex(), 0u);
        EXPECT_TRUE(recorder.take().empty());
    }
}

TEST_F(WatermarkInformerTest, MissingListsLeaveAnEmptyInformer) {
    // Both lists would be valid for a count of 1, so the null pointer is the only reason for
    // refusal in each case.
    const double watermarks[] = {0.5};
    const uint32_t values[] = {0};
    ProcessingBandwidthWatermarkInformer noIncreasing(mOwner.get(), nullptr, watermarks, values, 1);
    ProcessingBandwidthWatermarkInformer noValues(mOwner.get(), watermarks, watermarks, nullptr, 1);
    EXPECT_EQ(noIncreasing.NumberOfWatermarks(), 0u);
    EXPECT_EQ(noValues.NumberOfWatermarks(), 0u);
}

TEST_F(WatermarkInformerTest, ReleasedWatermarksLeaveAnEmptyInformer) {
    WatermarkNotificationRecorder recorder(mOwner.get());
    auto informer = UnitConfiguration().make(mOwner.get());
    uint32_t out = kUntouched;
    // 0.7 takes the informer to level 2, so the release has a level to clear and not just a list.
    informer->CheckIncreasingLevel(out, 0.7);
    ASSERT_EQ(recorder.take().size(), 1u);

    informer->ReleaseWatermarks();
    EXPECT_EQ(informer->NumberOfWatermarks(), 0u);
    EXPECT_EQ(informer->LevelIndex(), 0u);
    // The rise above wrote 2 here, so the marker is put back before checking that nothing more is
    // written.
    out = kUntouched;
    informer->CheckIncreasingLevel(out, 0.99);
    informer->ResetLevel();
    EXPECT_EQ(out, kUntouched);
    // Covers the release as well: dropping from level 2 to 0 this way is not announced.
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(WatermarkInformerTest, InformersAreNumberedInTheOrderTheyAreMade) {
    auto first = UnitConfiguration().make(mOwner.get());
    // Refused for having no watermarks, yet it still takes a number, so the third informer is two
    // after the first.
    auto second = WatermarkConfiguration{{}, {}, {}, 0}.make(mOwner.get());
    auto third = UnitConfiguration().make(mOwner.get());
    // The count runs for the whole process, so the first number depends on the tests that ran
    // before; only the differences are fixed.
    EXPECT_GE(first->InstanceNumber(), 1u);
    EXPECT_EQ(second->InstanceNumber(), first->InstanceNumber() + 1);
    EXPECT_EQ(third->InstanceNumber(), first->InstanceNumber() + 2);
}

TEST_F(WatermarkInformerTest, ObserversOfOtherObjectsHearNothing) {
    auto stranger = String::create("another unit");
    WatermarkNotificationRecorder strangerRecorder(stranger.get());
    WatermarkNotificationRecorder ownerRecorder(mOwner.get());
    auto informer = UnitConfiguration().make(mOwner.get());
    // A reset posts even when the level is already 0, so no load value is needed to trigger a
    // notification.
    informer->ResetLevel();
    EXPECT_EQ(ownerRecorder.take().size(), 1u);
    EXPECT_TRUE(strangerRecorder.take().empty());
}
