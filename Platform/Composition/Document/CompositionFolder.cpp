/*
 * Turns a file name written in a composition into the canonical path of a regular file below one
 * folder, and reads such files up to a size limit. resolve() first rejects names by their text and
 * then asks the file system, comparing canonical paths so that links are followed before the
 * containment test. read() builds on resolve(); readCompositionTextFile() applies the same limit
 * to a path the caller gives, with no folder test.
 */
#include "Platform/Composition/Document/CompositionFolder.h"

#include "Platform/Core/RegularFile.h"

#include <system_error>

namespace Zelt::Platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaximumTextFileSize = 16u << 20;

// Whether `inner` is `outer` or lies below it; both are canonical.
bool isWithin(const fs::path& outer, const fs::path& inner) {
    // Whole path components are compared, not characters: "/a/b" contains "/a/b/c" but not
    // "/a/bc", because "b" and "bc" differ.
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break; // trailing separator
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

} // namespace

CompositionFolder::CompositionFolder(const fs::path& compositionPath)
    : CompositionFolder(FolderItself{}, compositionPath.parent_path(), "the composition's folder") {}

CompositionFolder::CompositionFolder(FolderItself, fs::path folder, std::string name)
    : mName(std::move(name)) {
    std::error_code ec;
    // A bare name such as "scene.json" has an empty parent path; "." makes it mean the current
    // directory.
    if (folder.empty()) folder = ".";
    // weakly_canonical accepts a folder that does not exist, so construction succeeds and
    // resolve() reports the problem.
    mFolder = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) mFolder = folder.lexically_normal();
}

CompositionFolder CompositionFolder::forFolder(const fs::path& folder, std::string name) {
    return CompositionFolder(FolderItself{}, folder, std::move(name));
}

std::optional<fs::path> CompositionFolder::resolve(std::string_view name, std::string* error) const {
    auto fail = [&](std::string message) -> std::optional<fs::path> {
        if (error) *error = std::move(message);
        return std::nullopt;
    };
    // A long name is cut in messages.
    const std::string quoted = name.size() <= 64 ? "file \"" + std::string(name) + "\""
                                                 : "file \"" + std::string(name.substr(0, 64)) + "...\" (" +
                                                       std::to_string(name.size()) + " characters)";
    if (name.empty()) return fail("empty file name");
    const fs::path relative(name);
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
        return fail(quoted + " is an absolute path; files must lie in " + mName);
    // After normalisation a ".." that leaves the folder can only stand first: "a/../b.fs" becomes
    // "b.fs" and passes, "a/../../b.fs" becomes "../b.fs" and is refused.
    const fs::path lexical = relative.lexically_normal();
    if (!lexical.empty() && *lexical.begin() == "..") return fail(quoted + " is outside " + mName);

    std::error_code ec;
    // mFolder may be no more than lexically normal, and isWithin() needs both sides canonical.
    const fs::path folder = fs::canonical(mFolder, ec);
    if (ec) return fail(mName + " cannot be read: " + ec.message());
    const fs::path resolved = fs::canonical(folder / lexical, ec);
    if (ec) return fail(quoted + " cannot be found: " + ec.message());
    if (!isWithin(folder, resolved))
        return fail(quoted + " is outside " + mName + " (it resolves to " + resolved.string() + ")");
    if (!fs::is_regular_file(resolved, ec)) return fail(quoted + " is not a regular file");
    return resolved;
}

std::optional<std::string> CompositionFolder::read(std::string_view name, std::string* error) const {
    const std::optional<fs::path> resolved = resolve(name, error);
    if (!resolved) return std::nullopt;
    // The path is resolved: a link in its place now was put there after the check.
    RegularFileOptions options;
    options.maximumSize = kMaximumTextFileSize;
    options.refuseSymbolicLink = true;
    return readRegularFile(resolved->string(), options, error);
}

std::optional<std::string> readCompositionTextFile(const fs::path& path, std::string* error) {
    RegularFileOptions options;
    options.maximumSize = kMaximumTextFileSize;
    return readRegularFile(path.string(), options, error);
}

} // namespace Zelt::Platform
