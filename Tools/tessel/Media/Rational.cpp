/*
 * Parses fractions, counts and sizes from text and gives an empty result, not an exception, for
 * text it refuses. parseWhole does the strict integer reading for the other parsers, which add
 * their own ranges. Fractions and decimals are brought to lowest terms before they are returned.
 */
#include "Tools/tessel/Media/Rational.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace Zelt::Tessel {

namespace {

constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();

std::optional<int64_t> parseWhole(std::string_view text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "30fps" and an empty text fail. A minus sign passes here,
    // which is why callers check the lower bound.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Rational reduced(int64_t numerator, int64_t denominator) {
    const int64_t divisor = std::gcd(numerator, denominator);
    return divisor > 1 ? Rational{numerator / divisor, denominator / divisor}
                       : Rational{numerator, denominator};
}

} // namespace

std::optional<Rational> parseRational(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (const size_t slash = text.find('/'); slash != std::string_view::npos) {
        const auto numerator = parseWhole(text.substr(0, slash));
        const auto denominator = parseWhole(text.substr(slash + 1));
        if (!numerator || !denominator || *numerator <= 0 || *denominator <= 0) return std::nullopt;
        if (*numerator > kLimit || *denominator > kLimit) return std::nullopt;
        return reduced(*numerator, *denominator);
    }
    if (text.find('.') == std::string_view::npos) {
        const auto whole = parseWhole(text);
        if (!whole || *whole <= 0 || *whole > kLimit) return std::nullopt;
        return Rational{*whole, 1};
    }
    // A decimal: at most three places are kept, and the NTSC family snaps to n*1000/1001.
    const std::string copy(text);
    // strtod needs a terminated string, which a view does not promise; hence the copy.
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // The upper bound keeps the numerators formed below within 32 bits: 1000000 gives at most
    // 1001000000.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value) || value <= 0.0 || value > 1.0e6)
        return std::nullopt;
    // For 29.97 this is 29.99997 rounded to 30, and 30000/1001 lies within 0.0015 of the input, so
    // the exact fraction is returned.
    const double ntsc = std::round(value * 1.001);
    // The first test keeps near-whole values out: 1.0 would otherwise pass the second one and turn
    // into 1000/1001.
    if (std::fabs(value - std::round(value)) > 0.001 && std::fabs(ntsc * 1000.0 / 1001.0 - value) < 0.0015)
        return reduced(static_cast<int64_t>(ntsc) * 1000, 1001);
    // 12.5 becomes 12500/1000 and then 25/2. A value under 0.0005 rounds to 0 and is refused.
    const auto thousandths = static_cast<int64_t>(std::llround(value * 1000.0));
    if (thousandths <= 0) return std::nullopt;
    return reduced(thousandths, 1000);
}

std::string formatRational(const Rational& value) {
    if (value.denominator == 1) return std::to_string(value.numerator);
    return std::to_string(value.numerator) + "/" + std::to_string(value.denominator);
}

std::optional<int64_t> parseCount(std::string_view text) {
    const auto value = parseWhole(text);
    if (!value || *value < 1 || *value > kLimit) return std::nullopt;
    return value;
}

std::optional<std::pair<int32_t, int32_t>> parseSize(std::string_view text) {
    // Splits at the first 'x'; in "640x360x2" the height text is "360x2", which parseCount
    // refuses.
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto width = parseCount(text.substr(0, x));
    const auto height = parseCount(text.substr(x + 1));
    if (!width || !height) return std::nullopt;
    return std::pair{static_cast<int32_t>(*width), static_cast<int32_t>(*height)};
}

} // namespace Zelt::Tessel
