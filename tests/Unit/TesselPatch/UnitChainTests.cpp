// Two units made by the loaded bundle, connected as a host graph connects them: the downstream
// unit pulls its input through the upstream unit's direct render entry.

#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Platform/Host/HostObject.h"
#include "Platform/Media/FourCC.h"
#include "Platform/Media/SampleBuffer.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitStatus.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Unit/TesselPatch/BundleLoader.h"
#include "tests/Units/ZeltUBase/UnitTestKit.h"

#include <deque>

using namespace Zelt::Platform;
using namespace Zelt::Unit;

namespace {

const UnitDescription kEffect{fourcc("aufx"), fourcc("tspa"), fourcc("Zelt"), 0, 0};

// Feeds the upstream unit's input: one new sample per pull.
struct Source {
    Ref<FormatDescription> format = Zelt::Test::MakeVideoFormat(32, 18);
    // Starts at 1, so the n-th pull gives a sample with sequence number n, which the tests compare
    // with.
    uint64_t next = 1;
    static int32_t Pull(void* refCon, uint32_t, uint32_t, uint32_t* flags, SampleBuffer** sample) {
        // The callback is a plain function, so the Source arrives through refCon. The new sample's
        // reference is detached and thereby passes to the caller.
        auto* self = static_cast<Source*>(refCon);
        *flags = 0;
        *sample = Zelt::Test::MakeSample(self->format.get(), self->next++).detach();
        return 0;
    }
};

// Counts property-change notifications.
struct Listener {
    int calls = 0;
    // The refCon is used as a bare pointer, so a Listener must be unregistered before it goes
    // away.
    static void Heard(void* refCon, HostObject*, uint32_t, uint32_t, uint32_t) {
        ++static_cast<Listener*>(refCon)->calls;
    }
};

class UnitChain : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(bundle.entry(), nullptr);
        upstream = Create(kEffect);
        downstream = Create(kEffect);
        ASSERT_NE(upstream, nullptr);
        ASSERT_NE(downstream, nullptr);
    }
    // The entry point returns a reference that belongs to the caller; adopt takes it without
    // adding another.
    Ref<HostObject> Create(const UnitDescription& description) {
        HostObject* object = nullptr;
        EXPECT_EQ(bundle.entry()(nullptr, &description, &object), 0);
        return Ref<HostObject>::adopt(object);
    }
    static const UnitClassTable& T(const Ref<HostObject>& object) {
        return *HostObjectGetUnitTable(object.get());
    }
    static int32_t Set(const Ref<HostObject>& object, uint32_t property, uint32_t scope, uint32_t element,
                       const void* data, uint32_t size) {
        return T(object).setProperty(object.get(), property, scope, element, data, size);
    }
    // The code is a 4-byte value, and the helper works on element 0 of the given scope.
    static int32_t SetMediaType(const Ref<HostObject>& object, uint32_t scope, uint32_t code) {
        return Set(object, kZeltUnitProperty_MediaType, scope, 0, &code, 4);
    }
    static uint32_t MediaType(const Ref<HostObject>& object, uint32_t scope) {
        uint32_t code = 0;
        EXPECT_EQ(
            T(object).getProperty(object.get(), kZeltUnitProperty_MediaType, scope, 0, &code, 4, nullptr), 0);
        return code;
    }
    // A connection is a property of the receiving side: it is set on the downstream's input and
    // names the upstream unit.
    int32_t Connect() {
        const Connection connection{upstream.get(), 0, 0};
        return Set(downstream, kZeltUnitProperty_Connection, kZeltUnitScope_Input, 0, &connection,
                   sizeof connection);
    }
    // Returns void because ASSERT needs that. A failure here ends only this helper, not the test
    // that called it.
    void FeedUpstream() {
        const InputCallback callback{&Source::Pull, &source};
        ASSERT_EQ(Set(upstream, kZeltUnitProperty_InputCallback, kZeltUnitScope_Input, 0, &callback,
                      sizeof callback),
                  0);
    }
    // Reading the class info hands the caller a reference, which is adopted here. The size 8 is
    // that of the pointer, not of the dictionary.
    static Ref<Dictionary> ClassInfo(const Ref<HostObject>& object) {
        Dictionary* info = nullptr;
        EXPECT_EQ(T(object).getProperty(object.get(), kZeltUnitProperty_ClassInfo, 0, 0, &info, 8, nullptr),
                  0);
        return Ref<Dictionary>::adopt(info);
    }
    // The property's value is the dictionary's pointer, so the address of that pointer is passed.
    static int32_t Restore(const Ref<HostObject>& object, const Dictionary* info) {
        return Set(object, kZeltUnitProperty_ClassInfo, 0, 0, &info, 8);
    }
    static std::string StateName(const Ref<HostObject>& object) {
        StateRecord record{};
        EXPECT_EQ(
            T(object).getProperty(object.get(), kZeltUnitProperty_StateName, 0, 0, &record, 12, nullptr), 0);
        // Unlike the class info, the name inside the record is only borrowed, so it is not
        // released; its text is copied out at once.
        return record.name->str();
    }

    // First member, so that it checks the counters after the units are gone.
    Zelt::Test::LiveObjectsGuard guard;
    Zelt::Test::BundleLoader bundle;
    // Declared before the units and so destroyed after them: the upstream's input callback holds
    // this object's address.
    Source source;
    Ref<HostObject> upstream;
    Ref<HostObject> downstream;
};

} // namespace

TEST_F(UnitChain, TheDownstreamPullsThroughTheUpstreamsDirectRenderEntry) {
    FeedUpstream();
    ASSERT_EQ(Connect(), 0);
    // Each render of the downstream makes exactly one pull at the source, so frame 1 carries
    // number 1, frame 2 number 2 and frame 3 number 3. A second pull or a repeated sample would
    // break the sequence.
    for (uint64_t expected = 1; expected <= 3; ++expected) {
        uint32_t flags = 0;
        SampleBuffer* raw = nullptr;
        ASSERT_EQ(T(downstream).render(downstream.get(), 0, 0, &flags, &raw), 0);
        auto sample = Ref<SampleBuffer>::adopt(raw);
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->sequenceNumber(), expected);
        EXPECT_EQ(sample->formatDescription(), source.format.get());
        // The adopted reference is the only one left, so neither unit holds on to the sample once
        // it is handed on.
        EXPECT_EQ(sample->retainCount(), 1);
    }
    // Both ends saw the format.
    for (const Ref<HostObject>* unit : {&upstream, &downstream}) {
        FormatDescription* format = nullptr;
        ASSERT_EQ(T(*unit).getProperty(unit->get(), kZeltUnitProperty_FormatDescription,
                                       kZeltUnitScope_Output, 0, &format, 8, nullptr),
                  0);
        EXPECT_EQ(format, source.format.get());
        // A format read through the property comes with a reference; without this release it would
        // still be alive when the guard checks.
        Release(format);
    }
    // An input that is already connected has to be disconnected first, even for the same upstream.
    EXPECT_EQ(Connect(), kZeltUnitErr_AlreadyConnected);
}

TEST_F(UnitChain, AnUpstreamWithoutInputFailsThePullQuietly) {
    ASSERT_EQ(Connect(), 0);
    uint32_t flags = 0;
    SampleBuffer* raw = nullptr;
    // The status is 0 although nothing was rendered. A caller has to look at the sample to notice,
    // and the error is found only by asking the upstream.
    EXPECT_EQ(T(downstream).render(downstream.get(), 0, 0, &flags, &raw), 0);
    EXPECT_EQ(raw, nullptr);
    // The upstream's own failure is recorded there.
    int32_t error = 0;
    ASSERT_EQ(
        T(upstream).getProperty(upstream.get(), kZeltUnitProperty_LastRenderError, 0, 0, &error, 4, nullptr),
        0);
    EXPECT_EQ(error, kZeltUnitErr_NoConnection);
}

TEST_F(UnitChain, MediaTypesAgreeOrTheConnectionIsRefused) {
    const uint32_t vide = fourcc("vide");
    ASSERT_EQ(SetMediaType(downstream, kZeltUnitScope_Input, vide), 0);
    ASSERT_EQ(SetMediaType(upstream, kZeltUnitScope_Output, fourcc("soun")), 0);
    // 'vide' and 'soun' are both fixed and differ, so neither side can give way. The refusal
    // leaves the input unconnected, as the successful Connect below shows.
    EXPECT_EQ(Connect(), kZeltUnitErr_ConnectionRefused);

    // A flexible upstream output is given our type.
    ASSERT_EQ(SetMediaType(upstream, kZeltUnitScope_Output, kZeltMediaType_Flexible), 0);
    ASSERT_EQ(Connect(), 0);
    EXPECT_EQ(MediaType(upstream, kZeltUnitScope_Output), vide);

    // Disconnecting puts the input back to its default type (video for the effect unit); a
    // flexible input takes the upstream's type.
    const Connection none{nullptr, 0, 0};
    // A connection that names no unit disconnects the input, which allows the second Connect
    // below.
    ASSERT_EQ(Set(downstream, kZeltUnitProperty_Connection, kZeltUnitScope_Input, 0, &none, sizeof none), 0);
    EXPECT_EQ(MediaType(downstream, kZeltUnitScope_Input), vide);
    ASSERT_EQ(SetMediaType(downstream, kZeltUnitScope_Input, kZeltMediaType_Flexible), 0);
    ASSERT_EQ(Connect(), 0);
    EXPECT_EQ(MediaType(downstream, kZeltUnitScope_Input), vide);
}

TEST_F(UnitChain, ClassInfoMovesBetweenUnitsOfTheSameKind) {
    auto name = String::create("Saved state");
    const StateRecord record{-1, name.get()};
    ASSERT_EQ(Set(upstream, kZeltUnitProperty_StateName, 0, 0, &record, sizeof record), 0);
    auto output = String::create("Program");
    // The property takes the address of a String pointer, so the pointer needs a variable of its
    // own.
    String* outputName = output.get();
    ASSERT_EQ(Set(upstream, kZeltUnitProperty_ElementName, kZeltUnitScope_Output, 0, &outputName, 8), 0);

    auto info = ClassInfo(upstream);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(Restore(downstream, info.get()), 0);
    EXPECT_EQ(StateName(downstream), "Saved state");
    String* restored = nullptr;
    ASSERT_EQ(T(downstream)
                  .getProperty(downstream.get(), kZeltUnitProperty_ElementName, kZeltUnitScope_Output, 0,
                               &restored, 8, nullptr),
              0);
    EXPECT_EQ(restored->str(), "Program");
    // An element's name comes with a reference for the caller, unlike the state name, which is
    // borrowed.
    Release(restored);

    // A unit of another type refuses it and keeps its own state.
    auto other = Create({fourcc("aufx"), fourcc("othr"), fourcc("Zelt"), 0, 0});
    EXPECT_EQ(Restore(other, info.get()), kZeltUnitErr_InvalidPropertyValue);
    EXPECT_EQ(StateName(other), "Untitled");
    // So does one given a newer version or a part.
    for (const char* spoil : {"version", "part"}) {
        // Each round spoils a fresh copy in one key, so that the refusal can be put down to that
        // key and info itself stays valid.
        auto changed = MutableDictionary::createCopy(info.get());
        changed->set(spoil, Number::fromInt(1));
        // A new unit is needed because the downstream already has the restored name; here
        // "Untitled" shows that nothing was taken over before the refusal.
        auto fresh = Create(kEffect);
        EXPECT_EQ(Restore(fresh, changed.get()), kZeltUnitErr_InvalidPropertyValue) << spoil;
        EXPECT_EQ(StateName(fresh), "Untitled") << spoil;
    }
}

TEST_F(UnitChain, ElementNamesRestoreWithGrowthThroughTheHost) {
    // Starting from the unit's own class info keeps the entries that must match the unit, so only
    // the names are new.
    auto info = MutableDictionary::createCopy(ClassInfo(downstream).get());
    auto inputs = MutableDictionary::create();
    inputs->set("2", String::create("Key"));
    auto names = MutableDictionary::create();
    // The outer key is the scope and the inner key the element, both as text: "1" and then "2"
    // name element 2 of the input scope.
    names->set("1", inputs.get());
    info->set("element-name", names.get());
    ASSERT_EQ(Restore(downstream, info.get()), 0);
    uint32_t count = 0;
    ASSERT_EQ(T(downstream)
                  .getProperty(downstream.get(), kZeltUnitProperty_BusCount, kZeltUnitScope_Input, 0, &count,
                               4, nullptr),
              0);
    // Element 2 exists only if 0, 1 and 2 do, so restoring its name makes the input scope grow to
    // three elements.
    EXPECT_EQ(count, 3u);
    String* name = nullptr;
    ASSERT_EQ(T(downstream)
                  .getProperty(downstream.get(), kZeltUnitProperty_ElementName, kZeltUnitScope_Input, 2,
                               &name, 8, nullptr),
              0);
    EXPECT_EQ(name->str(), "Key");
    Release(name);
}

TEST_F(UnitChain, ElementNamesUnderKeysOtherThanTheFourScopesDoNotSpoilTheClassInfo) {
    auto info = MutableDictionary::createCopy(ClassInfo(upstream).get());
    // A changed state name shows that the rest of the class info is applied too, in spite of the
    // stray key.
    info->set("name", String::create("Restored"));
    auto outputs = MutableDictionary::create();
    outputs->set("0", String::create("Program"));
    auto stray = MutableDictionary::create();
    stray->set("0", String::create("nowhere"));
    auto names = MutableDictionary::create();
    // "7" is no scope's number. Its names are passed over, while those under "2", the output
    // scope, are still restored.
    names->set("7", stray.get());
    names->set("2", outputs.get());
    info->set("element-name", names.get());
    ASSERT_EQ(Restore(downstream, info.get()), 0);
    EXPECT_EQ(StateName(downstream), "Restored");
    String* name = nullptr;
    ASSERT_EQ(T(downstream)
                  .getProperty(downstream.get(), kZeltUnitProperty_ElementName, kZeltUnitScope_Output, 0,
                               &name, 8, nullptr),
              0);
    EXPECT_EQ(name->str(), "Program");
    Release(name);
}

TEST_F(UnitChain, TheStateDictionaryOfAOneToOneUnitCountsOneInputAndOneOutput) {
    Dictionary* state = nullptr;
    ASSERT_EQ(
        T(upstream).getProperty(upstream.get(), kZeltUnitProperty_StateDictionary, 0, 0, &state, 8, nullptr),
        0);
    // The dictionary comes with a reference for the caller; the values read from it below stay its
    // own and are not released.
    auto owned = Ref<Dictionary>::adopt(state);
    EXPECT_EQ(owned->getAs<Number>("kZeltUnitProperty_BusCount_Input")->int64Value(), 1);
    EXPECT_EQ(owned->getAs<Number>("kZeltUnitProperty_BusCount_Output")->int64Value(), 1);
    EXPECT_NE(owned->getAs<Dictionary>("kZeltUnitProperty_ClassInfo"), nullptr);
}

TEST_F(UnitChain, NothingOutlivesTheUnits) {
    FeedUpstream();
    ASSERT_EQ(Connect(), 0);
    // Initializing the downstream makes the test cover the teardown of an initialized unit as
    // well.
    ASSERT_EQ(T(downstream).initialize(downstream.get()), 0);
    uint32_t flags = 0;
    SampleBuffer* raw = nullptr;
    ASSERT_EQ(T(downstream).render(downstream.get(), 0, 0, &flags, &raw), 0);
    Release(raw);
    // The fixture's references are dropped by hand so that the counts can be checked inside the
    // test. The source's format must go too, because the source itself keeps it alive.
    downstream = nullptr;
    upstream = nullptr;
    source.format = nullptr;
    for (const char* type : {"HostObject", "SampleBuffer", "FormatDescription"})
        EXPECT_EQ(LiveObjects::count(type), 0) << type;
}

// A connection that would make a unit pull from itself, directly or around a chain, is refused
// with -50 and changes neither end: the chain that was there before still renders.
TEST_F(UnitChain, AConnectionThatClosesACycleIsRefusedAndChangesNothing) {
    struct Case {
        const char* what;
        size_t units;
    };
    // With one unit the first and the last of the chain are the same, so the closing connection
    // goes from the unit to itself. With three, b pulls from a and c from b, and the attempt is to
    // make a pull from c.
    const Case cases[] = {{"a unit to itself", 1}, {"a <- b <- a", 2}, {"a <- b <- c <- a", 3}};
    auto connect = [](const Ref<HostObject>& to, const Ref<HostObject>& from) {
        const Connection connection{from.get(), 0, 0};
        return Set(to, kZeltUnitProperty_Connection, kZeltUnitScope_Input, 0, &connection, sizeof connection);
    };
    for (const Case& c : cases) {
        // chain[0] is fed by the source; chain[i] pulls from chain[i - 1].
        std::vector<Ref<HostObject>> chain;
        // The vector takes a reference of its own, so the fixture's upstream outlives each round
        // and serves as the first unit in all three cases.
        chain.push_back(Ref<HostObject>::retain(upstream.get()));
        for (size_t i = 1; i < c.units; ++i)
            chain.push_back(Create(kEffect));
        FeedUpstream();
        for (size_t i = 1; i < c.units; ++i)
            ASSERT_EQ(connect(chain[i], chain[i - 1]), 0) << c.what;
        Listener heard;
        // Listens on the unit whose input would change: a refused connection must not be
        // announced.
        T(chain[0]).addPropertyListener(chain[0].get(), kZeltUnitProperty_Connection, &Listener::Heard,
                                        &heard);
        // Connecting can change the media type of the upstream's output, as with a flexible one,
        // so the last unit's type is compared before and after the attempt.
        const uint32_t typeBefore = MediaType(chain.back(), kZeltUnitScope_Output);

        // Closing the ring: the first unit would pull from the last.
        EXPECT_EQ(connect(chain[0], chain.back()), kZeltStatus_BadParameter) << c.what;
        EXPECT_EQ(heard.calls, 0) << c.what;
        EXPECT_EQ(MediaType(chain.back(), kZeltUnitScope_Output), typeBefore) << c.what;

        // The first unit still takes its input from the source, and the chain renders through.
        for (int frame = 0; frame < 2; ++frame) {
            uint32_t flags = 0;
            SampleBuffer* raw = nullptr;
            // A status of 0 is not enough here, as a pull that fails upstream also gives 0; the
            // check for a sample below shows that the source is still attached.
            ASSERT_EQ(T(chain.back()).render(chain.back().get(), 0, 0, &flags, &raw), 0) << c.what;
            auto sample = Ref<SampleBuffer>::adopt(raw);
            EXPECT_NE(sample, nullptr) << c.what;
        }
        // The listener is local to this round while the first unit lives on into the next, so the
        // registration must not outlast it.
        T(chain[0]).removePropertyListener(chain[0].get(), kZeltUnitProperty_Connection, &Listener::Heard);
        // A unit that is not part of the chain may still be connected to its end.
        auto outside = Create(kEffect);
        // This shows that the refusal above was about the cycle and that the last unit can still
        // be pulled from.
        EXPECT_EQ(connect(outside, chain.back()), 0) << c.what;
    }
}
