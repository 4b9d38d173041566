// The store's files: where a domain lives and how it is read.

#include "Platform/Preferences/Preferences.h"

#include "Platform/Core/RegularFile.h"
#include "Platform/Core/String.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace Zelt::Platform {

namespace {

// Larger files are not preferences; refusing them keeps a stray file from costing memory.
constexpr size_t kMaximumFileSize = 16 * 1024 * 1024;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string homeFolder() {
    std::string home = environment("HOME");
    if (!home.empty()) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string storeFolder() {
    std::string folder = environment("ZELT_PREFERENCES_DIR");
    if (!folder.empty()) return folder;
    // The base directory rules ignore a relative XDG_CONFIG_HOME.
    const std::string config = environment("XDG_CONFIG_HOME");
    if (!config.empty() && config.front() == '/') return config + "/zelt";
    const std::string home = homeFolder();
    if (home.empty()) return {};
    return home + "/.config/zelt";
}

bool isSafeDomainName(std::string_view domain) {
    if (domain.empty() || domain == "." || domain == "..") return false;
    for (const char c : domain)
        if (c == '/' || c == '\0') return false;
    return true;
}

// The text of a regular file; none when it is missing, not regular, too large or unreadable. A
// FIFO in the file's place is refused without waiting for a writer.
std::optional<std::string> readFile(const std::string& path) {
    RegularFileOptions options;
    options.maximumSize = kMaximumFileSize;
    return readRegularFile(path, options, nullptr);
}

Ref<Dictionary> copyDomain(std::string_view domain) {
    const std::optional<std::string> path = Preferences::pathForDomain(domain);
    if (!path) return nullptr;
    const std::optional<std::string> text = readFile(*path);
    if (!text) return nullptr;
    return Preferences::createDictionaryFromDocument(*text);
}

} // namespace

std::optional<std::string> Preferences::pathForDomain(std::string_view domain) {
    if (!isSafeDomainName(domain)) return std::nullopt;
    const std::string folder = storeFolder();
    if (folder.empty()) return std::nullopt;
    std::string path = folder;
    path += '/';
    path += domain;
    path += ".json";
    return path;
}

Ref<Array> Preferences::copyKeyList(std::string_view domain) {
    const Ref<Dictionary> values = copyDomain(domain);
    if (!values || values->count() == 0) return nullptr;
    std::vector<Ref<Object>> keys;
    keys.reserve(values->count());
    for (const auto& entry : *values)
        keys.push_back(entry.key.share());
    return Array::create(std::move(keys));
}

Ref<Dictionary> Preferences::copyMultiple(const Array* keys, std::string_view domain) {
    if (!keys) return nullptr;
    const Ref<Dictionary> values = copyDomain(domain);
    if (!values) return nullptr;
    auto result = MutableDictionary::create();
    for (const auto& key : *keys) {
        const auto* name = cast<String>(key.get());
        if (!name) continue;
        if (Object* value = values->get(name->view())) result->set(key.get(), value);
    }
    return Dictionary::createCopy(result.get());
}

} // namespace Zelt::Platform
