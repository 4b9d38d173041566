#pragma once
// Output files are written under temporary names next to their final ones and renamed into place
// on commit, so an interrupted or failed run leaves no partial output: whatever was not committed
// is removed when the set goes.

#include <string>
#include <vector>

namespace Zelt::Tessel {

// Throws ToolError when the folder the path lies in does not exist.
void checkOutputFolder(const std::string& path);

class OutputFiles {
public:
    OutputFiles() = default;
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // The temporary path to write `finalPath` under. Throws ToolError when its folder is missing.
    std::string add(const std::string& finalPath);
    // Renames every temporary file to its final name. Throws ToolError when a rename fails; the
    // files not yet renamed are then removed.
    void commit();
    size_t count() const noexcept { return mFiles.size(); }

private:
    struct File {
        std::string temporary;
        std::string final;
    };
    std::vector<File> mFiles;
};

} // namespace Zelt::Tessel
