// The tessel program loads the tool as a module of its own, privately. The tool links the media
// libraries, over a hundred objects with their dependencies; were they in the global scope, every
// library loaded after them (the GL driver and its shader compiler, which the unit loads) would
// look up each of its symbols in all of them first, which costs a start about 90 ms.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string executableFolder() {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<size_t>(length) >= path.size()) return ".";
    path.resize(static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

int main(int argc, char** argv) {
    const std::string module = executableFolder() + "/../" ZELT_INSTALL_LIBDIR "/zelt/" ZELT_TOOL_MODULE;
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "tessel: cannot load the tool: %s\n", dlerror());
        return 1;
    }
    using Main = int (*)(int, char**);
    const auto run = reinterpret_cast<Main>(dlsym(handle, "zeltTesselMain"));
    if (!run) {
        std::fprintf(stderr, "tessel: %s is not the tool: %s\n", module.c_str(), dlerror());
        return 1;
    }
    return run(argc, argv);
}
