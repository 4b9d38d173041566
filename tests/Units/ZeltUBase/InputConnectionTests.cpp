/*
 * Connects the input of a hosted probe unit to scripted upstream objects or to a callback, then
 * checks media type agreement, connection state, notifications and pulled samples. Connections
 * travel through the property dispatch, with thrown statuses turned into returned ones. The
 * upstream objects share one set of scripted answers, reached through a static pointer that SetUp
 * fills and TearDown clears, and differ in which tables and entries they offer. An input has to be
 * disconnected before it can be connected again, so tests that make several attempts put a null
 * connection between them.
 */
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

// An upstream host object of another kind: tables of the test's own, which answer the media
// type of its output, take a new one and may or may not offer a direct render entry.
struct FakeUpstream {
    uint32_t mediaType = kZeltMediaType_Flexible;
    int32_t mediaTypeStatus = 0;
    // Last media type written by the downstream unit. Zero means that nothing was written since
    // the field was last cleared.
    uint32_t mediaTypeSet = 0;
    // Returned after the value has been stored, so a failing set still leaves its value in
    // mediaTypeSet.
    int32_t setStatus = 0;

    // The table functions receive a host object but not the fake, so they find it here. They use
    // it without a null check.
    static inline FakeUpstream* sCurrent = nullptr;

    static int32_t GetProperty(HostObject*, uint32_t property, uint32_t scope, uint32_t, void* data,
                               uint32_t size, uint32_t*) {
        // Only a four-byte output media type is answered. A query for a direct render entry fails
        // here too, which the test of an upstream without one relies on.
        if (property != kZeltUnitProperty_MediaType || scope != kZeltUnitScope_Output || size != 4)
            return kZeltUnitErr_InvalidProperty;
        // A scripted failure returns before the copy, so the caller's buffer stays untouched.
        if (sCurrent->mediaTypeStatus) return sCurrent->mediaTypeStatus;
        std::memcpy(data, &sCurrent->mediaType, 4);
        return 0;
    }
    static int32_t SetProperty(HostObject*, uint32_t property, uint32_t, uint32_t, const void* data,
                               uint32_t) {
        if (property != kZeltUnitProperty_MediaType) return kZeltUnitErr_InvalidProperty;
        std::memcpy(&sCurrent->mediaTypeSet, data, 4);
        return sCurrent->setStatus;
    }
};

class InputConnection : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first, so that it is in place before anything can call the table functions.
        FakeUpstream::sCurrent = &fake;
        withSet.getProperty = &FakeUpstream::GetProperty;
        withSet.setProperty = &FakeUpstream::SetProperty;
        // No setProperty here: the media type of this upstream can be read but not changed.
        withoutSet.getProperty = &FakeUpstream::GetProperty;
        Make(&withSetTables, withSetObject);
        Make(&withoutSetTables, withoutSetObject);
        Make(&noUnitTables, noUnitObject);
        downstream.unit->AddPropertyListener(kZeltUnitProperty_Connection, &ListenerLog::Listener, &log);
    }
    void TearDown() override { FakeUpstream::sCurrent = nullptr; }
    // Returns void and fills a parameter, because the fatal ASSERT_EQ needs a function without a
    // return value. The reference handed out by create is adopted, not retained a second time.
    static void Make(const ClassTableSet* tables, Ref<HostObject>& out) {
        HostObject* object = nullptr;
        ASSERT_EQ(HostObject::create(nullptr, tables, HostObject::unitClassID(), &object), 0);
        out = Ref<HostObject>::adopt(object);
    }
    // A null upstream disconnects. The dispatch itself is addressed to input 0 in each case, while
    // destination travels inside the record, so a wrong destination is found by the connection
    // code and not by the element check of the dispatch.
    int32_t Connect(HostObject* upstream, uint32_t destination = 0) {
        const Connection connection{upstream, 0, destination};
        return TranslateExceptions([&] {
            return downstream.unit->DispatchSetProperty(kZeltUnitProperty_Connection, kZeltUnitScope_Input, 0,
                                                        &connection, sizeof connection);
        });
    }
    ZeltUInputElement& input() { return *downstream.unit->GetInputElement(0); }

    // First member, so that it checks the counters after the units are gone.
    Zelt::Test::LiveObjectsGuard guard;
    FakeUpstream fake;
    // Members are destroyed in reverse order, so the tables outlive the host objects created from
    // them.
    BaseClassTable base{.version = 1, .storageSize = 0};
    UnitClassTable withSet{.version = 1};
    UnitClassTable withoutSet{.version = 1};
    ClassTableSet withSetTables{nullptr, &base, &withSet};
    ClassTableSet withoutSetTables{nullptr, &base, &withoutSet};
    // Has a base table but no unit table, so there is nowhere to look up a unit operation.
    ClassTableSet noUnitTables{nullptr, &base, nullptr};
    Ref<HostObject> withSetObject, withoutSetObject, noUnitObject;
    // Declared after the upstream objects and therefore destroyed before them, so a connection
    // that a test leaves open does not outlast its upstream.
    HostedUnit<ProbeUnit> downstream;
    ListenerLog log;
};

} // namespace

TEST_F(InputConnection, AFlexibleInputTakesTheUpstreamMediaTypeAndDisconnectingRestoresItsDefault) {
    fake.mediaType = fourcc("vide");
    ASSERT_EQ(Connect(withSetObject.get()), 0);
    // The input starts out flexible and so adopts the fixed type of the upstream. The unit is
    // asked about that same type.
    EXPECT_EQ(input().GetCurrentMediaType(), fourcc("vide"));
    EXPECT_EQ(input().GetConnectionKind(), kConnectionKind_Upstream);
    EXPECT_TRUE(input().IsConnected());
    EXPECT_EQ(input().GetConnection().upstream, withSetObject.get());
    EXPECT_EQ(downstream.unit->offeredMediaType, fourcc("vide"));
    EXPECT_EQ(downstream.unit->inputConnectedCalls, 1);
    // The upstream supplied the type, so nothing is written back to it.
    EXPECT_EQ(fake.mediaTypeSet, 0u);
    // Reported by SetConnection for the destination and again by the dispatch.
    EXPECT_EQ(log.count(kZeltUnitProperty_Connection), 2u);

    // Even the same upstream is refused while a connection stands.
    EXPECT_EQ(Connect(withSetObject.get()), kZeltUnitErr_AlreadyConnected);
    ASSERT_EQ(Connect(nullptr), 0);
    EXPECT_EQ(input().GetConnectionKind(), kConnectionKind_None);
    EXPECT_FALSE(input().IsConnected());
    // Goes back to the default and not to the adopted type, which leaves the input free to take
    // another type next time.
    EXPECT_EQ(input().GetCurrentMediaType(), kZeltMediaType_Flexible);
    // Neither the refused attempt nor the disconnect calls InputConnected.
    EXPECT_EQ(downstream.unit->inputConnectedCalls, 1);
}

TEST_F(InputConnection, MediaTypesOfBothEndsAgreeOrTheConnectionIsRefused) {
    struct Case {
        const char* what;
        uint32_t mine;
        uint32_t theirs;
        int32_t theirsStatus;
        bool accept;
        int32_t status;
        uint32_t mineAfter;
        uint32_t setOnUpstream;
        bool connected;
    };
    const uint32_t vide = fourcc("vide");
    const uint32_t soun = fourcc("soun");
    // In the fourth row the upstream holds soun, but reading it fails with -1. The value is then
    // ignored, the upstream counts as flexible and is given vide, so setOnUpstream is vide.
    const Case cases[] = {
        {"fixed types that differ", vide, soun, 0, true, kZeltUnitErr_ConnectionRefused, vide, 0, false},
        {"equal fixed types", vide, vide, 0, true, 0, vide, 0, true},
        {"a flexible upstream takes ours", vide, kZeltMediaType_Flexible, 0, true, 0, vide, vide, true},
        {"an unreadable upstream counts as flexible", vide, soun, -1, true, 0, vide, vide, true},
        {"the unit refuses", kZeltMediaType_Flexible, vide, 0, false, kZeltUnitErr_ConnectionRefused,
         kZeltMediaType_Flexible, 0, false},
    };
    for (const Case& c : cases) {
        // A row may leave the input connected, and the next attempt would then be refused for that
        // reason alone. On the first pass this also shows that disconnecting an unconnected input
        // succeeds.
        ASSERT_EQ(Connect(nullptr), 0);
        // Set after the disconnect, which would otherwise overwrite the current type with the
        // default.
        input().SetDefaultMediaType(c.mine);
        input().SetCurrentMediaType(c.mine);
        fake.mediaType = c.theirs;
        fake.mediaTypeStatus = c.theirsStatus;
        // Cleared per row, since rows that expect no write compare against 0.
        fake.mediaTypeSet = 0;
        downstream.unit->acceptInputs = c.accept;
        EXPECT_EQ(Connect(withSetObject.get()), c.status) << c.what;
        EXPECT_EQ(input().GetCurrentMediaType(), c.mineAfter) << c.what;
        EXPECT_EQ(fake.mediaTypeSet, c.setOnUpstream) << c.what;
        EXPECT_EQ(input().IsConnected(), c.connected) << c.what;
    }
}

TEST_F(InputConnection, AnUpstreamThatCannotTakeOurMediaTypeFailsTheConnectionButStaysMarked) {
    const uint32_t vide = fourcc("vide");
    // A fixed type here and a flexible one upstream force a write, which this upstream has no
    // entry for.
    input().SetCurrentMediaType(vide);
    EXPECT_EQ(Connect(withoutSetObject.get()), kZeltHostObjectErr_NoSuchOperation);
    // The failure leaves the connected mark in place but tells no listener, so the input has to be
    // disconnected before another attempt.
    EXPECT_TRUE(input().IsConnected());
    EXPECT_EQ(log.count(kZeltUnitProperty_Connection), 0u);

    ASSERT_EQ(Connect(nullptr), 0);
    // The disconnect restored the flexible default, so the fixed type is needed again to provoke
    // the write.
    input().SetCurrentMediaType(vide);
    EXPECT_EQ(Connect(noUnitObject.get()), kZeltHostObjectErr_NoClassTable);

    ASSERT_EQ(Connect(nullptr), 0);
    input().SetCurrentMediaType(vide);
    fake.setStatus = -77;
    // The status of the upstream's own setter is passed on unchanged.
    EXPECT_EQ(Connect(withSetObject.get()), -77);
    // Input 0 is still marked from the attempt above, yet the error is about destination 1,
    // because the unit has a single input.
    EXPECT_EQ(Connect(withSetObject.get(), 1), kZeltUnitErr_InvalidElement);
}

TEST_F(InputConnection, AnUpstreamWithoutADirectRenderEntryYieldsNoSamples) {
    ASSERT_EQ(Connect(withSetObject.get()), 0);
    EXPECT_EQ(input().GetUpstreamDirectRender(), nullptr);
    // The 99 and the leftover sample are stale values: both have to be overwritten for the checks
    // below to pass.
    uint32_t flags = 99;
    auto leftover = Zelt::Test::MakeSample(nullptr);
    Ref<SampleBuffer> sample = std::move(leftover);
    // Success without a sample, so a caller has to test the sample and not just the status.
    EXPECT_EQ(input().PullInput(0, 0, &flags, sample), 0);
    EXPECT_EQ(sample, nullptr);
    EXPECT_EQ(flags, 0u);
}

TEST_F(InputConnection, PullingWithoutAConnectionFails) {
    uint32_t flags = 0;
    Ref<SampleBuffer> sample;
    // Unlike an upstream with no render entry, a missing connection is an error.
    EXPECT_EQ(input().PullInput(0, 0, &flags, sample), kZeltUnitErr_NoConnection);
}

namespace {

// Scripted input callback. A pointer to this struct is registered as refCon, so it has to live as
// long as the registration.
struct CallbackScript {
    int32_t status = 0;
    Ref<FormatDescription> format;
    uint32_t flags = 0;
    uint32_t lastNumber = 0;
    int calls = 0;

    // Hands over a sample and flags even when the scripted status is a failure, which leaves the
    // caller a reference to release. detach gives that reference away without dropping it.
    static int32_t Pull(void* refCon, uint32_t number, uint32_t, uint32_t* actionFlags,
                        SampleBuffer** sample) {
        auto* script = static_cast<CallbackScript*>(refCon);
        ++script->calls;
        script->lastNumber = number;
        *actionFlags = script->flags;
        *sample = Zelt::Test::MakeSample(script->format.get()).detach();
        return script->status;
    }
};

} // namespace

TEST_F(InputConnection, ACallbackFeedsTheInputAndAFailureReleasesWhatItProduced) {
    CallbackScript script;
    script.format = Zelt::Test::MakeVideoFormat();
    // A log of its own keeps format notifications apart from the connection ones.
    ListenerLog formats;
    downstream.unit->AddPropertyListener(kZeltUnitProperty_FormatDescription, &ListenerLog::Listener,
                                         &formats);
    const InputCallback callback{&CallbackScript::Pull, &script};
    ASSERT_EQ(downstream.unit->DispatchSetProperty(kZeltUnitProperty_InputCallback, kZeltUnitScope_Input, 0,
                                                   &callback, sizeof callback),
              0);
    EXPECT_EQ(input().GetConnectionKind(), kConnectionKind_Callback);
    EXPECT_FALSE(input().IsConnected()); // a callback leaves the connected flag alone

    uint32_t flags = 0;
    Ref<SampleBuffer> sample;
    script.flags = kZeltRenderFlag_MoreOutput;
    ASSERT_EQ(input().PullInput(7, 0, &flags, sample), 0);
    EXPECT_NE(sample, nullptr);
    EXPECT_EQ(flags, kZeltRenderFlag_MoreOutput);
    EXPECT_EQ(script.lastNumber, 7u);
    // Going from no format to the first one counts as a change.
    EXPECT_TRUE(input().FormatChanged());
    ASSERT_EQ(formats.calls.size(), 1u);
    EXPECT_EQ(formats.calls[0].scope, kZeltUnitScope_Input);

    // Same format again: the flag clears and nobody is told.
    ASSERT_EQ(input().PullInput(7, 0, &flags, sample), 0);
    EXPECT_FALSE(input().FormatChanged());
    EXPECT_EQ(formats.calls.size(), 1u);

    // The callback still makes a sample on this call, so the failure path has something to
    // release.
    script.status = -31;
    EXPECT_EQ(input().PullInput(7, 0, &flags, sample), -31);
    EXPECT_EQ(sample, nullptr);
    // Zero covers both the sample made by the failing call and the one that the previous pull had
    // left in the variable.
    EXPECT_EQ(LiveObjects::count("SampleBuffer"), 0);

    // A null function pointer removes the callback and returns the input to the unconnected kind.
    const InputCallback removal{nullptr, nullptr};
    ASSERT_EQ(downstream.unit->DispatchSetProperty(kZeltUnitProperty_InputCallback, kZeltUnitScope_Input, 0,
                                                   &removal, sizeof removal),
              0);
    EXPECT_EQ(input().GetConnectionKind(), kConnectionKind_None);
}
