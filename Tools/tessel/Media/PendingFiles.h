#pragma once
// The temporary files of every output of the process that are not yet in place, so that a run
// ended at once (a second Ctrl-C) can still remove them before the process goes.

#include <string>

namespace Zelt::Tessel {

void addPendingFile(const std::string& path);
// Once the file was moved into place or removed.
void forgetPendingFile(const std::string& path);
// Removes every pending file; called from the thread that ends the process.
void removePendingFiles() noexcept;

} // namespace Zelt::Tessel
