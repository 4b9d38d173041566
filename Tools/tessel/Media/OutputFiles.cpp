#include "Tools/tessel/Media/OutputFiles.h"

#include "Tools/tessel/ToolError.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace Zelt::Tessel {

namespace fs = std::filesystem;

void checkOutputFolder(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) return;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw ToolError("output folder " + folder.string() + " does not exist");
}

OutputFiles::~OutputFiles() {
    for (const File& file : mFiles)
        std::remove(file.temporary.c_str());
}

std::string OutputFiles::add(const std::string& finalPath) {
    checkOutputFolder(finalPath);
    const fs::path final(finalPath);
    // Hidden, and marked with the process so that two runs never share one.
    const std::string name = "." + final.filename().string() + ".partial-" + std::to_string(getpid()) + "-" +
                             std::to_string(mFiles.size());
    std::string temporary = (final.parent_path() / name).string();
    mFiles.push_back({temporary, finalPath});
    return temporary;
}

void OutputFiles::commit() {
    for (size_t done = 0; done < mFiles.size(); ++done) {
        const File& file = mFiles[done];
        if (std::rename(file.temporary.c_str(), file.final.c_str()) != 0) {
            const std::string reason = std::strerror(errno);
            const std::string final = file.final;
            mFiles.erase(mFiles.begin(), mFiles.begin() + static_cast<ptrdiff_t>(done));
            throw ToolError("cannot move the output into place as " + final + ": " + reason);
        }
    }
    mFiles.clear();
}

} // namespace Zelt::Tessel
