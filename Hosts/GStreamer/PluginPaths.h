#pragma once
// Where the element finds what it loads, relative to the plug-in library itself. The bundle: the
// `unit-path` property (the file, or a folder holding it), else next to the plug-in (the build
// tree), else ../zelt/units/ (the plug-in installed in lib/gstreamer-1.0/). Compositions named
// without a folder: $ZELT_COMPOSITION_PATH, then ../../share/zelt/compositions/ (installed), then
// the source tree's Compositions/ folder the plug-in was built from.

#include <filesystem>
#include <string>
#include <vector>

namespace Zelt::GStreamer {

// The folder of the plug-in library.
std::filesystem::path pluginFolder();
// Throws HostError listing the places tried when no bundle is found.
std::string findBundle(const std::string& unitPath);
std::vector<std::filesystem::path> compositionFolders();
// `given` when it names an existing file; otherwise, for a bare name, the first match in the
// composition folders (as given, then with ".tessel" and ".fs"). Absolute. Throws HostError.
std::string resolveComposition(const std::string& given);

} // namespace Zelt::GStreamer
