/*
 * Lists the bundle's dynamic symbols with nm to check that the entry point is the only name it
 * exports, then loads the bundle and looks that name up.
 */
#include "tests/Unit/TesselPatch/BundleLoader.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The names of the symbols the bundle defines in its dynamic symbol table.
std::vector<std::string> DefinedDynamicSymbols(const char* path) {
    const std::string command = std::string("nm -D --defined-only '") + path + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    std::vector<std::string> names;
    if (!pipe) return names;
    char line[1024];
    while (fgets(line, sizeof line, pipe.get())) {
        std::istringstream fields(line);
        std::string address, kind, name;
        // A line that does not split into address, kind and name is skipped.
        if (fields >> address >> kind >> name) names.push_back(name);
    }
    return names;
}

} // namespace

TEST(BundleExports, OnlyTheEntryPointIsExported) {
    const auto names = DefinedDynamicSymbols(ZELT_BUNDLE_PATH);
    // An empty list, which a failed popen also gives, would let the loop below pass without
    // checking a name.
    ASSERT_FALSE(names.empty()) << "could not read the dynamic symbols of " << ZELT_BUNDLE_PATH;
    for (const std::string& name : names)
        EXPECT_EQ(name, "ZeltUnitTesselPatchEntry");
}

TEST(BundleExports, TheEntryPointIsFoundByItsPlainName) {
    Zelt::Test::BundleLoader bundle;
    EXPECT_NE(bundle.entry(), nullptr);
}
