#include "Hosts/Common/UnitBundle.h"

#include "Hosts/Common/HostError.h"

#include <dlfcn.h>

namespace Zelt::Hosts {

namespace {

std::string loaderError() {
    const char* error = dlerror();
    return error ? error : "unknown reason";
}

} // namespace

UnitBundle::UnitBundle(const std::string& path) : mPath(path) {
    // RTLD_LOCAL: the bundle's own symbols stay out of the host's way; it exports one anyway.
    // RTLD_NODELETE: the code stays mapped after the last close. The bundle keeps state for the
    // whole process (its debug settings, read once), and work its queues still finish after the
    // units are gone must not lose its code.
    mHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!mHandle) throw HostError("cannot load the unit bundle: " + loaderError());
    mEntry = reinterpret_cast<UnitEntryPoint>(dlsym(mHandle, kZeltUnitEntryPointName));
    if (!mEntry) {
        const std::string reason = loaderError();
        dlclose(mHandle);
        throw HostError("the unit bundle " + path +
                        " has no entry point ZeltUnitTesselPatchEntry: " + reason);
    }
}

UnitBundle::~UnitBundle() {
    dlclose(mHandle);
}

} // namespace Zelt::Hosts
