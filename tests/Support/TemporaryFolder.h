#pragma once
// A folder below the temporary directory that lives as long as the object, and a scoped setting
// of an environment variable that puts back the previous value.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Zelt::Test {

class TemporaryFolder {
public:
    TemporaryFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelt-test-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        mPath = pattern;
    }
    ~TemporaryFolder() { remove(); }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return mPath; }
    std::string file(std::string_view name) const { return (mPath / name).string(); }

    // Writes (or replaces) a file below the folder.
    void write(std::string_view name, std::string_view text) const {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) throw std::runtime_error("cannot write " + file(name));
    }

    // Removes the folder now (a child process that exits without unwinding calls it itself).
    void remove() noexcept {
        if (mPath.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
        mPath.clear();
    }

private:
    std::filesystem::path mPath;
};

class ScopedEnvironment {
public:
    // Sets `name` to `value`, or unsets it when `value` is none.
    ScopedEnvironment(std::string name, std::optional<std::string> value) : mName(std::move(name)) {
        if (const char* old = std::getenv(mName.c_str())) mOld = old;
        apply(value);
    }
    ~ScopedEnvironment() { apply(mOld); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void apply(const std::optional<std::string>& value) const {
        if (value)
            setenv(mName.c_str(), value->c_str(), 1);
        else
            unsetenv(mName.c_str());
    }
    std::string mName;
    std::optional<std::string> mOld;
};

} // namespace Zelt::Test
