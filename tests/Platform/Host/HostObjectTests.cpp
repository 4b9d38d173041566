/*
 * Follows a host object from creation out of class tables to its last release, and checks that bad
 * input creates nothing. The class tables set the storage size and the finalise callback, while
 * the allocator passed to create supplies the storage. The callbacks here are plain functions with
 * no state of their own, so they report through gJournal, which the fixture points at its own
 * journal for the length of a test. The tests then read the journal to learn what ran and in which
 * order.
 */
#include "Platform/Host/HostObject.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <cstring>
#include <string>
#include <vector>

using namespace Zelt::Platform;

namespace {

constexpr uint64_t kStorageSize = 40;

// What the object's storage, finalisation and allocator went through, in order.
struct Journal {
    std::vector<std::string> events;
    int finalizeCalls = 0;
    size_t allocatedSize = 0;
    bool storageZeroedAtCreation = false;
    bool storageReadableAtFinalize = false;
};
// Null outside a test. The callbacks use it unchecked, so an object that reports here has to be
// created and released between SetUp and TearDown.
Journal* gJournal = nullptr;

void recordFinalize(HostObject* object) {
    ++gJournal->finalizeCalls;
    gJournal->events.push_back("finalize");
    // The storage is still there while finalisation runs.
    auto* storage = static_cast<const unsigned char*>(HostObjectGetStorage(object));
    // The test puts these two markers in the first and last byte, so finding both shows that the
    // whole block is still intact. An object without storage gives null and leaves the flag false.
    gJournal->storageReadableAtFinalize = storage && storage[0] == 0xA5 && storage[kStorageSize - 1] == 0x5A;
}

void* journalAllocate(const Allocator* allocator, size_t size) {
    gJournal->events.push_back("allocate");
    gJournal->allocatedSize = size;
    // Dirty memory, so that only the object's own clearing can make it zero.
    void* block = Allocator::getDefault()->allocate(allocator, size);
    if (block) std::memset(block, 0xEE, size);
    return block;
}
void journalDeallocate(const Allocator* allocator, void* block) {
    gJournal->events.push_back("deallocate");
    // The block came from the default allocator's function in journalAllocate, so it has to go
    // back through the matching one.
    Allocator::getDefault()->deallocate(allocator, block);
}
// Plays an allocator that has run out of memory; create has to turn the null into status -108.
void* failAllocate(const Allocator*, size_t) {
    return nullptr;
}

const Allocator kJournalAllocator{journalAllocate, journalDeallocate, nullptr};
const Allocator kFailingAllocator{failAllocate, journalDeallocate, nullptr};

const BaseClassTable kBase = {.version = 0, .storageSize = kStorageSize, .finalize = recordFinalize};
const BaseClassTable kBaseWithoutStorage = {.version = 0, .storageSize = 0, .finalize = recordFinalize};
const UnitClassTable kUnit = {};
// An object keeps the address of its table set, which the accessor test compares, so these sets
// are constants that outlive the objects made from them.
const ClassTableSet kTables = {nullptr, &kBase, &kUnit};
const ClassTableSet kTablesWithoutStorage = {nullptr, &kBaseWithoutStorage, &kUnit};
const ClassTableSet kTablesWithoutBase = {nullptr, nullptr, &kUnit};

class HostObjects : public Zelt::Test::BalancedTest {
protected:
    void SetUp() override { gJournal = &mJournal; }
    void TearDown() override {
        // The switch outlasts a single test. Without this reset, a test that stopped at a failed
        // assertion would make creations in the following tests fail too.
        HostObject::setCreateFailureForTesting(0);
        gJournal = nullptr;
        // The override replaces the base version, so the base check has to be called by hand. It
        // comes last, after this fixture's own state is put back.
        BalancedTest::TearDown();
    }
    Journal mJournal;
};

} // namespace

TEST_F(HostObjects, StorageHasTheDeclaredSizeAndStartsZeroed) {
    HostObject* raw = nullptr;
    ASSERT_EQ(HostObject::create(&kJournalAllocator, &kTables, HostObject::unitClassID(), &raw), 0);
    // create hands out the first reference and adopt takes it over without adding one, which is
    // why the count is 1 and not 2.
    Ref<HostObject> object = adopt(raw);
    EXPECT_EQ(object->retainCount(), 1);
    // The allocator is asked for exactly the 40 declared bytes, with nothing added for the object
    // itself.
    EXPECT_EQ(mJournal.allocatedSize, kStorageSize);
    ASSERT_EQ(object->storageSize(), kStorageSize);
    const auto* storage = static_cast<const unsigned char*>(object->storage());
    ASSERT_NE(storage, nullptr);
    // journalAllocate filled the block with 0xEE, so zeros here can only come from the object's
    // own clearing.
    EXPECT_EQ(std::vector<unsigned char>(storage, storage + kStorageSize),
              std::vector<unsigned char>(kStorageSize, 0));

    EXPECT_EQ(HostObjectGetStorage(object.get()), object->storage());
    EXPECT_EQ(HostObjectGetClassTables(object.get()), &kTables);
    EXPECT_EQ(HostObjectGetUnitTable(object.get()), &kUnit);
    EXPECT_EQ(HostObjectGetAllocator(object.get()), &kJournalAllocator);
    EXPECT_EQ(object->classID(), HostObject::unitClassID());
}

TEST_F(HostObjects, FinalisationRunsOnceOnTheLastReleaseBeforeTheStorageGoes) {
    HostObject* raw = nullptr;
    ASSERT_EQ(HostObject::create(&kJournalAllocator, &kTables, HostObject::unitClassID(), &raw), 0);
    auto* storage = static_cast<unsigned char*>(raw->storage());
    storage[0] = 0xA5;
    storage[kStorageSize - 1] = 0x5A;

    // The count goes 2, 1, 2, 1 and does not reach zero, so nothing may be finalised yet. Plain
    // pointers are used so that the test decides on each release itself.
    raw->retain();
    raw->release();
    raw->retain();
    raw->release();
    EXPECT_EQ(mJournal.finalizeCalls, 0);
    // Takes the count to zero. raw is invalid from here on, and the checks read only the journal,
    // which belongs to the fixture.
    raw->release();
    EXPECT_EQ(mJournal.finalizeCalls, 1);
    EXPECT_TRUE(mJournal.storageReadableAtFinalize);
    EXPECT_EQ(mJournal.events, (std::vector<std::string>{"allocate", "finalize", "deallocate"}));
}

TEST_F(HostObjects, AnObjectWithoutStorageIsStillFinalised) {
    HostObject* raw = nullptr;
    ASSERT_EQ(HostObject::create(nullptr, &kTablesWithoutStorage, HostObject::unitClassID(), &raw), 0);
    EXPECT_EQ(raw->storage(), nullptr);
    EXPECT_EQ(raw->storageSize(), 0u);
    // A null allocator passed to create is replaced by the default one, and the accessor reports
    // that replacement.
    EXPECT_EQ(HostObjectGetAllocator(raw), Allocator::getDefault());
    raw->release();
    EXPECT_EQ(mJournal.finalizeCalls, 1);
}

TEST_F(HostObjects, CreationFailuresLeaveNoObject) {
    // Its address is a valid non-null pointer that matches no class, which is all the unknown
    // class row needs.
    const char otherClass = 'x';
    struct Case {
        const char* name;
        const Allocator* allocator;
        const ClassTableSet* tables;
        HostClassID classID;
        // 0 turns the switch off; any other value is returned by create unchanged.
        int32_t failureSwitch;
        int32_t expected;
    };
    const Case cases[] = {
        {"null tables", nullptr, nullptr, HostObject::unitClassID(), 0, -50},
        {"no base table", nullptr, &kTablesWithoutBase, HostObject::unitClassID(), 0, -50},
        {"null class", nullptr, &kTables, nullptr, 0, -50},
        {"unknown class", nullptr, &kTables, &otherClass, 0, -50},
        {"storage allocation fails", &kFailingAllocator, &kTables, HostObject::unitClassID(), 0, -108},
        {"failure switch", nullptr, &kTables, HostObject::unitClassID(), -108, -108},
        {"failure switch, other status", nullptr, &kTables, HostObject::unitClassID(), -1, -1},
    };
    for (const Case& c : cases) {
        HostObject::setCreateFailureForTesting(c.failureSwitch);
        // A junk value that is not dereferenced. Finding null afterwards proves that create
        // cleared the output itself and did not merely leave it alone.
        HostObject* object = reinterpret_cast<HostObject*>(0x1);
        EXPECT_EQ(HostObject::create(c.allocator, c.tables, c.classID, &object), c.expected) << c.name;
        EXPECT_EQ(object, nullptr) << c.name;
        HostObject::setCreateFailureForTesting(0);
    }
    // With nowhere to put the result, creation is refused even though the other arguments are
    // good.
    EXPECT_EQ(HostObject::create(nullptr, &kTables, HostObject::unitClassID(), nullptr), -50);
    // An object whose storage never existed is not finalised.
    EXPECT_EQ(mJournal.finalizeCalls, 0);

    // Turning the switch off makes creation work again.
    HostObject* object = nullptr;
    ASSERT_EQ(HostObject::create(nullptr, &kTables, HostObject::unitClassID(), &object), 0);
    object->release();
}

TEST_F(HostObjects, AccessorsAcceptANullObject) {
    // Each accessor answers null for a null object, so a caller may ask without checking first.
    EXPECT_EQ(HostObjectGetStorage(nullptr), nullptr);
    EXPECT_EQ(HostObjectGetClassTables(nullptr), nullptr);
    EXPECT_EQ(HostObjectGetUnitTable(nullptr), nullptr);
    EXPECT_EQ(HostObjectGetAllocator(nullptr), nullptr);
}
