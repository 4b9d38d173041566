#include "Tools/tessel/Media/PendingFiles.h"

#include <unistd.h>

#include <mutex>
#include <unordered_set>

namespace Zelt::Tessel {

namespace {

struct Registry {
    std::mutex lock;
    // A numbered sequence may hold many thousands until its commit.
    std::unordered_multiset<std::string> paths;
};

// Never destroyed: the thread that ends the process may use it while static objects go.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

} // namespace

void addPendingFile(const std::string& path) {
    Registry& files = registry();
    const std::lock_guard guard(files.lock);
    files.paths.insert(path);
}

void forgetPendingFile(const std::string& path) {
    Registry& files = registry();
    const std::lock_guard guard(files.lock);
    if (const auto found = files.paths.find(path); found != files.paths.end()) files.paths.erase(found);
}

void removePendingFiles() noexcept {
    Registry& files = registry();
    const std::lock_guard guard(files.lock);
    for (const std::string& path : files.paths)
        unlink(path.c_str());
    files.paths.clear();
}

} // namespace Zelt::Tessel
