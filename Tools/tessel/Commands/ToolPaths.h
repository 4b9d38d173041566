#pragma once
// Where the command-line host finds what it loads. The bundle: $ZELT_UNIT_PATH (the file, or a
// folder holding it), then next to the executable, then ../lib/zelt/units/ relative to it (the
// build tree and an installed tree alike). Compositions named without a folder:
// $ZELT_COMPOSITION_PATH, then ../share/zelt/compositions/ relative to the executable, then the
// source tree's Compositions/ folder the program was built from.

#include <filesystem>
#include <string>
#include <vector>

namespace Zelt::Tessel {

inline constexpr char kBundleFileName[] = "ZeltUnitTesselPatch.so";

std::filesystem::path executableFolder();
// Throws ToolError listing the places tried when no bundle is found.
std::string findBundlePath();
// The folders searched for bundled compositions, in order, those that exist.
std::vector<std::filesystem::path> compositionFolders();
// `given` when it names an existing file; otherwise, for a bare name, the first match in the
// composition folders (as given, then with ".tessel" and ".fs" added). The result is absolute.
// Throws ToolError when nothing is found.
std::string resolveCompositionPath(const std::string& given);

} // namespace Zelt::Tessel
