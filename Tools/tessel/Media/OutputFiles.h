#pragma once
// Output files are written under temporary names next to their final ones and moved into place
// on commit, so a failed run leaves no half-written file: whatever was not committed is removed
// when the set goes. A file that was not there when its name was added (the user did not ask to
// replace it) is never replaced at commit either, even if one appeared in the meantime.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Zelt::Tessel {

// Throws ToolError when the folder the path lies in does not exist.
void checkOutputFolder(const std::string& path);

// What may happen to a file that is already where the output goes: refused unless the user said
// -y; -n refuses it in any case.
enum class ExistingOutput { Refuse, NeverReplace, Replace };

// Checks, before anything is rendered, the files the output argument will write ("null" and "-"
// write none; a numbered name such as "out%04d.png" the numbers below `frames`, or every number
// when the length is not known) against the files already there and against the input's (the
// same file through any path, symbolic or hard link is the input, whatever `existing` allows).
// Throws ToolError naming the file and how to allow it.
void checkOutputTarget(const std::string& output, const std::string& input, std::optional<int64_t> frames,
                       ExistingOutput existing);

class OutputFiles {
public:
    OutputFiles() = default;
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // The temporary path to write `finalPath` under. Throws ToolError when its folder is missing.
    std::string add(const std::string& finalPath);
    // Moves every temporary file to its final name. Throws ToolError when a move fails or a file
    // appeared under a final name that was free when it was added; the files not yet moved are
    // then removed.
    void commit();
    size_t count() const noexcept { return mFiles.size(); }

private:
    struct File {
        std::string temporary;
        std::string final;
        // Something was at the final name when it was added.
        bool replaces = false;
    };
    std::vector<File> mFiles;
};

} // namespace Zelt::Tessel
