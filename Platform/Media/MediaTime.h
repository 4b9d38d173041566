#pragma once
// Rational media time: value / timescale seconds, with flags for validity, rounding and the
// special values. The layout (24 bytes: value, timescale, flags, epoch) crosses the property ABI
// unchanged, so it is fixed.
//
// Rules that every operation here follows:
// - A time is valid when its valid flag is set and, for a numeric time, its timescale is above 0;
//   a valid-flagged numeric time with a timescale of 0 or less is treated as invalid, so no
//   operation ever divides by it.
// - Ordering (MediaTimeCompare): invalid < negative infinity < numeric times < indefinite <
//   positive infinity. Two invalid times are equal; each special value equals itself. Numeric
//   times order by epoch first, then exactly by value / timescale (128-bit cross products), so
//   1/30 equals 1000/30000.
// - Results that are not exact carry the has-been-rounded flag, and so does every result computed
//   from a rounded operand.

#include "Platform/Core/Dictionary.h"
#include "Platform/Core/Ref.h"

#include <cstddef>
#include <cstdint>

namespace Zelt::Platform {

inline constexpr uint32_t kMediaTimeFlag_Valid = 0x1;
inline constexpr uint32_t kMediaTimeFlag_HasBeenRounded = 0x2;
inline constexpr uint32_t kMediaTimeFlag_PositiveInfinity = 0x4;
inline constexpr uint32_t kMediaTimeFlag_NegativeInfinity = 0x8;
inline constexpr uint32_t kMediaTimeFlag_Indefinite = 0x10;
// The flags that decide whether a time is numeric: valid plus the three special values.
inline constexpr uint32_t kMediaTimeFlag_NumericMask = 0x1D;

struct MediaTime {
    int64_t value;
    int32_t timescale;
    uint32_t flags;
    int64_t epoch;

    constexpr bool isValid() const noexcept {
        return (flags & kMediaTimeFlag_Valid) != 0 && (!isNumericFlags() || timescale > 0);
    }
    // Valid and none of the special values (flags & 0x1D == 0x1); the timescale must be above 0.
    constexpr bool isNumeric() const noexcept { return isNumericFlags() && timescale > 0; }
    constexpr bool isPositiveInfinity() const noexcept { return isSpecial(kMediaTimeFlag_PositiveInfinity); }
    constexpr bool isNegativeInfinity() const noexcept { return isSpecial(kMediaTimeFlag_NegativeInfinity); }
    constexpr bool isIndefinite() const noexcept { return isSpecial(kMediaTimeFlag_Indefinite); }
    constexpr bool hasBeenRounded() const noexcept { return (flags & kMediaTimeFlag_HasBeenRounded) != 0; }

private:
    constexpr bool isNumericFlags() const noexcept {
        return (flags & kMediaTimeFlag_NumericMask) == kMediaTimeFlag_Valid;
    }
    constexpr bool isSpecial(uint32_t flag) const noexcept {
        return (flags & kMediaTimeFlag_Valid) != 0 && (flags & flag) != 0;
    }
};

static_assert(sizeof(MediaTime) == 24);
static_assert(offsetof(MediaTime, value) == 0);
static_assert(offsetof(MediaTime, timescale) == 8);
static_assert(offsetof(MediaTime, flags) == 12);
static_assert(offsetof(MediaTime, epoch) == 16);

inline constexpr MediaTime kMediaTimeInvalid{0, 0, 0, 0};
inline constexpr MediaTime kMediaTimePositiveInfinity{
    0, 0, kMediaTimeFlag_Valid | kMediaTimeFlag_PositiveInfinity, 0};
inline constexpr MediaTime kMediaTimeNegativeInfinity{
    0, 0, kMediaTimeFlag_Valid | kMediaTimeFlag_NegativeInfinity, 0};
inline constexpr MediaTime kMediaTimeIndefinite{0, 0, kMediaTimeFlag_Valid | kMediaTimeFlag_Indefinite, 0};

// 0/1, valid.
constexpr MediaTime MediaTimeZero() noexcept {
    return MediaTime{0, 1, kMediaTimeFlag_Valid, 0};
}
// value / timescale, valid, epoch 0; the invalid time when the timescale is 0 or less.
constexpr MediaTime MediaTimeMake(int64_t value, int32_t timescale) noexcept {
    return timescale > 0 ? MediaTime{value, timescale, kMediaTimeFlag_Valid, 0} : kMediaTimeInvalid;
}
constexpr bool MediaTimeIsNumeric(const MediaTime& time) noexcept {
    return time.isNumeric();
}

// -1, 0 or 1 by the ordering above.
int32_t MediaTimeCompare(const MediaTime& a, const MediaTime& b) noexcept;

// a + b. Invalid in gives invalid out; times of different epochs give invalid. Indefinite wins
// over everything valid; positive plus negative infinity is indefinite; an infinity plus a number
// is that infinity. Numeric sums are exact in the common timescale (the same timescale, else the
// least common multiple when it fits in 32 bits); otherwise the sum is rounded half away from
// zero to the larger of the two timescales and flagged as rounded. A sum beyond 64 bits becomes
// the infinity of its sign, flagged as rounded.
MediaTime MediaTimeAdd(const MediaTime& a, const MediaTime& b) noexcept;

// a - b, by the rules of MediaTimeAdd with b negated (an infinity becomes the opposite one).
MediaTime MediaTimeSubtract(const MediaTime& a, const MediaTime& b) noexcept;

// time × multiplier, exact in the time's own timescale; beyond 64 bits the infinity of the sign.
// Special values keep their kind (an infinity times a negative number flips, times 0 is
// indefinite).
MediaTime MediaTimeMultiply(const MediaTime& time, int64_t multiplier) noexcept;

// The same time expressed in another timescale, rounded half away from zero (-1.5 units becomes
// -2, 2.5 becomes 3) and flagged as rounded when inexact. Non-numeric times come back unchanged;
// a target timescale of 0 or less gives invalid; a result beyond 64 bits the infinity of its sign.
MediaTime MediaTimeConvertScale(const MediaTime& time, int32_t newTimescale) noexcept;

// Seconds as a double: value / timescale for numeric times, ±infinity for the infinities, NaN for
// invalid and indefinite.
double MediaTimeGetSeconds(const MediaTime& time) noexcept;

// Dictionary form with the keys "value", "timescale", "flags" and "epoch" (integer Numbers).
[[nodiscard]] Ref<Dictionary> MediaTimeCopyAsDictionary(const MediaTime& time);
// Reads the dictionary form; a null dictionary or one without numeric "value", "timescale" and
// "flags" gives invalid ("epoch" defaults to 0).
MediaTime MediaTimeMakeFromDictionary(const Dictionary* dictionary) noexcept;

} // namespace Zelt::Platform
