/*
 * Turns "SS", "MM:SS" or "HH:MM:SS" into seconds, with an empty result for text that does not fit.
 * The text is split at the colons, and each field must pass a strict decimal check before it is
 * added.
 */
#include "Tools/tessel/Commands/RenderCommand.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace Zelt::Tessel {

namespace {

// A plain decimal number of 0 or more; none for anything else ("1e3", "-2", "1.", "").
std::optional<double> parseDecimal(const std::string& text) {
    // Also rejects the empty field in "1::2".
    if (text.empty() || text.front() == '.' || text.back() == '.') return std::nullopt;
    bool point = false;
    for (const char c : text) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
    }
    return std::strtod(text.c_str(), nullptr);
}

} // namespace

std::optional<double> parseDuration(const std::string& text) {
    std::vector<std::string> fields;
    std::istringstream in(text);
    for (std::string field; std::getline(in, field, ':');)
        fields.push_back(field);
    // getline yields no empty field after a final colon, so "1:" would otherwise pass as "1".
    if (!text.empty() && text.back() == ':') return std::nullopt;
    if (fields.empty() || fields.size() > 3) return std::nullopt;
    double seconds = 0.0;
    for (size_t index = 0; index < fields.size(); ++index) {
        const auto value = parseDecimal(fields[index]);
        if (!value) return std::nullopt;
        const bool last = index + 1 == fields.size();
        // Hours and minutes are whole; minutes and seconds after a colon stay below 60.
        if (!last && *value != std::floor(*value)) return std::nullopt;
        // The first field has no upper limit: "90:00" is 5400 seconds.
        if (index > 0 && *value >= 60.0) return std::nullopt;
        // "1:02:03.5" runs through 1, 62 and 3723.5.
        seconds = seconds * 60.0 + *value;
    }
    // Zero is no duration, and a very long row of digits can overflow to infinity.
    if (!(seconds > 0.0) || !std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

} // namespace Zelt::Tessel
