/*
 * Writes a JSON preferences document into a fresh temporary folder, publishes the folder through
 * an environment variable and deletes it on destruction. The object must therefore outlive the
 * reading of the settings.
 */
#include "Tools/tessel/Commands/DebugPreferencesFolder.h"

#include "Tools/tessel/ToolError.h"
#include "Utility/Zelt_DebugModules.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#ifndef ZELT_PREFERENCES_DOMAIN
#error "ZELT_PREFERENCES_DOMAIN names the unit framework's preferences domain"
#endif

namespace Zelt::Tessel {

namespace {

constexpr const char* kModuleKeys[] = {
    Utility::kDebugModule_Default,      Utility::kDebugModule_UnitBase,
    Utility::kDebugModule_OneToOneBase, Utility::kDebugModule_WatermarkInformer,
    Utility::kDebugModule_Thread,       Utility::kDebugModule_NuvoUtilities,
    Utility::kDebugModule_TesselPatch,
};

} // namespace

// Any level but 0 turns the global switch on, so -1 does too; the modules get the level unchanged.
std::string DebugPreferencesFolder::documentFor(int level) {
    nlohmann::ordered_json document;
    document[Utility::kDebugPreference_GlobalSwitch] = level != 0;
    for (const char* key : kModuleKeys)
        document[key] = level;
    return document.dump(2) + "\n";
}

DebugPreferencesFolder::DebugPreferencesFolder(int level) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessel-preferences-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (!mkdtemp(pattern.data()))
        throw ToolError("cannot make a folder for the debug preferences: " +
                        std::string(std::strerror(errno)));
    mFolder = pattern;
    const std::filesystem::path file = mFolder / (std::string(ZELT_PREFERENCES_DOMAIN) + ".json");
    std::ofstream out(file, std::ios::trunc);
    out << documentFor(level);
    // Closing flushes the buffered text, so the test below also sees a write that fails late, as
    // on a full disk.
    out.close();
    if (!out) {
        std::error_code ignored;
        // The destructor does not run when the constructor throws, so the folder has to be removed
        // here.
        std::filesystem::remove_all(mFolder, ignored);
        throw ToolError("cannot write the debug preferences " + file.string());
    }
    // The last argument replaces a value already in the environment.
    setenv("ZELT_PREFERENCES_DIR", mFolder.c_str(), 1);
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
DebugPreferencesFolder::~DebugPreferencesFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(mFolder, ignored);
}

} // namespace Zelt::Tessel
