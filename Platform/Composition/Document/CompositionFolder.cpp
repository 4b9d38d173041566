#include "Platform/Composition/Document/CompositionFolder.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace Zelt::Platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaximumTextFileSize = 16u << 20;

// Whether `inner` is `outer` or lies below it; both are canonical.
bool isWithin(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break; // trailing separator
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

} // namespace

CompositionFolder::CompositionFolder(const fs::path& compositionPath) {
    std::error_code ec;
    fs::path parent = compositionPath.parent_path();
    if (parent.empty()) parent = ".";
    mFolder = fs::weakly_canonical(fs::absolute(parent, ec), ec);
    if (ec) mFolder = parent.lexically_normal();
}

std::optional<fs::path> CompositionFolder::resolve(std::string_view name, std::string* error) const {
    auto fail = [&](std::string message) -> std::optional<fs::path> {
        if (error) *error = std::move(message);
        return std::nullopt;
    };
    const std::string quoted = "file \"" + std::string(name) + "\"";
    if (name.empty()) return fail("empty file name");
    const fs::path relative(name);
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
        return fail(quoted + " is an absolute path; files must lie in the composition's folder");
    const fs::path lexical = relative.lexically_normal();
    if (!lexical.empty() && *lexical.begin() == "..")
        return fail(quoted + " is outside the composition's folder");

    std::error_code ec;
    const fs::path folder = fs::canonical(mFolder, ec);
    if (ec) return fail("the composition's folder cannot be read: " + ec.message());
    const fs::path resolved = fs::canonical(folder / lexical, ec);
    if (ec) return fail(quoted + " cannot be found: " + ec.message());
    if (!isWithin(folder, resolved))
        return fail(quoted + " is outside the composition's folder (it resolves to " + resolved.string() +
                    ")");
    if (!fs::is_regular_file(resolved, ec)) return fail(quoted + " is not a regular file");
    return resolved;
}

std::optional<std::string> readCompositionTextFile(const fs::path& path, std::string* error) {
    auto fail = [&](std::string message) -> std::optional<std::string> {
        if (error) *error = std::move(message);
        return std::nullopt;
    };
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return fail("cannot read " + path.string() + ": " + ec.message());
    if (size > kMaximumTextFileSize) return fail(path.string() + " is larger than 16 MiB");
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return fail("cannot open " + path.string() + ": " + std::strerror(errno));
    std::ostringstream text;
    text << stream.rdbuf();
    if (stream.bad()) return fail("cannot read " + path.string());
    return std::move(text).str();
}

} // namespace Zelt::Platform
