/*
 * Fixes the arithmetic of MediaTime, a value counted in units of 1/timescale with flags and an
 * epoch: validity, ordering, adding, subtracting, multiplying, converting, and the trip through
 * seconds and dictionaries. Results are mostly judged by expectIdentical, which compares all four
 * fields, so a result with the right value but a lost rounded flag or epoch fails. The withEpoch
 * and rounded helpers build operands that MediaTimeMake alone does not give. Invalid, infinite and
 * indefinite times run through the tables beside ordinary numbers, because each operation has its
 * own rules for them.
 */
#include "Platform/Core/Dictionary.h"
#include "Platform/Core/Number.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/SampleTimingInfo.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <cmath>
#include <limits>

using namespace Zelt::Platform;

namespace {

// Adds nothing to its base; it gives these tests their suite name.
class MediaTimeTest : public Zelt::Test::BalancedTest {};

// The largest value a time can hold, used to force overflow. Its negative is still representable,
// one above the minimum.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// The flags expected on a result that could not be represented exactly.
constexpr uint32_t kValidRounded = kMediaTimeFlag_Valid | kMediaTimeFlag_HasBeenRounded;

// Works on a copy, so shared constants can be passed in without being changed.
MediaTime withEpoch(MediaTime time, int64_t epoch) {
    time.epoch = epoch;
    return time;
}

// Marks a time as already inexact, to test that operations keep the mark and that comparisons
// ignore it.
MediaTime rounded(MediaTime time) {
    time.flags |= kMediaTimeFlag_HasBeenRounded;
    return time;
}

std::string describe(const MediaTime& t) {
    return std::to_string(t.value) + "/" + std::to_string(t.timescale) + " flags " + std::to_string(t.flags) +
           " epoch " + std::to_string(t.epoch);
}

// Field-by-field identity, which is stricter than MediaTimeCompare (1/30 and 1000/30000 differ).
void expectIdentical(const MediaTime& actual, const MediaTime& expected, const std::string& label) {
    // One combined check instead of four, so a failure prints both times in full beside the case
    // label.
    EXPECT_TRUE(actual.value == expected.value && actual.timescale == expected.timescale &&
                actual.flags == expected.flags && actual.epoch == expected.epoch)
        << label << ": got " << describe(actual) << ", expected " << describe(expected);
}

} // namespace

// Being valid and being numeric are separate questions: infinities and the indefinite time are
// valid but not numeric, so code that is about to use value and timescale has to ask isNumeric.
TEST_F(MediaTimeTest, MakeRejectsTimescalesBelowOneAndNumericMeansValidWithoutSpecialFlags) {
    EXPECT_TRUE(MediaTimeMake(5, 1).isNumeric());
    EXPECT_FALSE(MediaTimeMake(5, 0).isValid());
    EXPECT_FALSE(MediaTimeMake(5, -30).isValid());
    EXPECT_TRUE(MediaTimeZero().isNumeric());
    EXPECT_FALSE(kMediaTimeInvalid.isNumeric());
    EXPECT_TRUE(rounded(MediaTimeMake(1, 2)).isNumeric()) << "the rounded flag plays no part";

    // A valid-flagged numeric time with a timescale of 0 is malformed and counts as invalid.
    const MediaTime malformed{7, 0, kMediaTimeFlag_Valid, 0};
    EXPECT_FALSE(malformed.isValid());
    EXPECT_FALSE(malformed.isNumeric());

    // The special kinds differ from an invalid time in that they pass isValid.
    for (const MediaTime special :
         {kMediaTimePositiveInfinity, kMediaTimeNegativeInfinity, kMediaTimeIndefinite}) {
        EXPECT_TRUE(special.isValid());
        EXPECT_FALSE(special.isNumeric());
    }
    EXPECT_TRUE(kMediaTimePositiveInfinity.isPositiveInfinity());
    EXPECT_TRUE(kMediaTimeNegativeInfinity.isNegativeInfinity());
    EXPECT_TRUE(kMediaTimeIndefinite.isIndefinite());
}

// The full order is invalid, negative infinity, numbers, indefinite, positive infinity. Between
// numbers the epoch is compared before the value, so 100 seconds in epoch 0 comes before 1 second
// in epoch 1.
TEST_F(MediaTimeTest, CompareOrdersKindsThenValuesExactly) {
    struct Case {
        const char* label;
        MediaTime a;
        MediaTime b;
        int32_t expected;
    };
    // Numbers are compared exactly, not through doubles or a rounded common scale. 1001/30000
    // against 1/30 becomes 1001 * 30 = 30030 against 30000, hence 1. For kMax/3 against kMax/2 the
    // products are kMax * 2 and kMax * 3, too large for 64 bits. Two invalid times are equal
    // whatever their other fields hold.
    const Case cases[] = {
        {"two invalid times are equal", kMediaTimeInvalid, MediaTime{9, 3, 0, 4}, 0},
        {"malformed valid time is invalid", MediaTime{7, 0, kMediaTimeFlag_Valid, 0}, kMediaTimeInvalid, 0},
        {"invalid before negative infinity", kMediaTimeInvalid, kMediaTimeNegativeInfinity, -1},
        {"invalid before numbers", kMediaTimeInvalid, MediaTimeMake(-kMax, 1), -1},
        {"negative infinity before numbers", kMediaTimeNegativeInfinity, MediaTimeMake(-kMax, 1), -1},
        {"numbers before indefinite", MediaTimeMake(kMax, 1), kMediaTimeIndefinite, -1},
        {"indefinite before positive infinity", kMediaTimeIndefinite, kMediaTimePositiveInfinity, -1},
        {"positive infinity equals itself", kMediaTimePositiveInfinity, kMediaTimePositiveInfinity, 0},
        {"same value in other timescales", MediaTimeMake(1, 30), MediaTimeMake(1000, 30000), 0},
        {"1001/30000 above 1/30", MediaTimeMake(1001, 30000), MediaTimeMake(1, 30), 1},
        {"negative values", MediaTimeMake(-3, 2), MediaTimeMake(-1, 1), -1},
        {"cross products beyond 64 bits", MediaTimeMake(kMax, 3), MediaTimeMake(kMax, 2), -1},
        {"rounded flag plays no part", rounded(MediaTimeMake(1, 2)), MediaTimeMake(1, 2), 0},
        {"earlier epoch first", withEpoch(MediaTimeMake(100, 1), 0), withEpoch(MediaTimeMake(1, 1), 1), -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MediaTimeCompare(c.a, c.b), c.expected) << c.label;
        // Swapping the operands must flip the sign and leave 0 alone, as sorting requires.
        EXPECT_EQ(MediaTimeCompare(c.b, c.a), -c.expected) << c.label << " (swapped)";
    }
}

// Precedence among special values: invalid beats everything, then indefinite, then the infinities,
// then numbers. Opposite infinities have no meaningful sum and give indefinite, and numbers from
// different epochs give an invalid time.
TEST_F(MediaTimeTest, AddIsExactInACommonTimescaleAndHandlesSpecialValues) {
    struct Case {
        const char* label;
        MediaTime a;
        MediaTime b;
        MediaTime expected;
    };
    // The sum uses the least common multiple of the timescales and is not reduced: 1/30 becomes
    // 1000/30000, plus 1001 gives 2001/30000, while 1/2 + 1/2 stays 2/2. The timescales 2147483647
    // and 2147483646 share no factor, so their multiple does not fit 32 bits; the larger one is
    // used, the other operand rounds to 1 unit, and the sum 2 carries the rounded flag.
    const Case cases[] = {
        {"same timescale", MediaTimeMake(1001, 30000), MediaTimeMake(2002, 30000),
         MediaTimeMake(3003, 30000)},
        {"mixed 1/30 + 1001/30000 in their lcm", MediaTimeMake(1, 30), MediaTimeMake(1001, 30000),
         MediaTimeMake(2001, 30000)},
        {"lcm of coprime timescales", MediaTimeMake(1, 3), MediaTimeMake(1, 2), MediaTimeMake(5, 6)},
        {"negative operand", MediaTimeMake(1, 30), MediaTimeMake(-2, 30), MediaTimeMake(-1, 30)},
        {"lcm beyond 32 bits: larger timescale, rounded", MediaTimeMake(1, 2147483647),
         MediaTimeMake(1, 2147483646), MediaTime{2, 2147483647, kValidRounded, 0}},
        {"rounded operand makes a rounded sum", rounded(MediaTimeMake(1, 2)), MediaTimeMake(1, 2),
         MediaTime{2, 2, kValidRounded, 0}},
        {"overflow becomes infinity", MediaTimeMake(kMax, 1), MediaTimeMake(1, 1),
         MediaTime{0, 0, kValidRounded | kMediaTimeFlag_PositiveInfinity, 0}},
        {"invalid left", kMediaTimeInvalid, MediaTimeMake(1, 1), kMediaTimeInvalid},
        {"invalid right", MediaTimeMake(1, 1), kMediaTimeInvalid, kMediaTimeInvalid},
        {"invalid plus infinity", kMediaTimeInvalid, kMediaTimePositiveInfinity, kMediaTimeInvalid},
        {"infinity plus number", kMediaTimePositiveInfinity, MediaTimeMake(5, 1), kMediaTimePositiveInfinity},
        {"number plus negative infinity", MediaTimeMake(5, 1), kMediaTimeNegativeInfinity,
         kMediaTimeNegativeInfinity},
        {"opposite infinities", kMediaTimePositiveInfinity, kMediaTimeNegativeInfinity, kMediaTimeIndefinite},
        {"indefinite wins over numbers", kMediaTimeIndefinite, MediaTimeMake(5, 1), kMediaTimeIndefinite},
        {"indefinite wins over infinity", kMediaTimePositiveInfinity, kMediaTimeIndefinite,
         kMediaTimeIndefinite},
        {"different epochs", withEpoch(MediaTimeMake(1, 1), 1), MediaTimeMake(1, 1), kMediaTimeInvalid},
        {"same epoch kept", withEpoch(MediaTimeMake(1, 1), 3), withEpoch(MediaTimeMake(1, 1), 3),
         withEpoch(MediaTimeMake(2, 1), 3)},
    };
    // Addition has to be commutative in every field, including which timescale and flags the
    // result gets.
    for (const auto& c : cases) {
        expectIdentical(MediaTimeAdd(c.a, c.b), c.expected, c.label);
        expectIdentical(MediaTimeAdd(c.b, c.a), c.expected, std::string(c.label) + " (swapped)");
    }
}

TEST_F(MediaTimeTest, SubtractAndMultiply) {
    // In the common timescale this is 1000 - 1001 = -1.
    expectIdentical(MediaTimeSubtract(MediaTimeMake(1, 30), MediaTimeMake(1001, 30000)),
                    MediaTimeMake(-1, 30000), "mixed timescales");
    expectIdentical(MediaTimeSubtract(MediaTimeMake(1, 1), kMediaTimePositiveInfinity),
                    kMediaTimeNegativeInfinity, "minus infinity");
    // Behaves like adding the opposite infinity, so the result is indefinite and not zero.
    expectIdentical(MediaTimeSubtract(kMediaTimePositiveInfinity, kMediaTimePositiveInfinity),
                    kMediaTimeIndefinite, "infinity minus itself");
    // The minimum has no positive counterpart in 64 bits: 0 minus it is 2^63, one above kMax. The
    // result must therefore be positive infinity, and plain negation of the operand would
    // overflow.
    expectIdentical(
        MediaTimeSubtract(MediaTimeMake(0, 1), MediaTimeMake(std::numeric_limits<int64_t>::min(), 1)),
        MediaTime{0, 0, kValidRounded | kMediaTimeFlag_PositiveInfinity, 0}, "negating the minimum");

    // Only the value is multiplied; the timescale stays as it was.
    expectIdentical(MediaTimeMultiply(MediaTimeMake(1001, 30000), 3), MediaTimeMake(3003, 30000), "times 3");
    expectIdentical(MediaTimeMultiply(MediaTimeMake(kMax, 1), 2),
                    MediaTime{0, 0, kValidRounded | kMediaTimeFlag_PositiveInfinity, 0}, "overflow");
    // A negative factor flips the sign of an infinity, and a factor of zero makes it indefinite
    // instead of zero.
    expectIdentical(MediaTimeMultiply(kMediaTimePositiveInfinity, -1), kMediaTimeNegativeInfinity, "flipped");
    expectIdentical(MediaTimeMultiply(kMediaTimePositiveInfinity, 0), kMediaTimeIndefinite,
                    "infinity times 0");
    expectIdentical(MediaTimeMultiply(kMediaTimeInvalid, 2), kMediaTimeInvalid, "invalid");
}

// The new value is value * new timescale / old timescale. Halves move away from zero on both
// sides, so -1.5 becomes -2 and 2.5 becomes 3; truncation or rounding to even would fail one of
// these rows.
TEST_F(MediaTimeTest, ConvertScaleRoundsHalfAwayFromZero) {
    struct Case {
        const char* label;
        MediaTime time;
        int32_t timescale;
        MediaTime expected;
    };
    // The rounded flag is set only when something was lost: 4/2 to timescale 1 is exactly 2 and
    // stays unmarked, while 2001 * 30 / 30000 = 2.001 becomes 2 and is marked. A flag already
    // present survives an exact conversion. Infinity ignores the requested timescale, but a number
    // with a target of 0 becomes invalid.
    const Case cases[] = {
        {"-1.5 units to -2", MediaTimeMake(-3, 2), 1, MediaTime{-2, 1, kValidRounded, 0}},
        {"2.5 units to 3", MediaTimeMake(5, 2), 1, MediaTime{3, 1, kValidRounded, 0}},
        {"-0.5 units to -1", MediaTimeMake(-1, 4), 2, MediaTime{-1, 2, kValidRounded, 0}},
        {"0.4 units to 0", MediaTimeMake(2, 10), 2, MediaTime{0, 2, kValidRounded, 0}},
        {"exact stays unrounded", MediaTimeMake(4, 2), 1, MediaTimeMake(2, 1)},
        {"finer timescale", MediaTimeMake(1, 30), 30000, MediaTimeMake(1000, 30000)},
        {"2001/30000 to 1/30 units", MediaTimeMake(2001, 30000), 30, MediaTime{2, 30, kValidRounded, 0}},
        {"3003/30000 to itself", MediaTimeMake(3003, 30000), 30000, MediaTimeMake(3003, 30000)},
        {"epoch kept", withEpoch(MediaTimeMake(3, 2), 5), 4, withEpoch(MediaTimeMake(6, 4), 5)},
        {"rounded flag kept", rounded(MediaTimeMake(4, 2)), 1, MediaTime{2, 1, kValidRounded, 0}},
        {"overflow becomes infinity", MediaTimeMake(kMax, 1), 2,
         MediaTime{0, 0, kValidRounded | kMediaTimeFlag_PositiveInfinity, 0}},
        {"invalid stays invalid", kMediaTimeInvalid, 600, kMediaTimeInvalid},
        {"target timescale 0", MediaTimeMake(1, 1), 0, kMediaTimeInvalid},
        {"infinity unchanged", kMediaTimeNegativeInfinity, 600, kMediaTimeNegativeInfinity},
    };
    for (const auto& c : cases)
        expectIdentical(MediaTimeConvertScale(c.time, c.timescale), c.expected, c.label);
}

// Invalid and indefinite both turn into NaN, so the two cannot be told apart once converted. They
// are tested with isnan because NaN compares unequal even to itself.
TEST_F(MediaTimeTest, SecondsOfEachKind) {
    EXPECT_DOUBLE_EQ(MediaTimeGetSeconds(MediaTimeMake(1001, 30000)), 1001.0 / 30000.0);
    EXPECT_DOUBLE_EQ(MediaTimeGetSeconds(MediaTimeMake(-3, 2)), -1.5);
    EXPECT_EQ(MediaTimeGetSeconds(kMediaTimePositiveInfinity), std::numeric_limits<double>::infinity());
    EXPECT_EQ(MediaTimeGetSeconds(kMediaTimeNegativeInfinity), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(MediaTimeGetSeconds(kMediaTimeInvalid)));
    EXPECT_TRUE(std::isnan(MediaTimeGetSeconds(kMediaTimeIndefinite)));
}

TEST_F(MediaTimeTest, DictionaryFormRoundTripsEveryField) {
    // Chosen to stress different fields: a negative value with an extra flag and an epoch, a
    // special kind, and a value that needs the full 64 bits.
    const MediaTime times[] = {MediaTime{-1001, 30000, kValidRounded, 7}, kMediaTimePositiveInfinity,
                               MediaTimeMake(kMax, 1)};
    for (const auto& time : times) {
        auto dictionary = MediaTimeCopyAsDictionary(time);
        ASSERT_TRUE(dictionary);
        EXPECT_EQ(dictionary->getAs<Number>("value")->int64Value(), time.value);
        EXPECT_EQ(dictionary->getAs<Number>("timescale")->int32Value(), time.timescale);
        EXPECT_EQ(dictionary->getAs<Number>("flags")->int64Value(), time.flags);
        EXPECT_EQ(dictionary->getAs<Number>("epoch")->int64Value(), time.epoch);
        expectIdentical(MediaTimeMakeFromDictionary(dictionary.get()), time, describe(time));
    }

    expectIdentical(MediaTimeMakeFromDictionary(nullptr), kMediaTimeInvalid, "null");
    // The following steps add to one dictionary, so their order matters: each result depends on
    // the keys set so far.
    auto partial = MutableDictionary::create();
    partial->set("value", Number::fromInt(3));
    partial->set("timescale", Number::fromInt(2));
    expectIdentical(MediaTimeMakeFromDictionary(partial.get()), kMediaTimeInvalid, "no flags");
    // With flags in place the time becomes readable. A missing epoch is tolerated, whereas missing
    // flags made the whole time invalid.
    partial->set("flags", Number::fromInt(kMediaTimeFlag_Valid));
    expectIdentical(MediaTimeMakeFromDictionary(partial.get()), MediaTimeMake(3, 2), "epoch defaults to 0");
    // Replaces the earlier 2. The reader returns the plain invalid time here instead of passing on
    // a valid flag with a timescale of 0.
    partial->set("timescale", Number::fromInt(0));
    expectIdentical(MediaTimeMakeFromDictionary(partial.get()), kMediaTimeInvalid, "malformed timescale");
}

// Each member is checked on its own, since one valid time left in the constant could pass for real
// timing.
TEST_F(MediaTimeTest, InvalidTimingInfoHasThreeInvalidTimes) {
    EXPECT_FALSE(kSampleTimingInfoInvalid.duration.isValid());
    EXPECT_FALSE(kSampleTimingInfoInvalid.presentationTimeStamp.isValid());
    EXPECT_FALSE(kSampleTimingInfoInvalid.decodeTimeStamp.isValid());
}
