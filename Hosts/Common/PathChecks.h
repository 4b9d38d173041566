#pragma once
// What a host asks of the paths it searches for the bundle and for compositions. None of these
// throws: a path that cannot be looked at is neither a file nor a folder.

#include <filesystem>

namespace Zelt::Hosts {

bool isRegularFile(const std::filesystem::path& path) noexcept;
bool isFolder(const std::filesystem::path& path) noexcept;
// The path made absolute and lexically normal; the path as given when that fails.
std::filesystem::path absolutePath(const std::filesystem::path& path);

} // namespace Zelt::Hosts
