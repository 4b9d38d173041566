#include "Hosts/Common/PathChecks.h"

namespace Zelt::Hosts {

namespace fs = std::filesystem;

bool isRegularFile(const fs::path& path) noexcept {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool isFolder(const fs::path& path) noexcept {
    std::error_code error;
    return fs::is_directory(path, error);
}

fs::path absolutePath(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::absolute(path, error);
    return error ? path : result.lexically_normal();
}

} // namespace Zelt::Hosts
