/*
 * Reads a whole regular file into a string, or returns nothing and reports a message. The path is
 * opened first, in one call or folder by folder when links are refused, and kind and size are then
 * checked on the open descriptor. Because those checks do not go back to the path, they describe
 * the very file that the read loop consumes. Descriptor closes what was opened on each way out,
 * errors included.
 */
#include "Platform/Core/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Zelt::Platform {

namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

const char* kindOf(mode_t mode) noexcept {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "something other than a file";
}

} // namespace

std::optional<std::string> readRegularFile(const std::string& path, const RegularFileOptions& options,
                                           std::string* error) {
    // error may be null, and a successful read leaves it untouched.
    auto fail = [&](std::string message) -> std::optional<std::string> {
        if (error) *error = std::move(message);
        return std::nullopt;
    };
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (options.refuseSymbolicLink) flags |= O_NOFOLLOW;
    Descriptor file;
    if (options.refuseSymbolicLink && !path.empty() && path.front() == '/') {
        // A resolved path has no link in it: walking it one folder at a time without following
        // links keeps one that was swapped in after the check from leading elsewhere.
        Descriptor folder;
        folder.fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        // For /a/b.txt the walk opens a relative to the root, then b.txt relative to a with the
        // read flags.
        size_t start = 1;
        while (folder.fd >= 0) {
            const size_t end = path.find('/', start);
            const std::string component = path.substr(start, end == std::string::npos ? end : end - start);
            if (end == std::string::npos) {
                do {
                    file.fd = ::openat(folder.fd, component.c_str(), flags);
                } while (file.fd < 0 && errno == EINTR);
                break;
            }
            // A doubled slash gives an empty component, which stays in the same folder by
            // duplicating its descriptor.
            const int next = component.empty() ? ::dup(folder.fd)
                                               : ::openat(folder.fd, component.c_str(),
                                                          O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(folder.fd);
            // A failed step stores -1 here, which ends the loop with file.fd still -1 and leads to
            // the error return below.
            folder.fd = next;
            start = end + 1;
        }
    } else {
        do {
            file.fd = ::open(path.c_str(), flags);
        } while (file.fd < 0 && errno == EINTR);
    }
    if (file.fd < 0) {
        if ((errno == ELOOP || errno == ENOTDIR) && options.refuseSymbolicLink)
            return fail(path + " is reached through a symbolic link where a resolved path was expected");
        return fail("cannot read " + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return fail("cannot read " + path + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return fail(path + " is " + std::string(kindOf(info.st_mode)) + ", not a regular file");
    // Refused before any memory is reserved; a file of exactly the maximum size passes.
    if (static_cast<unsigned long long>(info.st_size) > options.maximumSize)
        return fail(path + " is larger than " + std::to_string(options.maximumSize) + " bytes");
    std::string bytes;
    bytes.reserve(static_cast<size_t>(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd, chunk, sizeof chunk);
        if (got == 0) break;
        if (got < 0) {
            // A signal interrupted the read before any data arrived, so it is repeated.
            if (errno == EINTR) continue;
            return fail("cannot read " + path + ": " + std::strerror(errno));
        }
        // The file may grow while it is read.
        if (bytes.size() + static_cast<size_t>(got) > options.maximumSize)
            return fail(path + " is larger than " + std::to_string(options.maximumSize) + " bytes");
        // A read may return less than a full chunk, so just the bytes it delivered are appended.
        bytes.append(chunk, static_cast<size_t>(got));
    }
    return bytes;
}

} // namespace Zelt::Platform
