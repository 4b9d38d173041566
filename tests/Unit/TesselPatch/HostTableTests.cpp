/*
 * Calls a unit's operations through its function table, as a host does, and checks what happens at
 * that boundary: which arguments are refused, how property sizes are handled, which calls reach
 * the unit and how exceptions become statuses. The fixture makes a fresh hosted probe unit for
 * each test. Tests call through table() and set or read the probe's hooks and counters through
 * hosted.unit, so that both sides of a call can be compared. Two units derived from the probe
 * throw on request, one from Start, the other while it is being made.
 */
#include "Platform/Core/String.h"
#include "Platform/Host/HostObject.h"
#include "Utility/Zelt_Synchronization.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Units/ZeltUBase/ProbeUnit.h"
#include "tests/Units/ZeltUBase/UnitTestKit.h"

#include <cstring>
#include <new>

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using Zelt::Test::HostedUnit;
using Zelt::Test::ProbeUnit;

namespace {

class HostTable : public ::testing::Test {
protected:
    // The test bodies use hosted.unit without checking it; a failed ASSERT here keeps them from
    // running.
    void SetUp() override { ASSERT_NE(hosted.unit, nullptr); }
    const UnitClassTable& table() const { return *hosted.table(); }
    // First member, so that it checks the counters after the unit is gone.
    Zelt::Test::LiveObjectsGuard guard;
    HostedUnit<ProbeUnit> hosted;
};

} // namespace

TEST_F(HostTable, GetPropertyFollowsTheSizeAndTruncationRules) {
    // Property 28 is 12 bytes: the state number, then the name's reference.
    auto name = String::create("Morning");
    // A 4-byte number and an 8-byte pointer make 12 bytes only without padding, so the record can
    // be compared byte by byte.
    const StateRecord record{-1, name.get()};
    ASSERT_EQ(table().setProperty(hosted.get(), kZeltUnitProperty_StateName, 0, 0, &record, sizeof record),
              0);
    // These bytes include the pointer itself, so a read has to give back the same String object,
    // not an equal copy.
    uint8_t full[12];
    std::memcpy(full, &record, sizeof full);

    // data and outSize tell whether the call gets a pointer or null for each. outSizeAfter counts
    // only when outSize is true. bytesWritten is how much of the buffer must match the record; the
    // rest must be untouched.
    struct Case {
        const char* what;
        uint32_t property;
        bool data;
        uint32_t dataSize;
        bool outSize;
        int32_t status;
        uint32_t outSizeAfter;
        size_t bytesWritten;
    };
    // Without an out size the given size must be exactly 12, as the caller could not learn of a
    // difference. With one, the smaller of the two sizes is copied and the out size reports the
    // full 12: a size of 8 writes 8 bytes and reports 12, a size of 20 writes 12 and reports 12. A
    // refused call sets the out size to 0.
    const Case cases[] = {
        {"no data, no out size", kZeltUnitProperty_StateName, false, 0, false, 0, 0, 0},
        {"no data: the size", kZeltUnitProperty_StateName, false, 0, true, 0, 12, 0},
        {"no data, unknown property", 9999, false, 0, true, kZeltUnitErr_InvalidProperty, 0, 0},
        {"data of size 0", kZeltUnitProperty_StateName, true, 0, true, kZeltStatus_BadParameter, 0, 0},
        {"exact size without out size", kZeltUnitProperty_StateName, true, 12, false, 0, 0, 12},
        {"smaller without out size", kZeltUnitProperty_StateName, true, 8, false, kZeltStatus_BadParameter, 0,
         0},
        {"larger without out size", kZeltUnitProperty_StateName, true, 16, false, kZeltStatus_BadParameter, 0,
         0},
        {"smaller with out size: truncated", kZeltUnitProperty_StateName, true, 8, true, 0, 12, 8},
        {"larger with out size", kZeltUnitProperty_StateName, true, 20, true, 0, 12, 12},
        {"unknown property with data", 9999, true, 4, true, kZeltUnitErr_InvalidProperty, 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t buffer[24];
        // The fill pattern shows which bytes were written. The buffer is larger than the largest
        // size passed, 20, so a write past that size is seen too.
        std::memset(buffer, 0xAB, sizeof buffer);
        // Neither 0 nor 12, so each expected value proves that the out size was written.
        uint32_t outSize = 0xDEADBEEF;
        const int32_t status = table().getProperty(hosted.get(), c.property, 0, 0, c.data ? buffer : nullptr,
                                                   c.dataSize, c.outSize ? &outSize : nullptr);
        EXPECT_EQ(status, c.status) << c.what;
        if (c.outSize) {
            EXPECT_EQ(outSize, c.outSizeAfter) << c.what;
        }
        // For cases that write nothing this compares 0 bytes and passes; there the loop below does
        // the checking.
        EXPECT_EQ(std::memcmp(buffer, full, c.bytesWritten), 0) << c.what;
        for (size_t i = c.bytesWritten; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], 0xAB) << c.what << " byte " << i;
    }
    // The borrowed name was handed out without a reference for the caller.
    EXPECT_EQ(name->retainCount(), 2);
}

TEST_F(HostTable, SetPropertyNeedsDataAndSizeTogether) {
    const uint32_t value = 5;
    EXPECT_EQ(table().setProperty(hosted.get(), kZeltUnitProperty_InputValue, 1, 0, nullptr, 0), -50);
    // A missing pointer or a zero size is enough for -50, whatever the other one is.
    EXPECT_EQ(table().setProperty(hosted.get(), kZeltUnitProperty_InputValue, 1, 0, nullptr, 4), -50);
    EXPECT_EQ(table().setProperty(hosted.get(), kZeltUnitProperty_InputValue, 1, 0, &value, 0), -50);
    EXPECT_EQ(table().setProperty(hosted.get(), kZeltUnitProperty_InputValue, 1, 0, &value, 4), 0);
    // Thrown statuses arrive as statuses.
    EXPECT_EQ(table().setProperty(hosted.get(), kZeltUnitProperty_InputValue, 1, 3, &value, 4),
              kZeltUnitErr_InvalidElement);
    EXPECT_EQ(table().setProperty(hosted.get(), kZeltUnitProperty_ElementName, 8, 0, &value, 8),
              kZeltUnitErr_InvalidScope);
}

TEST_F(HostTable, InfoCopiesIntoWhicheverOutArgumentsArePresent) {
    uint32_t size = 0;
    // Starts as true so that the false expected below must have been written by the call.
    bool writable = true;
    EXPECT_EQ(table().getPropertyInfo(hosted.get(), kZeltUnitProperty_SetupFlag, 0, 0, &size, nullptr), 0);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(
        table().getPropertyInfo(hosted.get(), kZeltUnitProperty_LastRenderError, 0, 0, nullptr, &writable),
        0);
    EXPECT_FALSE(writable);
    // Leaving out both results does not skip the checks: the scope is still looked at and refused.
    EXPECT_EQ(table().getPropertyInfo(hosted.get(), kZeltUnitProperty_MediaType, 0, 0, nullptr, nullptr),
              kZeltUnitErr_InvalidScope);
}

TEST_F(HostTable, RenderNeedsBothPointers) {
    uint32_t flags = 0;
    SampleBuffer* sample = nullptr;
    int renders = 0;
    hosted.unit->renderBus = [&renders](uint32_t, uint32_t, uint32_t*, Ref<SampleBuffer>&) {
        // The comma counts the call and then returns 0, and the sample is left empty. The count
        // shows whether a call got past the pointer checks.
        return ++renders, 0;
    };
    EXPECT_EQ(table().render(hosted.get(), 0, 0, nullptr, &sample), -50);
    EXPECT_EQ(table().render(hosted.get(), 0, 0, &flags, nullptr), -50);
    EXPECT_EQ(renders, 0);
    EXPECT_EQ(table().render(hosted.get(), 0, 0, &flags, &sample), 0);
    EXPECT_EQ(renders, 1);
}

TEST_F(HostTable, LifecycleOperationsReachTheUnit) {
    int dummy = 0;
    EXPECT_EQ(table().unitQuery(hosted.get(), &dummy), 1);
    EXPECT_EQ(table().unitQuery(hosted.get(), nullptr), -50);
    void* reference = nullptr;
    EXPECT_EQ(table().getUnitReference(hosted.get(), nullptr), -50);
    EXPECT_EQ(table().getUnitReference(hosted.get(), &reference), 0);
    // The unit is converted to ZeltUBase before the comparison because the reference is an untyped
    // pointer to that base, whose address need not equal that of the derived object.
    EXPECT_EQ(reference, static_cast<ZeltUBase*>(hosted.unit));

    // Uninitializing a unit that was never initialized succeeds but does not run its cleanup.
    EXPECT_EQ(table().uninitialize(hosted.get()), 0);
    EXPECT_EQ(hosted.unit->cleanupCalls, 0);
    // A failed initialize leaves the unit uninitialized, so the next call tries again. The third
    // call finds it initialized and does not reach the unit, which makes two calls counted out of
    // three.
    hosted.unit->initializeStatus = -8;
    EXPECT_EQ(table().initialize(hosted.get()), -8);
    hosted.unit->initializeStatus = 0;
    EXPECT_EQ(table().initialize(hosted.get()), 0);
    EXPECT_EQ(table().initialize(hosted.get()), 0);
    EXPECT_EQ(hosted.unit->initializeCalls, 2);
    EXPECT_EQ(table().start(hosted.get()), 0);
    EXPECT_EQ(table().stop(hosted.get()), 0);
    hosted.unit->globalResetStatus = -3;
    // The status set for the global reset does not come back to the host: the call returns 0.
    EXPECT_EQ(table().reset(hosted.get(), kZeltUnitScope_Global, 0), 0);
    EXPECT_EQ(table().reset(hosted.get(), kZeltUnitScope_Output, 1), -50);
    EXPECT_EQ(table().uninitialize(hosted.get()), 0);
    // Only the uninitialize that followed a successful initialize ran the cleanup.
    EXPECT_EQ(hosted.unit->cleanupCalls, 1);

    // Any nonzero value marks the output connected.
    EXPECT_EQ(table().setOutputConnected(hosted.get(), 0, 2), 0);
    EXPECT_TRUE(hosted.unit->GetOutputElement(0)->IsConnected());
    EXPECT_EQ(table().setOutputConnected(hosted.get(), 0, 1), kZeltUnitErr_AlreadyConnected);
    EXPECT_EQ(table().setOutputConnected(hosted.get(), 0, 0), 0);
    EXPECT_EQ(table().setOutputConnected(hosted.get(), 4, 1), kZeltUnitErr_InvalidElement);

    EXPECT_EQ(table().addRenderNotify(hosted.get(), nullptr, nullptr), -50);
    // Adding a null callback is refused, while removing one that was never added is not an error.
    EXPECT_EQ(table().removeRenderNotify(hosted.get(), nullptr, nullptr), 0);
}

TEST_F(HostTable, RemovingAPropertyValueIsAlwaysRefused) {
    EXPECT_EQ(table().setProperty(hosted.get(), kZeltUnitProperty_ElementName, 1, 0, nullptr, 0), -50);
    // The missing data is refused before the property is looked up; otherwise the unknown 9999
    // would give kZeltUnitErr_InvalidProperty.
    EXPECT_EQ(table().setProperty(hosted.get(), 9999, 0, 0, nullptr, 0), -50);
}

TEST_F(HostTable, EveryOperationRefusesAnObjectWithoutStorage) {
    // A storage size of 0 makes an object with no room for a unit pointer, while the unit table is
    // the real one, so the operations under test are those of an ordinary unit. Both tables are
    // declared before the object and so outlive it.
    const BaseClassTable noStorage{.version = 1, .storageSize = 0};
    const ClassTableSet tables{nullptr, &noStorage, hosted.table()};
    HostObject* created = nullptr;
    ASSERT_EQ(HostObject::create(nullptr, &tables, HostObject::unitClassID(), &created), 0);
    auto object = Ref<HostObject>::adopt(created);
    HostObject* o = object.get();
    const UnitClassTable& t = table();
    uint32_t size = 0, flags = 0;
    bool writable = false;
    uint8_t data[16] = {};
    void* pointer = nullptr;
    SampleBuffer* sample = nullptr;
    UnitDescription description{};
    // Where the tests above show a null argument to be refused, a valid one is passed here, so
    // that -50 can only come from the missing storage.
    const int32_t statuses[] = {
        t.unitQuery(o, data),
        t.getDescription(o, &description),
        t.getUnitReference(o, &pointer),
        t.initialize(o),
        t.uninitialize(o),
        t.start(o),
        t.stop(o),
        t.getPropertyInfo(o, kZeltUnitProperty_SetupFlag, 0, 0, &size, &writable),
        t.getProperty(o, kZeltUnitProperty_SetupFlag, 0, 0, data, 1, &size),
        t.setProperty(o, kZeltUnitProperty_SetupFlag, 0, 0, data, 1),
        t.addPropertyListener(o, 0, &Zelt::Test::ListenerLog::Listener, nullptr),
        t.removePropertyListener(o, 0, &Zelt::Test::ListenerLog::Listener),
        t.addRenderNotify(
            o, [](void*, uint32_t, uint32_t, uint32_t*, SampleBuffer**) { return 0; }, nullptr),
        t.removeRenderNotify(o, nullptr, nullptr),
        t.render(o, 0, 0, &flags, &sample),
        t.reset(o, 0, 0),
        t.setOutputConnected(o, 0, 1),
    };
    for (size_t i = 0; i < std::size(statuses); ++i)
        EXPECT_EQ(statuses[i], -50) << "operation " << i + 1;
    // Two of the calls were given this variable, and neither may report a size.
    EXPECT_EQ(size, 0u);
}

namespace {

// A unit whose Start throws what the test asks for.
class ThrowingUnit : public ProbeUnit {
public:
    using ProbeUnit::ProbeUnit;
    // Must be set before Start is called: calling an empty std::function throws
    // std::bad_function_call.
    std::function<void()> thrower;
    int32_t Start() override {
        thrower();
        return 0;
    }
};

} // namespace

TEST_F(HostTable, ExceptionsBecomeStatusesByTheTranslationRule) {
    HostedUnit<ThrowingUnit> unit;
    struct Case {
        const char* what;
        std::function<void()> thrower;
        int32_t status;
    };
    // Thrown 16-bit and 32-bit numbers come back as they are, std::bad_alloc as -108, and the
    // rest, the lock failure with its own number 22 included, as -1. The casts matter because a
    // handler matches the exact integer type without converting. -67445 does not fit in 16 bits,
    // so it also shows that nothing is cut off.
    const Case cases[] = {
        {"16-bit -1", [] { throw static_cast<int16_t>(-1); }, -1},
        {"16-bit -50", [] { throw static_cast<int16_t>(-50); }, -50},
        {"32-bit -67445", [] { throw static_cast<int32_t>(-67445); }, -67445},
        {"lock failure", [] { throw Zelt::Utility::HamuException(22); }, -1},
        {"allocation failure", [] { throw std::bad_alloc(); }, -108},
        {"anything else", [] { throw 2.5; }, -1},
    };
    for (const Case& c : cases) {
        unit.unit->thrower = c.thrower;
        EXPECT_EQ(unit.table()->start(unit.get()), c.status) << c.what;
    }
}

namespace {

// The factory constructs the unit itself and passes it only the host object, so the test chooses
// the failure through a static. 0 means no failure.
struct ConstructionFailure {
    static inline int mode = 0;
};

class FailingUnit : public ProbeUnit {
public:
    // Modes 1 and 2 throw after the ProbeUnit part is built. C++ then destroys that part but does
    // not run FailingUnit's own destructor, so the factory is left with a host object and no unit.
    explicit FailingUnit(HostObject* hostObject) : ProbeUnit(hostObject) {
        if (ConstructionFailure::mode == 1) throw std::bad_alloc();
        if (ConstructionFailure::mode == 2) throw Zelt::Utility::HamuException(12);
    }
    // Mode 3 fails later, when the unit is fully constructed, so the factory has a complete unit
    // to take down as well.
    int32_t PostConstruct() override {
        if (ConstructionFailure::mode == 3) throw static_cast<int32_t>(-67401);
        return ProbeUnit::PostConstruct();
    }
};

} // namespace

TEST_F(HostTable, TheFactoryTranslatesFailuresAndReturnsNoObject) {
    struct Case {
        int mode;
        int32_t status;
    };
    for (const Case& c : {Case{1, -108}, Case{2, -1}, Case{3, -67401}}) {
        ConstructionFailure::mode = c.mode;
        // Starts non-null so that the null expected below must have been written by the factory.
        HostObject* object = reinterpret_cast<HostObject*>(0x1);
        EXPECT_EQ(ZeltUnitFactory(nullptr, &Zelt::Test::kEffectDescription, &object,
                                  &Zelt::Test::ConstructUnit<FailingUnit>),
                  c.status)
            << "mode " << c.mode;
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(LiveObjects::count("HostObject"), 1) << "only the fixture's unit lives"; // nothing leaked
    }
    // The mode would outlive the test. The checks in the loop are EXPECTs, which do not return
    // early, so this line is reached even when one fails.
    ConstructionFailure::mode = 0;
}
