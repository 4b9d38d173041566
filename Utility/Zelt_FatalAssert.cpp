/*
 * Writes the failure report as one line and ends the process; null texts are replaced by empty
 * ones before they reach %s.
 */
#include "Utility/Zelt_FatalAssert.h"

#include "Utility/Zelt_Debug.h"

#include <cstdio>
#include <cstdlib>

namespace Zelt::Utility {

void FatalAssertionFailure(const char* expression, const char* operation, const char* sourceFile,
                           int line) noexcept {
    std::fprintf(stderr, "%s %s:%d:%s Assertion failed: %s\n", DebugTimestamp().data(),
                 sourceFile ? sourceFile : "", line, operation ? operation : "",
                 expression ? expression : "");
    // abort need not flush open streams.
    std::fflush(stderr);
    std::abort();
}

} // namespace Zelt::Utility
