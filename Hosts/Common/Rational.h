#pragma once
// An exact fraction: a frame rate or an aspect ratio.

#include <cstdint>

namespace Zelt::Hosts {

struct Rational {
    int64_t numerator = 0;
    int64_t denominator = 1;

    double toDouble() const noexcept {
        return denominator ? static_cast<double>(numerator) / static_cast<double>(denominator) : 0.0;
    }
    friend bool operator==(const Rational&, const Rational&) = default;
};

} // namespace Zelt::Hosts
