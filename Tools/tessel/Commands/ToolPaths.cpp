/*
 * Finds the unit bundle and the compositions by listing candidate places in order of preference,
 * with an environment variable ahead of paths relative to the executable. The bundle search stops
 * at the first regular file, while the composition search hands its existing folders to the shared
 * lookup. Both throw ToolError when nothing is found.
 */
#include "Tools/tessel/Commands/ToolPaths.h"

#include "Hosts/Common/PathChecks.h"
#include "Tools/tessel/ToolError.h"

#include <cstdlib>

namespace Zelt::Tessel {

namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one look the same to callers, which treat both as no override.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

using Hosts::absolutePath;
using Hosts::isFolder;
using Hosts::isRegularFile;

} // namespace

fs::path executableFolder() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    // If the link cannot be read, the current folder stands in for the executable's, and the
    // relative places are then searched from there.
    return error ? fs::current_path(error) : self.parent_path();
}

std::string findBundlePath() {
    std::vector<fs::path> candidates;
    // The override is tried first but does not shut out the others: if it names no regular file,
    // the search goes on.
    if (const std::string override = environment("ZELT_UNIT_PATH"); !override.empty()) {
        const fs::path given(override);
        candidates.push_back(isFolder(given) ? given / kBundleFileName : given);
    }
    const fs::path folder = executableFolder();
    candidates.push_back(folder / kBundleFileName);
    candidates.push_back(folder / ".." / ZELT_INSTALL_LIBDIR / "zelt" / "units" / kBundleFileName);
    std::string tried;
    for (const fs::path& candidate : candidates) {
        if (isRegularFile(candidate)) return absolutePath(candidate).string();
        // Places that failed are collected for the error message, with a comma before each one but
        // the first.
        tried += (tried.empty() ? "" : ", ") + absolutePath(candidate).string();
    }
    throw ToolError("cannot find the unit bundle " + std::string(kBundleFileName) + " (tried " + tried +
                    "; set ZELT_UNIT_PATH)");
}

std::vector<fs::path> compositionFolders() {
    std::vector<fs::path> folders;
    // The whole value is taken as one folder; it is not split into a list.
    if (const std::string override = environment("ZELT_COMPOSITION_PATH"); !override.empty())
        folders.emplace_back(override);
    // For an executable in /usr/local/bin this is /usr/local/bin/../share/zelt/compositions.
    folders.push_back(executableFolder() / ".." / "share" / "zelt" / "compositions");
#ifdef ZELT_SOURCE_COMPOSITIONS_DIR
    folders.emplace_back(ZELT_SOURCE_COMPOSITIONS_DIR);
#endif
    return Hosts::existingFolders(folders);
}

std::string resolveCompositionPath(const std::string& given) {
    if (auto found = Hosts::findComposition(given, compositionFolders())) return *found;
    throw ToolError(Hosts::compositionNotFoundMessage(given));
}

} // namespace Zelt::Tessel
