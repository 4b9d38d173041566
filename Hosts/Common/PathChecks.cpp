/*
 * Answers a host's questions about paths through the error-code forms of std::filesystem, so a
 * failed lookup counts as a no. findComposition tries the path as given and then searches the
 * folders it is handed. After a miss, compositionNotFoundMessage looks at the path again to say
 * why it was refused.
 */
#include "Hosts/Common/PathChecks.h"

namespace Zelt::Hosts {

namespace fs = std::filesystem;

bool isRegularFile(const fs::path& path) noexcept {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool isFolder(const fs::path& path) noexcept {
    std::error_code error;
    return fs::is_directory(path, error);
}

fs::path absolutePath(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::absolute(path, error);
    return error ? path : result.lexically_normal();
}

std::vector<fs::path> existingFolders(const std::vector<fs::path>& folders) {
    std::vector<fs::path> existing;
    for (const fs::path& folder : folders)
        if (isFolder(folder)) existing.push_back(absolutePath(folder));
    return existing;
}

std::optional<std::string> findComposition(const std::string& given, const std::vector<fs::path>& folders) {
    if (isRegularFile(given)) return absolutePath(given).string();
    const fs::path name(given);
    // A name with a folder part is not searched for, and an empty name would otherwise match a
    // file called just ".tessel" or ".fs".
    if (name.has_parent_path() || given.empty()) return std::nullopt;
    // Folders outrank extensions: for "a", the first folder's a, a.tessel and a.fs are all tried
    // before the second folder's a.
    for (const fs::path& folder : folders)
        for (const char* extension : {"", ".tessel", ".fs"}) {
            const fs::path candidate = folder / (given + extension);
            if (isRegularFile(candidate)) return candidate.string();
        }
    return std::nullopt;
}

std::string compositionNotFoundMessage(const std::string& given) {
    std::error_code error;
    const fs::file_status status = fs::status(given, error);
    if (!given.empty() && fs::is_directory(status))
        return "composition " + given + " is a folder, not a composition file";
    if (!given.empty() && fs::exists(status)) return "composition " + given + " is not a regular file";
    return "composition " + given + " does not exist";
}

} // namespace Zelt::Hosts
