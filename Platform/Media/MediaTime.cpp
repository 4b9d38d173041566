/*
 * Does exact arithmetic, ordering and conversion on rational times, settling the special values
 * before it touches any number. Operations sort their operands with kindOf, and only the numeric
 * kind goes on to the arithmetic. That arithmetic runs in 128-bit integers, so products of a
 * 64-bit value and a timescale cannot overflow. Computed values return through numericResult, the
 * one place where a result too large for 64 bits turns into an infinity. Addition and subtraction
 * share combine, which hands plain numbers to sumOfNumbers.
 */
#include "Platform/Media/MediaTime.h"

#include "Platform/Core/Dictionary.h"
#include "Platform/Core/Number.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace Zelt::Platform {
namespace {

using Wide = __int128;

constexpr Wide kInt64Min = std::numeric_limits<int64_t>::min();
constexpr Wide kInt64Max = std::numeric_limits<int64_t>::max();

bool fitsInt64(Wide value) noexcept {
    return value >= kInt64Min && value <= kInt64Max;
}

// The order of the kinds of time; numeric times are ordered further by value.
enum class Kind { Invalid = 0, NegativeInfinity = 1, Numeric = 2, Indefinite = 3, PositiveInfinity = 4 };

// The validity test comes first, so Kind::Numeric guarantees a timescale above 0 and callers may
// divide by it. Should several special flags be set together, indefinite wins over positive
// infinity, and that over negative infinity.
Kind kindOf(const MediaTime& time) noexcept {
    if (!time.isValid()) return Kind::Invalid;
    if (time.flags & kMediaTimeFlag_Indefinite) return Kind::Indefinite;
    if (time.flags & kMediaTimeFlag_PositiveInfinity) return Kind::PositiveInfinity;
    if (time.flags & kMediaTimeFlag_NegativeInfinity) return Kind::NegativeInfinity;
    return Kind::Numeric;
}

// numerator / denominator (denominator > 0) rounded half away from zero.
Wide divideRounded(Wide numerator, Wide denominator, bool* inexact) noexcept {
    // Integer division truncates towards zero and the remainder takes the numerator's sign: -3 / 2
    // gives -1 with remainder -1, and since 2 × 1 >= 2 the result moves on to -2. The direction
    // comes from the numerator because the quotient may be 0 and carry no sign, as for -1 / 2,
    // which becomes -1.
    Wide quotient = numerator / denominator;
    const Wide remainder = numerator % denominator;
    if (remainder != 0) {
        *inexact = true;
        const Wide magnitude = remainder < 0 ? -remainder : remainder;
        if (2 * magnitude >= denominator) quotient += numerator < 0 ? -1 : 1;
    }
    return quotient;
}

MediaTime infinityOfSign(Wide sign, uint32_t extraFlags) noexcept {
    MediaTime result = sign < 0 ? kMediaTimeNegativeInfinity : kMediaTimePositiveInfinity;
    result.flags |= extraFlags;
    return result;
}

MediaTime numericResult(Wide value, int32_t timescale, uint32_t roundedFlag, int64_t epoch) noexcept {
    // The range check must precede the narrowing cast. An overflowing result also loses its
    // timescale and epoch, because the infinity constants hold 0 in both.
    if (!fitsInt64(value)) return infinityOfSign(value, kMediaTimeFlag_HasBeenRounded);
    return MediaTime{static_cast<int64_t>(value), timescale, kMediaTimeFlag_Valid | roundedFlag, epoch};
}

// av/ats + bv/bts for positive timescales. |av|, |bv| <= 2^63, so every product below fits in 128
// bits: the cross sum is below 2^96, and times a 31-bit timescale below 2^127.
MediaTime sumOfNumbers(Wide av, int32_t ats, Wide bv, int32_t bts, uint32_t roundedFlag,
                       int64_t epoch) noexcept {
    const int64_t divisor = std::gcd(static_cast<int64_t>(ats), static_cast<int64_t>(bts));
    // Dividing by the common divisor first keeps the multiple small. For 1/24 + 1/30 the divisor
    // is 6 and the multiple 120, so the sum below is 5 + 4 = 9, exactly 9/120.
    const int64_t lcm = static_cast<int64_t>(ats) / divisor * bts;
    if (lcm <= std::numeric_limits<int32_t>::max()) {
        const Wide sum = av * (lcm / ats) + bv * (lcm / bts);
        // An exact sum too large for 64 bits falls through: the larger operand timescale may be
        // coarser than the common multiple, so the same time can still fit there after rounding.
        if (fitsInt64(sum)) return numericResult(sum, static_cast<int32_t>(lcm), roundedFlag, epoch);
    }
    // Example: 1/2147483647 + 1/2 has a common multiple beyond 32 bits. With target 2147483647 the
    // exact value is 2147483649 / 2 = 1073741824.5 units, which becomes 1073741825 and is flagged
    // as rounded.
    const int32_t target = ats > bts ? ats : bts;
    const Wide numerator = av * bts + bv * ats;
    const Wide denominator = static_cast<Wide>(ats) * bts;
    bool inexact = false;
    const Wide value = divideRounded(numerator * target, denominator, &inexact);
    return numericResult(value, target, roundedFlag | (inexact ? kMediaTimeFlag_HasBeenRounded : 0u), epoch);
}

// a + sign × b.
MediaTime combine(const MediaTime& a, const MediaTime& b, int sign) noexcept {
    const Kind ka = kindOf(a);
    Kind kb = kindOf(b);
    // Flipping an infinite b here lets the rest treat both operations as addition: infinity minus
    // the same infinity meets the opposite-signs case and gives indefinite.
    if (sign < 0 && kb == Kind::PositiveInfinity)
        kb = Kind::NegativeInfinity;
    else if (sign < 0 && kb == Kind::NegativeInfinity)
        kb = Kind::PositiveInfinity;

    // The order of these tests sets the precedence: invalid over indefinite, and indefinite over
    // the infinities.
    if (ka == Kind::Invalid || kb == Kind::Invalid) return kMediaTimeInvalid;
    if (ka == Kind::Indefinite || kb == Kind::Indefinite) return kMediaTimeIndefinite;
    const bool positive = ka == Kind::PositiveInfinity || kb == Kind::PositiveInfinity;
    const bool negative = ka == Kind::NegativeInfinity || kb == Kind::NegativeInfinity;
    if (positive && negative) return kMediaTimeIndefinite;
    if (positive) return kMediaTimePositiveInfinity;
    if (negative) return kMediaTimeNegativeInfinity;

    // Only numeric operands get this far, so differing epochs of special values have no effect.
    if (a.epoch != b.epoch) return kMediaTimeInvalid;
    const uint32_t rounded = (a.flags | b.flags) & kMediaTimeFlag_HasBeenRounded;
    // b is widened before the sign is applied, because the negation of the lowest 64-bit value
    // does not fit in 64 bits.
    return sumOfNumbers(a.value, a.timescale, static_cast<Wide>(b.value) * sign, b.timescale, rounded,
                        a.epoch);
}

} // namespace

int32_t MediaTimeCompare(const MediaTime& a, const MediaTime& b) noexcept {
    const Kind ka = kindOf(a);
    const Kind kb = kindOf(b);
    // The numeric values of Kind are the ordering, so reordering the enumerators would change
    // every comparison between different kinds.
    if (ka != kb) return ka < kb ? -1 : 1;
    if (ka != Kind::Numeric) return 0;
    if (a.epoch != b.epoch) return a.epoch < b.epoch ? -1 : 1;
    // Both timescales are positive here, so cross-multiplying preserves the order without
    // dividing: 1/30 against 1001/30000 compares 30000 with 30030 and gives -1.
    const Wide left = static_cast<Wide>(a.value) * b.timescale;
    const Wide right = static_cast<Wide>(b.value) * a.timescale;
    return left < right ? -1 : (left > right ? 1 : 0);
}

MediaTime MediaTimeAdd(const MediaTime& a, const MediaTime& b) noexcept {
    return combine(a, b, 1);
}

MediaTime MediaTimeSubtract(const MediaTime& a, const MediaTime& b) noexcept {
    return combine(a, b, -1);
}

MediaTime MediaTimeMultiply(const MediaTime& time, int64_t multiplier) noexcept {
    switch (kindOf(time)) {
    case Kind::Invalid:
        return kMediaTimeInvalid;
    case Kind::Indefinite:
        return kMediaTimeIndefinite;
    case Kind::PositiveInfinity:
    case Kind::NegativeInfinity: {
        if (multiplier == 0) return kMediaTimeIndefinite;
        // Equal signs give a positive result: negative infinity times -2 compares false with
        // false, which is true.
        const bool positive = (kindOf(time) == Kind::PositiveInfinity) == (multiplier > 0);
        return positive ? kMediaTimePositiveInfinity : kMediaTimeNegativeInfinity;
    }
    case Kind::Numeric:
        break;
    }
    const Wide product = static_cast<Wide>(time.value) * multiplier;
    // An integer multiple is never inexact, so only a rounding flag already on the operand is
    // carried over.
    return numericResult(product, time.timescale, time.flags & kMediaTimeFlag_HasBeenRounded, time.epoch);
}

MediaTime MediaTimeConvertScale(const MediaTime& time, int32_t newTimescale) noexcept {
    const Kind kind = kindOf(time);
    // The target is checked before the special values are passed through, so even an infinity
    // becomes invalid for a target of 0.
    if (kind == Kind::Invalid || newTimescale <= 0) return kMediaTimeInvalid;
    if (kind != Kind::Numeric || time.timescale == newTimescale) return time;
    bool inexact = false;
    // Example: 1/3 to timescale 2 is 2 / 3, quotient 0 with remainder 2; since 4 >= 3 it becomes
    // 1/2, flagged as rounded.
    const Wide value = divideRounded(static_cast<Wide>(time.value) * newTimescale, time.timescale, &inexact);
    const uint32_t rounded =
        (time.flags & kMediaTimeFlag_HasBeenRounded) | (inexact ? kMediaTimeFlag_HasBeenRounded : 0u);
    return numericResult(value, newTimescale, rounded, time.epoch);
}

double MediaTimeGetSeconds(const MediaTime& time) noexcept {
    switch (kindOf(time)) {
    case Kind::Numeric:
        // Values beyond 2^53 may lose their low digits in the conversion to double, so exact
        // comparisons belong in MediaTimeCompare.
        return static_cast<double>(time.value) / static_cast<double>(time.timescale);
    case Kind::PositiveInfinity:
        return std::numeric_limits<double>::infinity();
    case Kind::NegativeInfinity:
        return -std::numeric_limits<double>::infinity();
    case Kind::Invalid:
    case Kind::Indefinite:
        break;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// The raw fields are stored without a validity check, so special and invalid times are written
// too.
Ref<Dictionary> MediaTimeCopyAsDictionary(const MediaTime& time) {
    auto dictionary = MutableDictionary::create();
    dictionary->set("value", Number::fromInt(time.value));
    dictionary->set("timescale", Number::fromInt(time.timescale));
    dictionary->set("flags", Number::fromInt(time.flags));
    dictionary->set("epoch", Number::fromInt(time.epoch));
    return dictionary;
}

MediaTime MediaTimeMakeFromDictionary(const Dictionary* dictionary) noexcept {
    if (!dictionary) return kMediaTimeInvalid;
    const auto* value = dictionary->getAs<Number>("value");
    const auto* timescale = dictionary->getAs<Number>("timescale");
    const auto* flags = dictionary->getAs<Number>("flags");
    if (!value || !timescale || !flags) return kMediaTimeInvalid;
    const auto* epoch = dictionary->getAs<Number>("epoch");
    const MediaTime time{value->int64Value(), timescale->int32Value(),
                         static_cast<uint32_t>(flags->int64Value()), epoch ? epoch->int64Value() : 0};
    // Entries that form no valid time, such as a numeric one with timescale 0, collapse to the one
    // invalid constant instead of keeping their stray fields.
    return time.isValid() ? time : kMediaTimeInvalid;
}

} // namespace Zelt::Platform
