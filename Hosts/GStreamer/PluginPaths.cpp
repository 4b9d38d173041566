/*
 * Turns the unit path and the composition name given to the element into absolute file paths,
 * starting from where the loaded library lies on disk. Both lookups go through their places in
 * order of preference, and both throw HostError when nothing is found. No result is kept, so each
 * call looks at the disk again.
 */
#include "Hosts/GStreamer/PluginPaths.h"

#include "Hosts/Common/HostError.h"
#include "Hosts/Common/PathChecks.h"
#include "Hosts/Common/ZeltUnitHost.h"

#include <dlfcn.h>

#include <cstdlib>

namespace Zelt::GStreamer {

namespace fs = std::filesystem;

namespace {

using Hosts::absolutePath;
using Hosts::isFolder;
using Hosts::isRegularFile;

} // namespace

fs::path pluginFolder() {
    // dladdr maps the address of this very function to the library that contains it, so the folder
    // follows the plug-in wherever it is installed.
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&pluginFolder), &info) == 0 || !info.dli_fname) return {};
    return absolutePath(fs::path(info.dli_fname)).parent_path();
}

std::string findBundle(const std::string& unitPath) {
    std::vector<fs::path> candidates;
    if (!unitPath.empty()) {
        const fs::path given(unitPath);
        // A given path is the only candidate, so a wrong one fails instead of quietly loading the
        // bundle next to the plug-in.
        candidates.push_back(isFolder(given) ? given / Hosts::kZeltUnitBundleFileName : given);
    } else {
        const fs::path folder = pluginFolder();
        candidates.push_back(folder / Hosts::kZeltUnitBundleFileName);
        // From /usr/lib/gstreamer-1.0/ this leads to /usr/lib/zelt/units/.
        candidates.push_back(folder / ".." / "zelt" / "units" / Hosts::kZeltUnitBundleFileName);
    }
    std::string tried;
    for (const fs::path& candidate : candidates) {
        if (isRegularFile(candidate)) return absolutePath(candidate).string();
        tried += (tried.empty() ? "" : ", ") + absolutePath(candidate).string();
    }
    throw Hosts::HostError("cannot find the unit bundle " + std::string(Hosts::kZeltUnitBundleFileName) +
                           " (tried " + tried + "; set unit-path)");
}

std::vector<fs::path> compositionFolders() {
    std::vector<fs::path> folders;
    // A variable that is set but empty counts as unset.
    if (const char* override = std::getenv("ZELT_COMPOSITION_PATH"); override && *override)
        folders.emplace_back(override);
    folders.push_back(pluginFolder() / ".." / ".." / "share" / "zelt" / "compositions");
#ifdef ZELT_SOURCE_COMPOSITIONS_DIR
    folders.emplace_back(ZELT_SOURCE_COMPOSITIONS_DIR);
#endif
    return Hosts::existingFolders(folders);
}

std::string resolveComposition(const std::string& given) {
    if (auto found = Hosts::findComposition(given, compositionFolders())) return *found;
    throw Hosts::HostError(Hosts::compositionNotFoundMessage(given));
}

} // namespace Zelt::GStreamer
