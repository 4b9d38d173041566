#pragma once
// Helpers shared by the fuzz targets: a private folder for files the inputs become, and a check
// that every platform object an input made is gone again once it has been handled.

#include "Platform/Core/Object.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace Zelt::Fuzz {

// A folder below the temporary directory for the life of the process.
class FuzzFolder {
public:
    FuzzFolder();
    ~FuzzFolder();
    FuzzFolder(const FuzzFolder&) = delete;
    FuzzFolder& operator=(const FuzzFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return mPath; }
    std::string file(std::string_view name) const { return (mPath / name).string(); }
    // Writes (or replaces) a file below the folder, creating its subfolders; returns its path.
    std::string write(std::string_view name, std::string_view bytes) const;
    // Copies a file of the source tree (a path relative to the repository root) into the folder.
    void copyFromSource(std::string_view sourcePath, std::string_view name) const;
    // A symbolic link `name` below the folder that points at `target` (as given).
    void link(std::string_view name, const std::filesystem::path& target) const;
    // A FIFO `name` below the folder; nothing ever writes to it.
    void fifo(std::string_view name) const;

private:
    std::filesystem::path mPath;
};

// Compares the live-object counters with a baseline taken at construction (or by rebase()). A
// difference is a leak or a double release: it is printed and the process aborts, so that the
// fuzzer keeps the input.
class LiveObjectsBaseline {
public:
    LiveObjectsBaseline() : mBaseline(Platform::LiveObjects::snapshot()) {}
    void rebase() { mBaseline = Platform::LiveObjects::snapshot(); }
    void check(const char* where) const;

private:
    std::map<std::string, int64_t> mBaseline;
};

// A valid 2 x 2 RGBA PNG, for compositions and ISF headers that import images.
std::string_view SmallPng() noexcept;

} // namespace Zelt::Fuzz
