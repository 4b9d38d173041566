#pragma once
// The -v switch. The unit framework reads its debug settings once per process from its
// preferences domain, so the host writes that domain into a private folder, with the global
// "Debug" switch on and every module key at the level (0 turns everything off), and points
// ZELT_PREFERENCES_DIR at it before the bundle is loaded. The folder is removed when this goes.

#include <filesystem>
#include <string>

namespace Zelt::Tessel {

class DebugPreferencesFolder {
public:
    // `level` is a module level: 0 silences, N admits levels 1 to N, -1 every level. Throws
    // ToolError when the folder cannot be made.
    explicit DebugPreferencesFolder(int level);
    ~DebugPreferencesFolder();
    DebugPreferencesFolder(const DebugPreferencesFolder&) = delete;
    DebugPreferencesFolder& operator=(const DebugPreferencesFolder&) = delete;

    const std::filesystem::path& folder() const noexcept { return mFolder; }
    // The domain document for the level.
    static std::string documentFor(int level);

private:
    std::filesystem::path mFolder;
};

} // namespace Zelt::Tessel
