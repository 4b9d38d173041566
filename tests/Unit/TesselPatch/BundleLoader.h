#pragma once
// Loads the built bundle the way a host does and hands out its entry point.

#include "Platform/Core/Allocator.h"
#include "Platform/Host/ClassTables.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace Zelt::Test {

using BundleEntry = int32_t (*)(const Platform::Allocator*, const Platform::UnitDescription*,
                                Platform::HostObject**);

class BundleLoader {
public:
    // The bundle stays mapped after dlclose, as in a host that keeps its bundles: what it keeps
    // for the life of the process (the debug preferences, say) stays reachable.
    BundleLoader() : mHandle(dlopen(ZELT_BUNDLE_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
        EXPECT_NE(mHandle, nullptr) << dlerror();
        if (mHandle) mEntry = reinterpret_cast<BundleEntry>(dlsym(mHandle, "ZeltUnitTesselPatchEntry"));
    }
    ~BundleLoader() {
        if (mHandle) dlclose(mHandle);
    }
    BundleLoader(const BundleLoader&) = delete;
    BundleLoader& operator=(const BundleLoader&) = delete;

    BundleEntry entry() const { return mEntry; }
    void* handle() const { return mHandle; }

private:
    void* mHandle;
    BundleEntry mEntry = nullptr;
};

} // namespace Zelt::Test
