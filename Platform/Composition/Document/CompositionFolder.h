#pragma once
// The folder of a composition, the only place the files it names may come from. A name is
// relative; it is refused when it is absolute or when it leaves the folder, lexically ("..") or
// through a symbolic link that resolves outside.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Zelt::Platform {

class CompositionFolder {
public:
    // The folder holding the composition file at `compositionPath`.
    explicit CompositionFolder(const std::filesystem::path& compositionPath);

    // The folder `folder` itself (a folder, not a file in it), called `name` in messages ("the
    // shader's folder").
    static CompositionFolder forFolder(const std::filesystem::path& folder, std::string name);

    // The resolved path of an existing regular file named `name` inside the folder; nothing (and
    // `error` set to a sentence without a trailing period) when it is refused or missing.
    std::optional<std::filesystem::path> resolve(std::string_view name, std::string* error) const;
    // The text of the file named `name` (at most 16 MiB), resolved as resolve() does and read
    // without blocking (a FIFO is refused, not waited on). Every file a composition names is read
    // through here.
    std::optional<std::string> read(std::string_view name, std::string* error) const;

    const std::filesystem::path& path() const noexcept { return mFolder; }

private:
    struct FolderItself {};
    CompositionFolder(FolderItself, std::filesystem::path folder, std::string name);
    std::filesystem::path mFolder;
    std::string mName;
};

// Reads a whole text file (at most 16 MiB) without blocking, refusing anything but a regular
// file. Nothing, and `error` set, when it cannot be read.
std::optional<std::string> readCompositionTextFile(const std::filesystem::path& path, std::string* error);

} // namespace Zelt::Platform
