#pragma once
// Bounds what a GLSL source grows to when its macros are expanded. A few #define lines that each
// use the one before several times expand to gigabytes in the GL driver's preprocessor, which
// has no bound of its own; so before a source goes to the driver, a preprocessor pass of our own
// expands it the way a C-style preprocessor does (#define and #undef, object- and function-like
// macros with ## pasting, #if, #ifdef, #ifndef, #elif, #else, #endif with defined() and integer
// arithmetic) and counts the bytes of the result without keeping them, stopping as soon as the
// count, or the work spent on it, passes the bound. The driver still gets the source as written.

#include <cstddef>
#include <string>
#include <string_view>

namespace Zelt::Platform {

// Whether `source` expands to at most `limit` bytes (tokens and one separator each). False, with
// `error` set to a sentence naming the limit, when it does not, when expanding it would take
// more than four times that much work, or when macro arguments nest deeper than 256 levels.
bool checkGlslMacroExpansion(std::string_view source, size_t limit, std::string* error);

// The bytes that `source` expands to, or more than `limit` when it goes beyond it (for tests).
size_t measureGlslMacroExpansion(std::string_view source, size_t limit);

} // namespace Zelt::Platform
