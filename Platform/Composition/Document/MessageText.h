#pragma once
// Text of a document (or of a library's message about it) quoted in a load error: a long one is
// cut, with its length, so that a hostile document cannot flood the error output.

#include <cstddef>
#include <string>
#include <string_view>

namespace Zelt::Platform {

inline std::string cutForMessage(std::string_view text, size_t maximum = 200) {
    if (text.size() <= maximum) return std::string(text);
    return std::string(text.substr(0, maximum)) + "... (cut, " + std::to_string(text.size()) + " characters)";
}

} // namespace Zelt::Platform
