#pragma once
// The loaded unit bundle and its one entry point.

#include "Hosts/Common/ZeltUnitHost.h"

#include <cstdint>
#include <string>

namespace Zelt::Hosts {

class UnitBundle {
public:
    // Loads the bundle and finds ZeltUnitTesselPatchEntry. Throws HostError with the loader's
    // reason.
    explicit UnitBundle(const std::string& path);
    ~UnitBundle();
    UnitBundle(const UnitBundle&) = delete;
    UnitBundle& operator=(const UnitBundle&) = delete;

    UnitEntryPoint entry() const noexcept { return mEntry; }
    const std::string& path() const noexcept { return mPath; }

private:
    std::string mPath;
    void* mHandle = nullptr;
    UnitEntryPoint mEntry = nullptr;
};

} // namespace Zelt::Hosts
