/*
 * Gives fuzz targets a scratch folder on disk and a check on the number of live objects. The
 * folder is created on construction and removed with its contents on destruction; whatever is put
 * in it gets its missing parent folders first. Setup errors are thrown, whereas a changed object
 * count is printed and aborts the process.
 */
#include "fuzz/FuzzSupport.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace Zelt::Fuzz {

FuzzFolder::FuzzFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelt-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so the string then holds the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    mPath = pattern;
}

FuzzFolder::~FuzzFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor. Symbolic
    // links are removed themselves, not what they point at.
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
}

std::string FuzzFolder::write(std::string_view name, std::string_view bytes) const {
    const std::filesystem::path target = mPath / name;
    std::filesystem::create_directories(target.parent_path());
    // Truncating matters when a name is reused: a shorter input must not keep the tail of a longer
    // one.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + target.string());
    return target.string();
}

void FuzzFolder::copyFromSource(std::string_view sourcePath, std::string_view name) const {
    const std::filesystem::path source = std::filesystem::path(ZELT_SOURCE_DIR) / sourcePath;
    std::ifstream in(source, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + source.string());
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    write(name, bytes);
}

void FuzzFolder::link(std::string_view name, const std::filesystem::path& target) const {
    const std::filesystem::path at = mPath / name;
    std::filesystem::create_directories(at.parent_path());
    // A relative target resolves from the folder that holds the link, not from the working
    // directory. An existing name makes this throw.
    std::filesystem::create_symlink(target, at);
}

void FuzzFolder::fifo(std::string_view name) const {
    const std::filesystem::path at = mPath / name;
    std::filesystem::create_directories(at.parent_path());
    if (::mkfifo(at.c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO at " + at.string());
}

void LiveObjectsBaseline::check(const char* where) const {
    bool balanced = true;
    for (const auto& [name, count] : Platform::LiveObjects::snapshot()) {
        const auto found = mBaseline.find(name);
        // A type the baseline has never seen counts as 0 before, so its first surviving object is
        // already a difference.
        const int64_t before = found == mBaseline.end() ? 0 : found->second;
        if (count != before) {
            std::fprintf(stderr, "%s: %lld live %s objects, %lld before\n", where,
                         static_cast<long long>(count), name.c_str(), static_cast<long long>(before));
            balanced = false;
        }
    }
    // Aborts only after the loop, so that every difference found is printed first.
    if (!balanced) std::abort();
}

std::string_view SmallPng() noexcept {
    // 2 x 2, 8-bit RGBA: red, green / blue, white.
    static constexpr unsigned char kPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72,
        0xb6, 0x0d, 0x24, 0x00, 0x00, 0x00, 0x12, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
        0xcf, 0xc0, 0xf0, 0x1f, 0x0c, 0x81, 0x34, 0x18, 0x00, 0x00, 0x49, 0xc8, 0x09, 0xf7, 0xf9,
        0xab, 0xb6, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
    };
    // The size is passed explicitly because the data contains zero bytes; the static array keeps
    // the view valid after the return.
    return {reinterpret_cast<const char*>(kPng), sizeof kPng};
}

} // namespace Zelt::Fuzz
