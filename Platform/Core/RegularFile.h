#pragma once
// Reads whole files that must be regular files: opened without blocking (a FIFO or a device in
// the place of a file must not hang the caller in open() or read()), checked on the open
// descriptor (so a file swapped after a check is still refused), and bounded in size. Symbolic
// links in the path are refused too when the caller asks, for paths that were already resolved.

#include <cstddef>
#include <optional>
#include <string>

namespace Zelt::Platform {

struct RegularFileOptions {
    size_t maximumSize = 16u << 20;
    // Refuse a path with a symbolic link in it (for resolved paths): an absolute path is opened
    // one folder at a time without following links, so that a link swapped in after the path
    // was resolved does not lead elsewhere; a relative one only refuses a final link.
    bool refuseSymbolicLink = false;
};

// The bytes of the file; nothing, and `error` set to a sentence naming the path and the reason
// (no trailing period), when it is missing, not a regular file, larger than the limit or
// unreadable.
std::optional<std::string> readRegularFile(const std::string& path, const RegularFileOptions& options,
                                           std::string* error);

} // namespace Zelt::Platform
