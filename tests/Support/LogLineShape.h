#pragma once
// Checks the front of a module log line, "<timestamp> <file>:<line>:", without std::regex (whose
// headers trip a false maybe-uninitialized warning of g++ 12 in the sanitizer builds).

#include <cctype>
#include <string>
#include <string_view>

namespace Zelt::Test {

// Whether `prefix` is the part of a log line before the operation name: an asctime-style
// timestamp ("Wed Jun  3 09:04:05 2026"), a space, `sourceFile`, ':', a line number and ':'.
inline bool IsLogLinePrefix(std::string_view prefix, std::string_view sourceFile) {
    static constexpr std::string_view kTimestampShape = "Aaa Aaa _9 99:99:99 9999 ";
    if (prefix.size() < kTimestampShape.size() + sourceFile.size() + 3) return false;
    for (size_t i = 0; i < kTimestampShape.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(prefix[i]);
        const char shape = kTimestampShape[i];
        const bool fits = shape == 'A'   ? std::isupper(c) != 0
                          : shape == 'a' ? std::islower(c) != 0
                          : shape == '9' ? std::isdigit(c) != 0
                          : shape == '_' ? c == ' ' || std::isdigit(c) != 0
                                         : c == static_cast<unsigned char>(shape);
        if (!fits) return false;
    }
    std::string_view rest = prefix.substr(kTimestampShape.size());
    if (!rest.starts_with(sourceFile) || rest[sourceFile.size()] != ':' || !rest.ends_with(':')) return false;
    const std::string_view line = rest.substr(sourceFile.size() + 1, rest.size() - sourceFile.size() - 2);
    return !line.empty() && line.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace Zelt::Test
