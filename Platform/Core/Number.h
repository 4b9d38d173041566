#pragma once
// Numbers hold either an integer or a floating-point value and read as any of the widths the
// property lists use.

#include "Platform/Core/Ref.h"

#include <cstdint>

namespace Zelt::Platform {

class Number final : public Object {
public:
    ZELT_DECLARE_TYPE();
    [[nodiscard]] static Ref<Number> fromInt(int64_t value);
    [[nodiscard]] static Ref<Number> fromDouble(double value);
    [[nodiscard]] static Ref<Number> fromFloat(float value);

    bool isFloatingPoint() const noexcept { return mIsFloat; }
    // Integer reads of a floating value truncate toward zero (saturating at the type's limits);
    // the 32-bit read of a wider integer keeps its low 32 bits.
    int32_t int32Value() const noexcept;
    int64_t int64Value() const noexcept;
    float floatValue() const noexcept { return static_cast<float>(doubleValue()); }
    double doubleValue() const noexcept { return mIsFloat ? mDouble : static_cast<double>(mInt); }

    bool isEqual(const Object& other) const noexcept override;
    size_t hash() const noexcept override;

private:
    Number() : Object(staticType()) {}
    ~Number() override = default;
    bool mIsFloat = false;
    int64_t mInt = 0;
    double mDouble = 0.0;
};

class Boolean final : public Object {
public:
    ZELT_DECLARE_TYPE();
    [[nodiscard]] static Ref<Boolean> create(bool value);
    bool value() const noexcept { return mValue; }
    bool isEqual(const Object& other) const noexcept override;
    size_t hash() const noexcept override { return mValue ? 1 : 0; }

private:
    explicit Boolean(bool value) : Object(staticType()), mValue(value) {}
    ~Boolean() override = default;
    bool mValue;
};

} // namespace Zelt::Platform
