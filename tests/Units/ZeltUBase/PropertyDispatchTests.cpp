/*
 * Sends property queries, reads and writes through the dispatch of a hosted probe unit and checks
 * statuses, sizes, writability, change notifications and ownership of the objects exchanged. The
 * fixture wraps the three dispatch calls so that a thrown status and a returned one look alike to
 * a test. One log listens to a fixed list of property numbers and supplies the notification
 * counts. Tables cover the scope, element and size rules, while the later tests follow single
 * properties and use retain counts to show who holds a reference. Within a test the unit is
 * shared, so a value written by one step is still there for the next.
 */
#include "Platform/Core/Number.h"
#include "Platform/Host/RemoteMonitorClient.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUStatusTranslation.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Units/ZeltUBase/ProbeUnit.h"
#include "tests/Units/ZeltUBase/UnitTestKit.h"

#include <cstring>

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using Zelt::Test::HostedUnit;
using Zelt::Test::ListenerLog;
using Zelt::Test::ProbeUnit;

namespace {

constexpr uint32_t G = kZeltUnitScope_Global;
constexpr uint32_t In = kZeltUnitScope_Input;
constexpr uint32_t Out = kZeltUnitScope_Output;
constexpr uint32_t Aux = kZeltUnitScope_Auxiliary;

class PropertyDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        // Fatal, because the loop below dereferences the unit.
        ASSERT_NE(hosted.unit, nullptr);
        // A property missing from this list leaves no trace in the log. A new table row needs its
        // number here, or its notification count stays at zero whatever the unit does.
        for (uint32_t property : {0u, 1u, 10u, 11u, 23u, 28u, 30u, 36u, 40u, 304u, 306u, 502u, 516u, 9999u})
            hosted.unit->AddPropertyListener(property, &ListenerLog::Listener, &log);
    }
    ProbeUnit& unit() { return *hosted.unit; }

    // Statuses thrown inside the dispatch are what the host receives, so tests compare those.
    int32_t Info(uint32_t property, uint32_t scope, uint32_t element, uint32_t& size, bool& writable) {
        return TranslateExceptions(
            [&] { return unit().DispatchGetPropertyInfo(property, scope, element, size, writable); });
    }
    // No size is passed, so data has to point at room for the whole value, as large as Info
    // reports for that property.
    int32_t Get(uint32_t property, uint32_t scope, uint32_t element, void* data) {
        return TranslateExceptions(
            [&] { return unit().DispatchGetProperty(property, scope, element, data); });
    }
    int32_t Set(uint32_t property, uint32_t scope, uint32_t element, const void* data, uint32_t size) {
        return TranslateExceptions(
            [&] { return unit().DispatchSetProperty(property, scope, element, data, size); });
    }

    // First member, so that it checks the counters after the unit is gone.
    Zelt::Test::LiveObjectsGuard guard;
    HostedUnit<ProbeUnit> hosted;
    ListenerLog log;
};

} // namespace

TEST_F(PropertyDispatch, InfoAnswersSizeWritabilityAndTheScopeAndElementRules) {
    // Rows that expect an error leave out size and writable, which then default to 0 and false and
    // are not compared.
    struct Case {
        uint32_t property, scope, element;
        int32_t status;
        uint32_t size;
        bool writable;
    };
    // The unit has one input, one output and no auxiliary element. That is why the element name of
    // auxiliary 0 fails on the element, while scope 9 fails on the scope. Connection is accepted
    // on global as well as on input, and BusCount reads as not writable because the probe's
    // busCountWritable starts out false.
    const Case cases[] = {
        {kZeltUnitProperty_ClassInfo, G, 0, 0, 8, true},
        {kZeltUnitProperty_ClassInfo, G, 1, kZeltUnitErr_InvalidElement},
        {kZeltUnitProperty_ClassInfo, In, 0, kZeltUnitErr_InvalidScope},
        {kZeltUnitProperty_Connection, In, 0, 0, 16, true},
        {kZeltUnitProperty_Connection, G, 0, 0, 16, true},
        {kZeltUnitProperty_Connection, Out, 0, kZeltUnitErr_InvalidScope},
        {kZeltUnitProperty_Connection, In, 1, kZeltUnitErr_InvalidElement},
        {kZeltUnitProperty_DirectRenderEntry, G, 3, 0, 8, false}, // no element test
        {kZeltUnitProperty_DirectRenderEntry, In, 0, kZeltUnitErr_InvalidScope},
        {kZeltUnitProperty_MediaType, G, 0, kZeltUnitErr_InvalidScope},
        {kZeltUnitProperty_MediaType, In, 5, kZeltUnitErr_InvalidElement},
        {kZeltUnitProperty_MediaType, Out, 0, 0, 4, true},
        {kZeltUnitProperty_BusCount, 7, 0, 0, 4, false}, // no scope rule
        {kZeltUnitProperty_ReportedFloat, G, 0, 0, 8, false},
        {kZeltUnitProperty_RecordList, G, 0, kZeltUnitErr_InvalidProperty},
        {kZeltUnitProperty_OptionalFloat, G, 0, kZeltUnitErr_InvalidProperty},
        {kZeltUnitProperty_LastRenderError, G, 0, 0, 4, false},
        {kZeltUnitProperty_LastRenderError, Out, 0, kZeltUnitErr_InvalidScope},
        {kZeltUnitProperty_InputCallback, In, 0, 0, 16, true},
        {kZeltUnitProperty_ProvidedValue, G, 0, kZeltUnitErr_InvalidProperty},
        {kZeltUnitProperty_StateName, G, 0, 0, 12, true},
        {kZeltUnitProperty_ElementName, Out, 0, 0, 8, true},
        {kZeltUnitProperty_ElementName, Aux, 0, kZeltUnitErr_InvalidElement},
        {kZeltUnitProperty_ElementName, 9, 0, kZeltUnitErr_InvalidScope},
        {kZeltUnitProperty_StateNameCopy, G, 0, 0, 12, true},
        {kZeltUnitProperty_MonitorClient, G, 0, 0, 8, true},
        {kZeltUnitProperty_StateDictionary, G, 0, 0, 8, false},
        {kZeltUnitProperty_FormatDescription, Out, 0, 0, 8, false},
        {kZeltUnitProperty_FormatDescription, In, 1, kZeltUnitErr_InvalidElement},
        {kZeltUnitProperty_SetupArray, G, 5, 0, 8, true}, // no element test
        {kZeltUnitProperty_SetupFlag, G, 0, 0, 1, true},
        {kZeltUnitProperty_SetupFlag, In, 0, kZeltUnitErr_InvalidScope},
        {kZeltUnitProperty_InputValue, In, 0, 0, 4, true},
        {kZeltUnitProperty_InputValue, G, 0, kZeltUnitErr_InvalidScope},
        {kZeltUnitProperty_ReportedValue, G, 0, 0, 4, false},
        {kZeltUnitProperty_SetupValue, G, 0, 0, 4, true},
        {9999, G, 0, kZeltUnitErr_InvalidProperty},
    };
    for (const Case& c : cases) {
        // Both outputs start with wrong values, writable with the opposite of what the row
        // expects, so a check passes only if the call really wrote its answer.
        uint32_t size = 0xDEAD;
        bool writable = !c.writable;
        const int32_t status = Info(c.property, c.scope, c.element, size, writable);
        EXPECT_EQ(status, c.status) << "property " << c.property << " scope " << c.scope << " element "
                                    << c.element;
        // Skips the outputs when either status is an error, so a row that fails on its status does
        // not add misleading size mismatches.
        if (status == 0 && c.status == 0) {
            EXPECT_EQ(size, c.size) << "property " << c.property;
            EXPECT_EQ(writable, c.writable) << "property " << c.property;
        }
    }
}

TEST_F(PropertyDispatch, SetupPropertiesAreWritableOnlyWhileUninitialisedAndBusCountAsTheUnitSays) {
    uint32_t size = 0;
    bool writable = false;
    // The probe gives this answer for any scope.
    unit().busCountWritable = true;
    ASSERT_EQ(Info(kZeltUnitProperty_BusCount, In, 0, size, writable), 0);
    EXPECT_TRUE(writable);
    // From here on the three setup properties can still be queried, but they report themselves as
    // not writable.
    ASSERT_EQ(unit().DoInitialize(), 0);
    for (uint32_t property :
         {kZeltUnitProperty_SetupArray, kZeltUnitProperty_SetupFlag, kZeltUnitProperty_SetupValue}) {
        // Reset to true on each pass, so that the false below has to come from the call.
        writable = true;
        ASSERT_EQ(Info(property, G, 0, size, writable), 0);
        EXPECT_FALSE(writable) << property;
    }
    // Refused while initialised, also when the value would not change.
    const uint8_t flag = 1;
    EXPECT_EQ(Set(kZeltUnitProperty_SetupFlag, G, 0, &flag, 1), kZeltUnitErr_CannotDoWhenInitialized);
    const uint32_t value = 0;
    EXPECT_EQ(Set(kZeltUnitProperty_SetupValue, G, 0, &value, 4), kZeltUnitErr_CannotDoWhenInitialized);
    // Even clearing the array counts as a write and is refused.
    Array* none = nullptr;
    EXPECT_EQ(Set(kZeltUnitProperty_SetupArray, G, 0, &none, 8), kZeltUnitErr_CannotDoWhenInitialized);
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(PropertyDispatch, GetAnswersTheFrameworkValues) {
    RenderProc entry = nullptr;
    // Info accepts element 3 for this property, but the read insists on element 0. A successful
    // size query is therefore no promise that the read will work.
    EXPECT_EQ(Get(kZeltUnitProperty_DirectRenderEntry, G, 1, &entry), kZeltUnitErr_InvalidElement);
    EXPECT_EQ(Get(kZeltUnitProperty_DirectRenderEntry, G, 0, &entry), 0);
    EXPECT_EQ(entry, static_cast<RenderProc>(&ZeltUBase::DirectRender));

    uint32_t count = 0;
    EXPECT_EQ(Get(kZeltUnitProperty_BusCount, Out, 0, &count), 0);
    EXPECT_EQ(count, 1u);
    // The same difference again: Info has no scope rule for BusCount, whereas the read has to find
    // the scope and fails on 7.
    EXPECT_EQ(Get(kZeltUnitProperty_BusCount, 7, 0, &count), kZeltUnitErr_InvalidScope);

    uint8_t flag = 0;
    EXPECT_EQ(Get(kZeltUnitProperty_SetupFlag, G, 0, &flag), 0);
    // The flag is on from the start, which the later table relies on for its unchanged row.
    EXPECT_EQ(flag, 1);

    uint32_t media = 0;
    EXPECT_EQ(Get(kZeltUnitProperty_MediaType, In, 0, &media), 0);
    EXPECT_EQ(media, kZeltMediaType_Flexible);

    // A non-null start value shows that the null below was written by the call. It is never
    // dereferenced.
    FormatDescription* format = reinterpret_cast<FormatDescription*>(1);
    EXPECT_EQ(Get(kZeltUnitProperty_FormatDescription, Out, 0, &format), 0);
    EXPECT_EQ(format, nullptr); // nothing seen yet
    EXPECT_EQ(Get(kZeltUnitProperty_FormatDescription, G, 0, &format), kZeltUnitErr_InvalidScope);

    String* name = nullptr;
    // An element without a name gives an error, not a null name with success.
    EXPECT_EQ(Get(kZeltUnitProperty_ElementName, Out, 0, &name), kZeltUnitErr_InvalidPropertyValue);

    // Set-only properties go to the subclass.
    uint8_t record[16] = {};
    // These reads are refused even on global element 0. The 16-byte record would hold the largest
    // of the four values, Connection and InputCallback.
    for (uint32_t property : {kZeltUnitProperty_Connection, kZeltUnitProperty_InputCallback,
                              kZeltUnitProperty_MonitorClient, kZeltUnitProperty_SetupArray})
        EXPECT_EQ(Get(property, G, 0, record), kZeltUnitErr_InvalidProperty) << property;
}

TEST_F(PropertyDispatch, SetChecksInOrderAndNotifiesOnlyRealChanges) {
    // notifications counts the calls logged for the row's own property during that row.
    struct Case {
        const char* what;
        uint32_t property, scope, element;
        std::vector<uint8_t> data;
        int32_t status;
        size_t notifications;
    };
    // The dispatch takes raw memory and a length, so values are copied into byte vectors, which
    // can also be given a wrong length.
    const auto u32 = [](uint32_t v) {
        std::vector<uint8_t> bytes(4);
        std::memcpy(bytes.data(), &v, 4);
        return bytes;
    };
    // All rows act on one unit, so their order matters: the flag starts at 1, stays at 1 without a
    // notification, then drops to 0 with one. Input value and setup value likewise start at 0 and
    // move to 3 and 8. Eight zero bytes stand for a null pointer, which class info refuses but
    // element name and setup array accept as clearing. Those two notify even though nothing was
    // set before, since they do not compare with the old value.
    const Case cases[] = {
        {"class info of wrong size", kZeltUnitProperty_ClassInfo, G, 0, u32(0),
         kZeltUnitErr_InvalidPropertyValue, 0},
        {"class info on input", kZeltUnitProperty_ClassInfo, In, 0, std::vector<uint8_t>(8),
         kZeltUnitErr_InvalidScope, 0},
        {"class info that is null", kZeltUnitProperty_ClassInfo, G, 0, std::vector<uint8_t>(8),
         kZeltUnitErr_InvalidPropertyValue, 0},
        {"connection too short", kZeltUnitProperty_Connection, In, 0, std::vector<uint8_t>(15),
         kZeltUnitErr_InvalidPropertyValue, 0},
        {"media type on global", kZeltUnitProperty_MediaType, G, 0, u32(fourcc("vide")),
         kZeltUnitErr_InvalidScope, 0},
        {"media type of wrong size", kZeltUnitProperty_MediaType, In, 0, std::vector<uint8_t>(2),
         kZeltUnitErr_InvalidPropertyValue, 0},
        {"media type of a missing element", kZeltUnitProperty_MediaType, In, 3, u32(fourcc("vide")),
         kZeltUnitErr_NoSuchElement, 0},
        {"media type", kZeltUnitProperty_MediaType, Out, 0, u32(fourcc("vide")), 0, 1},
        {"bus count of wrong size", kZeltUnitProperty_BusCount, In, 0, std::vector<uint8_t>(2),
         kZeltUnitErr_InvalidPropertyValue, 0},
        {"bus count not writable", kZeltUnitProperty_BusCount, In, 0, u32(2),
         kZeltUnitErr_CannotDoWhenInitialized, 0},
        {"input callback too short", kZeltUnitProperty_InputCallback, In, 0, std::vector<uint8_t>(8),
         kZeltUnitErr_InvalidPropertyValue, 0},
        {"state name of wrong size", kZeltUnitProperty_StateName, G, 0, std::vector<uint8_t>(8),
         kZeltUnitErr_InvalidPropertyValue, 0},
        {"state name on input", kZeltUnitProperty_StateName, In, 0, std::vector<uint8_t>(12),
         kZeltUnitErr_InvalidScope, 0},
        {"element name of a missing element", kZeltUnitProperty_ElementName, Out, 4, std::vector<uint8_t>(8),
         kZeltUnitErr_InvalidElement, 0},
        {"element name of wrong size", kZeltUnitProperty_ElementName, Out, 0, std::vector<uint8_t>(4),
         kZeltUnitErr_InvalidPropertyValue, 0},
        {"element name cleared", kZeltUnitProperty_ElementName, Out, 0, std::vector<uint8_t>(8), 0, 1},
        {"setup flag unchanged", kZeltUnitProperty_SetupFlag, G, 0, {1}, 0, 0},
        {"setup flag changed", kZeltUnitProperty_SetupFlag, G, 0, {0}, 0, 1},
        {"setup flag of wrong size",
         kZeltUnitProperty_SetupFlag,
         G,
         0,
         {0, 0},
         kZeltUnitErr_InvalidPropertyValue,
         0},
        {"setup flag on output", kZeltUnitProperty_SetupFlag, Out, 0, {0}, kZeltUnitErr_InvalidScope, 0},
        {"input value on global", kZeltUnitProperty_InputValue, G, 0, u32(3), kZeltUnitErr_InvalidScope, 0},
        {"input value of a missing element", kZeltUnitProperty_InputValue, In, 2, u32(3),
         kZeltUnitErr_InvalidElement, 0},
        {"input value unchanged", kZeltUnitProperty_InputValue, In, 0, u32(0), 0, 0},
        {"input value changed", kZeltUnitProperty_InputValue, In, 0, u32(3), 0, 1},
        {"setup value unchanged", kZeltUnitProperty_SetupValue, G, 0, u32(0), 0, 0},
        {"setup value changed", kZeltUnitProperty_SetupValue, G, 0, u32(8), 0, 1},
        {"setup array on input", kZeltUnitProperty_SetupArray, In, 0, std::vector<uint8_t>(8),
         kZeltUnitErr_InvalidScope, 0},
        {"setup array of wrong size", kZeltUnitProperty_SetupArray, G, 0, u32(0),
         kZeltUnitErr_InvalidPropertyValue, 0},
        {"setup array cleared", kZeltUnitProperty_SetupArray, G, 0, std::vector<uint8_t>(8), 0, 1},
        {"unknown property", 9999, G, 0, u32(1), kZeltUnitErr_InvalidProperty, 0},
        {"read-only property", kZeltUnitProperty_LastRenderError, G, 0, u32(1), kZeltUnitErr_InvalidProperty,
         0},
    };
    for (const Case& c : cases) {
        // Emptied per row, so the count below belongs to this write alone.
        log.calls.clear();
        EXPECT_EQ(Set(c.property, c.scope, c.element, c.data.data(), static_cast<uint32_t>(c.data.size())),
                  c.status)
            << c.what;
        EXPECT_EQ(log.count(c.property), c.notifications) << c.what;
        if (c.notifications) {
            // The listener gets its own refCon, the host object and the scope and element exactly
            // as addressed. For failing rows there is no call to look at.
            EXPECT_EQ(log.calls.back(),
                      (ListenerLog::Call{&log, hosted.get(), c.property, c.scope, c.element}))
                << c.what;
        }
    }
    // Reads back what the changing rows left behind, which shows that the refused rows in between
    // stored nothing.
    uint32_t value = 0;
    EXPECT_EQ(Get(kZeltUnitProperty_InputValue, In, 0, &value), 0);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(Get(kZeltUnitProperty_SetupValue, G, 0, &value), 0);
    EXPECT_EQ(value, 8u);
    uint8_t flag = 1;
    EXPECT_EQ(Get(kZeltUnitProperty_SetupFlag, G, 0, &flag), 0);
    EXPECT_EQ(flag, 0);
}

TEST_F(PropertyDispatch, BusCountIsSetWhenTheUnitAllowsIt) {
    // Without this the same write is refused, as the table above shows for inputs.
    unit().busCountWritable = true;
    const uint32_t three = 3;
    EXPECT_EQ(Set(kZeltUnitProperty_BusCount, Out, 0, &three, 4), 0);
    EXPECT_EQ(unit().GetScope(Out).GetNumberOfElements(), 3u);
    // The write changes the size from 1 to 3 yet notifies once, not once per added element.
    EXPECT_EQ(log.count(kZeltUnitProperty_BusCount), 1u);
    const uint32_t two = 2;
    // The probe allows the write for any scope, but the global scope stays at one element, so the
    // refusal comes from the scope rule and not from writability.
    EXPECT_EQ(Set(kZeltUnitProperty_BusCount, G, 0, &two, 4), kZeltUnitErr_InvalidScope);
}

TEST_F(PropertyDispatch, StateNameIsHandedOutBorrowedOrRetained) {
    auto name = String::create("Evening");
    // With the number -1 the unit keeps the given name itself instead of selecting a numbered
    // state.
    StateRecord record{-1, name.get()};
    ASSERT_EQ(Set(kZeltUnitProperty_StateName, G, 0, &record, sizeof record), 0);
    EXPECT_EQ(log.count(kZeltUnitProperty_StateName), 1u);
    EXPECT_EQ(name->retainCount(), 2); // the unit keeps one

    StateRecord read{};
    ASSERT_EQ(Get(kZeltUnitProperty_StateName, G, 0, &read), 0);
    EXPECT_EQ(read.number, -1);
    EXPECT_EQ(static_cast<String*>(read.name), name.get());
    // Still 2: this read lends the name out, so the reader must not release it.
    EXPECT_EQ(name->retainCount(), 2);
    ASSERT_EQ(Get(kZeltUnitProperty_StateNameCopy, G, 0, &read), 0);
    EXPECT_EQ(static_cast<String*>(read.name), name.get());
    // The copy variant adds a reference for the reader, which the Release below gives back.
    EXPECT_EQ(name->retainCount(), 3);
    Release(read.name);

    // A numbered state goes to SelectState, which by default does not know it.
    StateRecord numbered{3, String::create("Other").get()};
    EXPECT_EQ(Set(kZeltUnitProperty_StateName, G, 0, &numbered, sizeof numbered),
              kZeltUnitErr_InvalidProperty);
    // A state with the number -1 is identified by its name alone, so a null name is refused.
    StateRecord nameless{-1, nullptr};
    EXPECT_EQ(Set(kZeltUnitProperty_StateNameCopy, G, 0, &nameless, sizeof nameless),
              kZeltUnitErr_InvalidPropertyValue);
    // The pointer is typed as a String but the object is a Number, so the refusal shows that the
    // class is checked at run time.
    auto notText = Number::fromInt(4);
    StateRecord wrongType{-1, reinterpret_cast<String*>(notText.get())};
    EXPECT_EQ(Set(kZeltUnitProperty_StateName, G, 0, &wrongType, sizeof wrongType),
              kZeltUnitErr_InvalidPropertyValue);
    // The refused writes left the first name in place.
    ASSERT_EQ(Get(kZeltUnitProperty_StateName, G, 0, &read), 0);
    EXPECT_EQ(static_cast<String*>(read.name), name.get());
    // The single notification expected belongs to the one accepted write.
    EXPECT_EQ(log.count(kZeltUnitProperty_StateName) + log.count(kZeltUnitProperty_StateNameCopy), 1u);
}

TEST_F(PropertyDispatch, ElementNamesAreRetainedAndHandedOutRetained) {
    auto name = String::create("Left");
    // The value of this property is the pointer itself, so the address of a pointer variable is
    // passed with a size of 8.
    String* given = name.get();
    ASSERT_EQ(Set(kZeltUnitProperty_ElementName, In, 0, &given, 8), 0);
    String* read = nullptr;
    ASSERT_EQ(Get(kZeltUnitProperty_ElementName, In, 0, &read), 0);
    EXPECT_EQ(read, name.get());
    // Three holders: the local Ref, the unit and the reader. Unlike StateName, this read hands out
    // a reference that has to be released.
    EXPECT_EQ(name->retainCount(), 3);
    Release(read);
    auto notText = Number::fromInt(1);
    // An Object pointer of the same size passes the size check, which leaves the class check to
    // refuse it.
    Object* wrong = notText.get();
    EXPECT_EQ(Set(kZeltUnitProperty_ElementName, In, 0, &wrong, 8), kZeltUnitErr_InvalidPropertyValue);
    // A refused write does not drop the name already held.
    EXPECT_EQ(unit().GetInputElement(0)->GetName(), name.get());
}

TEST_F(PropertyDispatch, SetupArrayKeepsAMutableCopy) {
    auto first = String::create("a");
    std::vector<Ref<Object>> elements;
    // Retains, because the local Ref keeps its own reference, whereas the Number below is moved in
    // with the only one it has.
    elements.push_back(Ref<Object>::retain(first.get()));
    elements.push_back(Number::fromInt(2));
    // Moving hands the references over without adding any, so the string is now held twice: by the
    // local Ref and by the array.
    auto array = Array::create(std::move(elements));
    Array* given = array.get();
    ASSERT_EQ(Set(kZeltUnitProperty_SetupArray, G, 0, &given, 8), 0);
    EXPECT_EQ(array->retainCount(), 1); // copied, not kept
    EXPECT_EQ(first->retainCount(), 3); // the copy holds the elements
    auto notArray = Number::fromInt(1);
    Object* wrong = notArray.get();
    EXPECT_EQ(Set(kZeltUnitProperty_SetupArray, G, 0, &wrong, 8), kZeltUnitErr_InvalidPropertyValue);
    // The wrong class is refused before the earlier copy is given up, so the count does not move.
    EXPECT_EQ(first->retainCount(), 3);
    Array* none = nullptr;
    ASSERT_EQ(Set(kZeltUnitProperty_SetupArray, G, 0, &none, 8), 0);
    // A null array drops the copy and its references, which leaves the local Ref and the original
    // array.
    EXPECT_EQ(first->retainCount(), 2);
}

TEST_F(PropertyDispatch, StateDictionaryCarriesClassInfoAndElementCounts) {
    Dictionary* state = nullptr;
    ASSERT_EQ(Get(kZeltUnitProperty_StateDictionary, G, 0, &state), 0);
    // The read hands over a reference. Adopting it releases the dictionary at the end of the test,
    // as the live object guard expects.
    auto owned = Ref<Dictionary>::adopt(state);
    ASSERT_NE(owned, nullptr);
    // Class info is a dictionary nested in this one, while the element counts are separate Number
    // entries with the scope name at the end of the key.
    EXPECT_NE(owned->getAs<Dictionary>("kZeltUnitProperty_ClassInfo"), nullptr);
    ASSERT_NE(owned->getAs<Number>("kZeltUnitProperty_BusCount_Input"), nullptr);
    // One input and one output, the default counts of the probe's constructor.
    EXPECT_EQ(owned->getAs<Number>("kZeltUnitProperty_BusCount_Input")->int64Value(), 1);
    EXPECT_EQ(owned->getAs<Number>("kZeltUnitProperty_BusCount_Output")->int64Value(), 1);
}

TEST_F(PropertyDispatch, ListenersAreCalledPerRegistrationAndRemovedTogether) {
    ListenerLog other;
    // The same function and refCon registered twice make two registrations, each with a call of
    // its own. The fixture has already registered its log for this property, so one change
    // produces three calls.
    unit().AddPropertyListener(kZeltUnitProperty_InputValue, &ListenerLog::Listener, &other);
    unit().AddPropertyListener(kZeltUnitProperty_InputValue, &ListenerLog::Listener, &other);
    // A null function is refused and adds no registration, which is why the count below is 2.
    EXPECT_EQ(unit().AddPropertyListener(kZeltUnitProperty_InputValue, nullptr, &other),
              kZeltStatus_BadParameter);
    unit().PropertyChanged(kZeltUnitProperty_InputValue, In, 0);
    EXPECT_EQ(other.calls.size(), 2u);
    EXPECT_EQ(log.count(kZeltUnitProperty_InputValue), 1u);
    // A change of another property does not reach a listener that registered for the input value.
    unit().PropertyChanged(kZeltUnitProperty_ReportedValue, G, 0);
    EXPECT_EQ(other.calls.size(), 2u);

    // Removal goes by property and function and ignores the refCon. Both registrations of this log
    // and the one of the fixture disappear together, so code that shares one listener function
    // between several objects loses them all at once.
    EXPECT_EQ(unit().RemovePropertyListener(kZeltUnitProperty_InputValue, &ListenerLog::Listener), 0);
    unit().PropertyChanged(kZeltUnitProperty_InputValue, In, 0);
    EXPECT_EQ(other.calls.size(), 2u);
    // Unchanged since the first notification, so the fixture's own registration is gone as well.
    EXPECT_EQ(log.count(kZeltUnitProperty_InputValue), 1u);
}

TEST_F(PropertyDispatch, MonitorClientIsAttachedAndDetachedByItsDictionary) {
    auto client = RemoteMonitorClient::create([](const Dictionary&) {});
    auto queue = String::create("queue stand-in");
    auto settings = MutableDictionary::create();
    settings->set("level", Number::fromInt(1));
    // The dictionary retains the client, which makes two references together with the local one.
    settings->set("remoteclient", client.get());
    settings->set("queue", queue.get());
    settings->set("index", Number::fromInt(4));
    // "designation" missing: refused, and nothing is attached.
    EXPECT_EQ(Set(kZeltUnitProperty_MonitorClient, G, 0, settings.get(), 8),
              kZeltUnitErr_InvalidPropertyValue);
    // Only the local Ref and the dictionary hold the client, so the refused write kept nothing.
    EXPECT_EQ(client->retainCount(), 2);
    settings->set("designation", Number::fromInt(7));
    // Here the dictionary pointer itself is the data argument, not the address of a pointer
    // variable as with element names, and the size is still given as 8. The entries are now
    // complete, so this refusal is down to the scope and the next to the size.
    EXPECT_EQ(Set(kZeltUnitProperty_MonitorClient, In, 0, settings.get(), 8), kZeltUnitErr_InvalidScope);
    EXPECT_EQ(Set(kZeltUnitProperty_MonitorClient, G, 0, settings.get(), 4),
              kZeltUnitErr_InvalidPropertyValue);
    // A null pointer is refused too: detaching takes a dictionary that says so.
    EXPECT_EQ(Set(kZeltUnitProperty_MonitorClient, G, 0, nullptr, 8), kZeltUnitErr_InvalidPropertyValue);
    EXPECT_EQ(log.count(kZeltUnitProperty_MonitorClient), 0u);

    ASSERT_EQ(Set(kZeltUnitProperty_MonitorClient, G, 0, settings.get(), 8), 0);
    // The third reference is the one the unit holds while the client is attached.
    EXPECT_EQ(client->retainCount(), 3);
    EXPECT_EQ(log.count(kZeltUnitProperty_MonitorClient), 1u);

    auto detach = MutableDictionary::create();
    // An empty dictionary is refused because it has no level, the one entry that detaching needs.
    EXPECT_EQ(Set(kZeltUnitProperty_MonitorClient, G, 0, detach.get(), 8), kZeltUnitErr_InvalidPropertyValue);
    // Level 0 detaches, where level 1 above attached. The client and the other entries may be left
    // out.
    detach->set("level", Number::fromInt(0));
    ASSERT_EQ(Set(kZeltUnitProperty_MonitorClient, G, 0, detach.get(), 8), 0);
    // The unit has given its reference back, which leaves the local Ref and the settings
    // dictionary.
    EXPECT_EQ(client->retainCount(), 2);
    // Detaching when nothing is attached is fine too.
    ASSERT_EQ(Set(kZeltUnitProperty_MonitorClient, G, 0, detach.get(), 8), 0);
    // One attach and two detaches make three, so detaching with nothing attached still notifies.
    EXPECT_EQ(log.count(kZeltUnitProperty_MonitorClient), 3u);
}
