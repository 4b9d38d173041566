#pragma once
// Diagnostics: debug levels read once per process from the framework's preferences domain, the
// gate that decides whether module K may print at level N, and the two print paths (the module
// log statement with its fixed line layout, and the plain DebugPrint).

#include "Platform/Core/Dictionary.h"
#include "Utility/Zelt_DebugModules.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace Zelt::Utility {

// The read-only snapshot of the debug preferences. The process-wide one is loaded on first use
// and kept (never released) until the process ends.
struct DebugPreferences {
    // Every key and value of the domain; null when the domain is missing or empty.
    Platform::Ref<Platform::Dictionary> values;
    // "Debug" read as a boolean preference; false when absent or unusable.
    bool debugEnabled = false;

    // A snapshot over the given values (null: absent).
    static DebugPreferences fromValues(Platform::Ref<Platform::Dictionary> values);
    // Reads the domain from the preferences store.
    static DebugPreferences load(std::string_view domain);
};

// The process snapshot of ZELT_PREFERENCES_DOMAIN, loaded exactly once whichever thread asks first.
const DebugPreferences& ProcessDebugPreferences();

// A number under `key`, converted to signed 32 bits. False (value untouched) when the dictionary
// or key is absent or the value is not a number.
bool DictionaryGetSInt32(const Platform::Dictionary* dictionary, std::string_view key,
                         int32_t& value) noexcept;
// A boolean, or a number read as true when its signed 32-bit value is nonzero. False (value
// untouched) when the dictionary or key is absent or the value has another type.
bool DictionaryGetBoolean(const Platform::Dictionary* dictionary, std::string_view key, bool& value) noexcept;

// The gate over a given snapshot: a module level L admits level N when L != 0 and L >= N, or L is -1.
bool DebugLevelAdmits(const DebugPreferences& preferences, std::string_view moduleKey,
                      int64_t level) noexcept;
// The boolean preference `key` of a given snapshot, without the global switch.
bool DebugPreferenceBoolean(const DebugPreferences& preferences, std::string_view key, bool* found) noexcept;

// The same two questions asked of the process snapshot.
bool IsDebugLevelEnabled(const char* moduleKey, int64_t level);
bool GetDebugPreferenceBoolean(const char* key, bool* found = nullptr);

// Formats straight onto `stream` when the gate passes; no prefix and no newline added.
void DebugPrint(FILE* stream, const char* moduleKey, int64_t level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// asctime's layout ("Wed Jun  3 09:04:05 2026") without the newline, in C-locale names.
using DebugTimestampText = std::array<char, 32>;
DebugTimestampText DebugTimestamp() noexcept;
DebugTimestampText FormatDebugTimestamp(const std::tm& time) noexcept;

// The part of `path` after its last '/': a position inside `path`, nothing copied.
const char* SourceFileBaseName(const char* path) noexcept;

// Longest message of a log line; longer ones are cut.
inline constexpr size_t kDebugMessageCapacity = 1024;

// Writes one log line "timestamp file:line:operation message\n" with a single formatted write.
// The module log statements below call it once their gate has passed.
void WriteLogLine(FILE* stream, const char* sourcePath, int line, const char* operation, const char* format,
                  ...) __attribute__((format(printf, 5, 6)));

} // namespace Zelt::Utility

// The module log statement: the arguments are evaluated and formatted only when the gate passes.
#define ZELT_LOG(moduleKey, level, operation, ...)                                                           \
    do {                                                                                                     \
        if (::Zelt::Utility::IsDebugLevelEnabled((moduleKey), (level)))                                      \
            ::Zelt::Utility::WriteLogLine(stderr, __FILE__, __LINE__, (operation), __VA_ARGS__);             \
    } while (0)

// The same with a gate answer computed earlier (the worker thread caches its own).
#define ZELT_LOG_IF(enabled, operation, ...)                                                                 \
    do {                                                                                                     \
        if (enabled) ::Zelt::Utility::WriteLogLine(stderr, __FILE__, __LINE__, (operation), __VA_ARGS__);    \
    } while (0)
