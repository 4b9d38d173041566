/*
 * Keeps a value as either an int64_t or a double and converts it on reading. Equality and hash
 * work across the two forms, so an integer 3 and a floating 3.0 are equal and hash alike.
 */
#include "Platform/Core/Number.h"

#include <cmath>
#include <functional>
#include <limits>

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(Number, "Number")
ZELT_DEFINE_TYPE(Boolean, "Boolean")

Ref<Number> Number::fromInt(int64_t value) {
    auto* number = new Number();
    number->mInt = value;
    return Ref<Number>::adopt(number);
}

Ref<Number> Number::fromDouble(double value) {
    auto* number = new Number();
    number->mIsFloat = true;
    number->mDouble = value;
    return Ref<Number>::adopt(number);
}

Ref<Number> Number::fromFloat(float value) { return fromDouble(static_cast<double>(value)); }

namespace {
template <class I>
I saturate(double value) noexcept {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    // The int64_t maximum rounds up to 2^63 as a double, so >= also catches that value, whose cast
    // would be undefined. 3e9 read as int32_t gives 2147483647.
    if (value >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    return static_cast<I>(value);
}
} // namespace

int32_t Number::int32Value() const noexcept {
    if (mIsFloat) return saturate<int32_t>(mDouble);
    // 4294967301, which is 2^32 + 5, reads as 5.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(mInt)));
}

int64_t Number::int64Value() const noexcept { return mIsFloat ? saturate<int64_t>(mDouble) : mInt; }

bool Number::isEqual(const Object& other) const noexcept {
    if (this == &other) return true;
    const auto* number = cast<Number>(&other);
    if (!number) return false;
    // Compared as integers because doubles cannot tell 2^53 from 2^53 + 1.
    if (!mIsFloat && !number->mIsFloat) return mInt == number->mInt;
    return doubleValue() == number->doubleValue();
}

size_t Number::hash() const noexcept {
    // Hashing goes through double to agree with isEqual() across both forms. The 9.0e18 bound
    // keeps the cast within int64_t, whose limit is about 9.22e18.
    const double value = doubleValue();
    if (value == std::floor(value) && std::fabs(value) < 9.0e18) return std::hash<int64_t>{}(static_cast<int64_t>(value));
    return std::hash<double>{}(value);
}

Ref<Boolean> Boolean::create(bool value) { return Ref<Boolean>::adopt(new Boolean(value)); }

bool Boolean::isEqual(const Object& other) const noexcept {
    const auto* boolean = cast<Boolean>(&other);
    return boolean && boolean->mValue == mValue;
}

} // namespace Zelt::Platform
