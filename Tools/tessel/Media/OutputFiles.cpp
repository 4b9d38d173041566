#include "Tools/tessel/Media/OutputFiles.h"

#include "Tools/tessel/Media/FramePattern.h"
#include "Tools/tessel/Media/PendingFiles.h"
#include "Tools/tessel/ToolError.h"

#include <unistd.h>

#include <algorithm>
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

namespace {

// The files a name stands for that exist now: the file itself, or those of a numbered sequence
// whose number is below `limit` (any number without one).
std::vector<std::string> existingFiles(const std::string& name, std::optional<int64_t> limit) {
    std::vector<std::string> files;
    std::error_code error;
    std::optional<FramePattern> pattern;
    try {
        pattern = FramePattern::parse(name);
    } catch (const ToolError&) {
        // A malformed name is refused with its reason where it is opened.
    }
    if (!pattern) {
        if (fs::exists(name, error)) files.push_back(name);
        return files;
    }
    const std::string folder = pattern->folder();
    for (fs::directory_iterator entry(folder.empty() ? "." : folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string path = (fs::path(folder) / entry->path().filename()).string();
        const auto number = pattern->numberOf(path);
        if (number && (!limit || *number < *limit)) files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool isStreamOrBuiltIn(const std::string& name) {
    return name.empty() || name == "-" || name == "null" || name.starts_with("testpattern");
}

} // namespace

void checkOutputTarget(const std::string& output, const std::string& input, std::optional<int64_t> frames,
                       ExistingOutput existing) {
    if (isStreamOrBuiltIn(output)) return;
    const std::vector<std::string> present = existingFiles(output, frames);
    if (present.empty()) return;
    if (!isStreamOrBuiltIn(input)) {
        for (const std::string& inputFile : existingFiles(input, std::nullopt)) {
            std::error_code error;
            for (const std::string& outputFile : present)
                if (fs::equivalent(inputFile, outputFile, error))
                    throw ToolError("the output " + outputFile + " is the input " + inputFile +
                                    "; write the output under another name");
        }
    }
    if (existing == ExistingOutput::Replace) return;
    std::string which = present.front();
    if (present.size() > 1) which += " and " + std::to_string(present.size() - 1) + " more of " + output;
    const bool one = present.size() == 1;
    if (existing == ExistingOutput::NeverReplace)
        throw ToolError(which + (one ? " already exists" : " already exist") +
                        ", and -n never replaces a file; remove it or write elsewhere");
    throw ToolError(
        which + (one ? " already exists; add -y to replace it" : " already exist; add -y to replace them"));
}

OutputFiles::~OutputFiles() {
    for (const File& file : mFiles) {
        std::remove(file.temporary.c_str());
        forgetPendingFile(file.temporary);
    }
}

std::string OutputFiles::add(const std::string& finalPath) {
    checkOutputFolder(finalPath);
    const fs::path final(finalPath);
    // Hidden, and marked with the process so that two runs never share one.
    const std::string name = "." + final.filename().string() + ".partial-" + std::to_string(getpid()) + "-" +
                             std::to_string(mFiles.size());
    std::string temporary = (final.parent_path() / name).string();
    std::error_code error;
    const bool replaces = fs::exists(fs::symlink_status(final, error));
    mFiles.push_back({temporary, finalPath, replaces});
    addPendingFile(temporary);
    return temporary;
}

namespace {

// 0, or the errno of a failed move. Without a file at the final name to replace, the move is a
// hard link (which fails with EEXIST when a file is there by now) and the temporary name's
// removal; a file system without hard links gets a plain rename.
int moveIntoPlace(const std::string& temporary, const std::string& final, bool replaces) {
    if (!replaces) {
        if (link(temporary.c_str(), final.c_str()) == 0) {
            unlink(temporary.c_str());
            return 0;
        }
        if (errno == EEXIST) return EEXIST;
    }
    return std::rename(temporary.c_str(), final.c_str()) == 0 ? 0 : errno;
}

} // namespace

void OutputFiles::commit() {
    for (size_t done = 0; done < mFiles.size(); ++done) {
        const File& file = mFiles[done];
        if (const int failure = moveIntoPlace(file.temporary, file.final, file.replaces)) {
            const std::string final = file.final;
            mFiles.erase(mFiles.begin(), mFiles.begin() + static_cast<ptrdiff_t>(done));
            if (failure == EEXIST)
                throw ToolError(final +
                                " appeared while the output was written and was left as it is; add -y "
                                "to replace it");
            throw ToolError("cannot move the output into place as " + final + ": " + std::strerror(failure));
        }
        forgetPendingFile(file.temporary);
    }
    mFiles.clear();
}

} // namespace Zelt::Tessel
