#pragma once
// What a host asks of the paths it searches for the bundle and for compositions. None of these
// throws: a path that cannot be looked at is neither a file nor a folder.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Zelt::Hosts {

bool isRegularFile(const std::filesystem::path& path) noexcept;
bool isFolder(const std::filesystem::path& path) noexcept;
// The path made absolute and lexically normal; the path as given when that fails.
std::filesystem::path absolutePath(const std::filesystem::path& path);
// The folders of the list that exist, made absolute, in the list's order.
std::vector<std::filesystem::path> existingFolders(const std::vector<std::filesystem::path>& folders);
// A composition named on a command line or in a property: an existing file as given, or a bare
// name (with or without ".tessel" or ".fs") found in the first of the folders that has it. None
// when neither.
std::optional<std::string> findComposition(const std::string& given,
                                           const std::vector<std::filesystem::path>& folders);
// The message for a composition that findComposition did not find: "composition X is a folder,
// not a composition file", "... is not a regular file" or "... does not exist".
std::string compositionNotFoundMessage(const std::string& given);

} // namespace Zelt::Hosts
