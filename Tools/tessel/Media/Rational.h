#pragma once
// Frame rates and aspect ratios as exact fractions, parsed from the forms people type.

#include "Hosts/Common/Rational.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Zelt::Tessel {

using Hosts::Rational;

// "30", "30000/1001" or a decimal such as "29.97" (the NTSC rates 23.976, 29.97 and 59.94 become
// their exact n*1000/1001 forms). None for other text, or for a value that is not above 0 or whose
// parts do not fit 32 bits.
std::optional<Rational> parseRational(std::string_view text);
// "30000/1001", or "30" for a whole number.
std::string formatRational(const Rational& value);
// A whole number of 1 or more that fits 32 bits; none otherwise.
std::optional<int64_t> parseCount(std::string_view text);
// "WxH" with both sides 1 or more; none otherwise.
std::optional<std::pair<int32_t, int32_t>> parseSize(std::string_view text);

} // namespace Zelt::Tessel
