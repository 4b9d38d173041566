#pragma once
// The host's object system: the objects that stand for units towards the host. An object carries
// a class-table set, an allocator and storage of the size its base table declares; its
// finalisation entry runs exactly once, on the last release, before the storage goes.

#include "Platform/Core/Allocator.h"
#include "Platform/Core/Ref.h"
#include "Platform/Host/ClassTables.h"

#include <cstdint>

namespace Zelt::Platform {

using HostClassID = const void*;

class HostObject final : public Object {
public:
    ZELT_DECLARE_TYPE();

    // The class identifier of unit objects.
    static HostClassID unitClassID() noexcept;

    // Creates a derived object: status 0 and a new object (one reference for the caller), -50 for
    // a missing argument or an unknown class, -108 when the storage cannot be allocated.
    static int32_t create(const Allocator* allocator, const ClassTableSet* tables, HostClassID classID,
                          HostObject** outObject);

    void* storage() const noexcept { return mStorage; }
    size_t storageSize() const noexcept { return mStorageSize; }
    const ClassTableSet* classTables() const noexcept { return mTables; }
    const Allocator* allocator() const noexcept { return mAllocator; }
    HostClassID classID() const noexcept { return mClassID; }

    // Test switch: the next create calls fail with this status (0 turns it off).
    static void setCreateFailureForTesting(int32_t status) noexcept;

private:
    HostObject(const Allocator* allocator, const ClassTableSet* tables, HostClassID classID);
    ~HostObject() override;
    void lastReferenceReleased() const noexcept override;

    const Allocator* mAllocator;
    const ClassTableSet* mTables;
    HostClassID mClassID;
    void* mStorage = nullptr;
    size_t mStorageSize = 0;
};

// Null-safe accessors in the style the unit's table entries use. The storage is null for a null
// object or one whose base table declares no storage.
void* HostObjectGetStorage(const HostObject* object) noexcept;
const ClassTableSet* HostObjectGetClassTables(const HostObject* object) noexcept;
const UnitClassTable* HostObjectGetUnitTable(const HostObject* object) noexcept;
const Allocator* HostObjectGetAllocator(const HostObject* object) noexcept;

} // namespace Zelt::Platform
