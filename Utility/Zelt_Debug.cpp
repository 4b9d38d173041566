/*
 * Decides from a snapshot of the preferences whether a module may print at a level, and formats
 * what it prints. The first query loads the snapshot through ProcessDebugPreferences, so
 * preference changes made later in the process are not seen. DebugPrint asks the gate itself;
 * WriteLogLine does not, and relies on the log macros having asked before it is called. The
 * functions that take a DebugPreferences work on that snapshot alone and never touch the
 * process-wide one.
 */
#include "Utility/Zelt_Debug.h"

#include "Platform/Core/Number.h"
#include "Platform/Preferences/Preferences.h"

#include <cstdarg>
#include <mutex>

namespace Zelt::Utility {

using Platform::Boolean;
using Platform::Dictionary;
using Platform::Number;
using Platform::Ref;

DebugPreferences DebugPreferences::fromValues(Ref<Dictionary> values) {
    DebugPreferences preferences;
    preferences.values = std::move(values);
    if (preferences.values)
        DictionaryGetBoolean(preferences.values.get(), kDebugPreference_GlobalSwitch,
                             preferences.debugEnabled);
    return preferences;
}

DebugPreferences DebugPreferences::load(std::string_view domain) {
    const Ref<Platform::Array> keys = Platform::Preferences::copyKeyList(domain);
    // Without keys the snapshot has null values and the switch off, so DebugLevelAdmits refuses
    // every level.
    if (!keys) return {};
    return fromValues(Platform::Preferences::copyMultiple(keys.get(), domain));
}

const DebugPreferences& ProcessDebugPreferences() {
    static std::once_flag once;
    // Never freed: log statements may run until the very end of the process.
    static const DebugPreferences* snapshot = nullptr;
    // If loading throws, call_once leaves the flag unset and the next caller tries again; once it
    // succeeds, all callers see the finished pointer.
    std::call_once(once,
                   [] { snapshot = new DebugPreferences(DebugPreferences::load(ZELT_PREFERENCES_DOMAIN)); });
    return *snapshot;
}

bool DictionaryGetSInt32(const Dictionary* dictionary, std::string_view key, int32_t& value) noexcept {
    if (!dictionary) return false;
    const auto* number = dictionary->getAs<Number>(key);
    if (!number) return false;
    value = number->int32Value();
    return true;
}

bool DictionaryGetBoolean(const Dictionary* dictionary, std::string_view key, bool& value) noexcept {
    if (!dictionary) return false;
    Platform::Object* found = dictionary->get(key);
    // A Boolean is tried first, then a Number, so a stored 1 or -1 also counts as true.
    if (const auto* boolean = Platform::cast<Boolean>(found)) {
        value = boolean->value();
        return true;
    }
    if (const auto* number = Platform::cast<Number>(found)) {
        value = number->int32Value() != 0;
        return true;
    }
    return false;
}

bool DebugLevelAdmits(const DebugPreferences& preferences, std::string_view moduleKey,
                      int64_t level) noexcept {
    if (!preferences.debugEnabled || !preferences.values) return false;
    int32_t moduleLevel = 0;
    DictionaryGetSInt32(preferences.values.get(), moduleKey, moduleLevel);
    // A module level of 2 admits levels 1 and 2 but not 9. The test against 0 keeps a silenced or
    // absent module from admitting level 0, and -1, which is below any positive level, is admitted
    // by the return that follows.
    if (moduleLevel != 0 && static_cast<int64_t>(moduleLevel) >= level) return true;
    return moduleLevel == -1;
}

bool DebugPreferenceBoolean(const DebugPreferences& preferences, std::string_view key, bool* found) noexcept {
    bool value = false;
    // The values may be null here; DictionaryGetBoolean then reports false, which ends up in found
    // as well.
    const bool usable = DictionaryGetBoolean(preferences.values.get(), key, value);
    if (found) *found = usable;
    return usable && value;
}

bool IsDebugLevelEnabled(const char* moduleKey, int64_t level) {
    const DebugPreferences& preferences = ProcessDebugPreferences();
    // The null test has to come first, because building a string_view from a null pointer is
    // undefined.
    return moduleKey && DebugLevelAdmits(preferences, moduleKey, level);
}

bool GetDebugPreferenceBoolean(const char* key, bool* found) {
    const DebugPreferences& preferences = ProcessDebugPreferences();
    if (!key) {
        if (found) *found = false;
        return false;
    }
    return DebugPreferenceBoolean(preferences, key, found);
}

void DebugPrint(FILE* stream, const char* moduleKey, int64_t level, const char* format, ...) {
    if (!IsDebugLevelEnabled(moduleKey, level) || !stream || !format) return;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stream, format, arguments);
    va_end(arguments);
}

DebugTimestampText FormatDebugTimestamp(const std::tm& time) noexcept {
    // asctime's names, whatever the locale.
    static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The range checks keep an out-of-range field from indexing past the name tables.
    const char* weekday = time.tm_wday >= 0 && time.tm_wday < 7 ? kWeekdays[time.tm_wday] : "???";
    const char* month = time.tm_mon >= 0 && time.tm_mon < 12 ? kMonths[time.tm_mon] : "???";
    DebugTimestampText text{};
    // The width in %3d supplies the space before the day: day 3 prints as two spaces and a 3, day
    // 17 as one space and 17. tm_year counts from 1900, so 126 prints as 2026. snprintf cuts
    // anything beyond the 32-byte array and still terminates it.
    std::snprintf(text.data(), text.size(), "%.3s %.3s%3d %.2d:%.2d:%.2d %lld", weekday, month, time.tm_mday,
                  time.tm_hour, time.tm_min, time.tm_sec, 1900LL + time.tm_year);
    return text;
}

DebugTimestampText DebugTimestamp() noexcept {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // A zero-filled array reads as an empty string, so callers can print the result even when the
    // conversion fails.
    if (!localtime_r(&now, &local)) return DebugTimestampText{};
    return FormatDebugTimestamp(local);
}

const char* SourceFileBaseName(const char* path) noexcept {
    if (!path) return "";
    const char* base = path;
    // Each slash moves base just past it, so "Utility/Zelt_Debug.cpp" yields "Zelt_Debug.cpp", a
    // path without a slash yields itself, and one ending in a slash yields an empty string.
    for (const char* c = path; *c; ++c)
        if (*c == '/') base = c + 1;
    return base;
}

void WriteLogLine(FILE* stream, const char* sourcePath, int line, const char* operation, const char* format,
                  ...) {
    if (!stream) return;
    // Holds 1023 characters and the terminator. It is terminated at once so that a null format
    // prints an empty message.
    char message[kDebugMessageCapacity];
    message[0] = '\0';
    if (format) {
        va_list arguments;
        va_start(arguments, format);
        // Longer messages are cut at the buffer; a formatting error leaves the message empty.
        if (std::vsnprintf(message, sizeof message, format, arguments) < 0) message[0] = '\0';
        va_end(arguments);
    }
    // One formatted write, so that lines from different threads do not interleave.
    std::fprintf(stream, "%s %s:%d:%s %s\n", DebugTimestamp().data(), SourceFileBaseName(sourcePath), line,
                 operation ? operation : "", message);
}

} // namespace Zelt::Utility
