#pragma once
// Fatal assertions: a broken invariant the process cannot continue from is reported on standard
// error (expression, operation, source file, line) and the process aborts.

namespace Zelt::Utility {

[[noreturn]] void FatalAssertionFailure(const char* expression, const char* operation, const char* sourceFile,
                                        int line) noexcept;

} // namespace Zelt::Utility

// `operation` and `sourceFile` are the names the report shows (the source without its extension).
#define ZELT_FATAL_ASSERT(condition, operation, sourceFile)                                                  \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::Zelt::Utility::FatalAssertionFailure(#condition, (operation), (sourceFile), __LINE__);         \
    } while (0)
