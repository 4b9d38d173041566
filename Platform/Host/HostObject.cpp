/*
 * Builds reference-counted objects that pair a class-table set with a zeroed storage block.
 * Creation checks the arguments, makes the object and then its storage; the last release runs the
 * finalize entry, after which the destructor hands the storage back to the allocator it came from.
 * Tables and allocator are kept as plain pointers, so both must outlive the object.
 */
#include "Platform/Host/HostObject.h"

#include <atomic>
#include <cstring>

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(HostObject, "HostObject")

namespace {
// Only the address matters, as the class identifier; the value is not read.
const char kUnitClass = 'u';
std::atomic<int32_t> gCreateFailure{0};
} // namespace

HostClassID HostObject::unitClassID() noexcept { return &kUnitClass; }

void HostObject::setCreateFailureForTesting(int32_t status) noexcept { gCreateFailure.store(status); }

int32_t HostObject::create(const Allocator* allocator, const ClassTableSet* tables, HostClassID classID,
                           HostObject** outObject) {
    if (!outObject) return -50;
    *outObject = nullptr;
    // Comes after outObject is cleared, so a forced failure leaves the caller with null as well.
    if (const int32_t failure = gCreateFailure.load()) return failure;
    if (!tables || !tables->base || classID != unitClassID()) return -50;
    auto* object = new HostObject(Allocator::resolve(allocator), tables, classID);
    const size_t size = static_cast<size_t>(tables->base->storageSize);
    if (size) {
        object->mStorage = object->mAllocator->allocate(object->mAllocator, size);
        if (!object->mStorage) {
            object->mTables = nullptr; // nothing to finalise
            // With the tables cleared the last release skips finalize, which would otherwise meet
            // an object without its storage.
            object->release();
            return -108;
        }
        std::memset(object->mStorage, 0, size);
        object->mStorageSize = size;
    }
    *outObject = object;
    return 0;
}

HostObject::HostObject(const Allocator* allocator, const ClassTableSet* tables, HostClassID classID)
    : Object(staticType()), mAllocator(allocator), mTables(tables), mClassID(classID) {}

HostObject::~HostObject() {
    if (mStorage) mAllocator->deallocate(mAllocator, mStorage);
}

void HostObject::lastReferenceReleased() const noexcept {
    // Finalisation runs once, while the storage still exists.
    if (mTables && mTables->base && mTables->base->finalize) mTables->base->finalize(const_cast<HostObject*>(this));
    delete this;
}

void* HostObjectGetStorage(const HostObject* object) noexcept { return object ? object->storage() : nullptr; }

const ClassTableSet* HostObjectGetClassTables(const HostObject* object) noexcept {
    return object ? object->classTables() : nullptr;
}

const UnitClassTable* HostObjectGetUnitTable(const HostObject* object) noexcept {
    const ClassTableSet* tables = HostObjectGetClassTables(object);
    // The result may be null for a valid object too, since create insists only on the base table.
    return tables ? tables->unit : nullptr;
}

const Allocator* HostObjectGetAllocator(const HostObject* object) noexcept {
    return object ? object->allocator() : nullptr;
}

} // namespace Zelt::Platform
