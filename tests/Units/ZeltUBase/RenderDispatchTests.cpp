/*
 * Checks what one render does around the unit's RenderBus: the sample handed out, the
 * notifications, the recorded error, the monitor data and the interval average. The base fixture
 * installs a RenderBus that counts its calls and makes a sample, and its Render helper goes
 * through the class table and takes ownership of the result. The derived fixture adds a client
 * that keeps a copy of each transmission. Time moves only when a test advances the fake clock, so
 * expected counts follow from the steps taken.
 */
#include "Platform/Core/Number.h"
#include "Platform/Host/RemoteMonitorClient.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Units/ZeltUBase/ProbeUnit.h"
#include "tests/Units/ZeltUBase/UnitTestKit.h"

#include <string>
#include <vector>

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using Zelt::Test::HostedUnit;
using Zelt::Test::ListenerLog;
using Zelt::Test::ProbeUnit;

namespace {

// The arguments of one notification as they were during the call. The sample pointer holds no
// reference and is only compared by address.
struct NotifyCall {
    char who;
    uint32_t output;
    uint32_t renderFlags;
    uint32_t actionFlags;
    SampleBuffer* sample;
};

struct NotifyLog {
    std::vector<NotifyCall> calls;
    // When not zero, each notifier that writes to this log throws it after recording its call.
    int32_t throwStatus = 0;
};

// The notifier is its own context pointer, so its address is also what identifies the
// registration, and it must stay in place while registered.
struct Notifier {
    char who;
    NotifyLog* log;
    static int32_t Proc(void* refCon, uint32_t output, uint32_t renderFlags, uint32_t* actionFlags,
                        SampleBuffer** sample) {
        auto* self = static_cast<Notifier*>(refCon);
        // Flags and sample are read through their pointers now, because the render changes both
        // between the pre-render and post-render calls.
        self->log->calls.push_back({self->who, output, renderFlags, *actionFlags, *sample});
        if (self->log->throwStatus) throw self->log->throwStatus;
        return 0;
    }
};

class RenderDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        // Stops the test here if the factory failed or made a unit of another class, since the
        // code below dereferences the pointer.
        ASSERT_NE(hosted.unit, nullptr);
        format = Zelt::Test::MakeVideoFormat();
        // By default RenderBus produces one sample of `format` and reports flags 4.
        unit().renderBus = [this](uint32_t, uint32_t, uint32_t* actionFlags, Ref<SampleBuffer>& sample) {
            ++renderBusCalls;
            *actionFlags = 4;
            // The counter was raised first, so the first sample carries sequence number 1.
            sample = Zelt::Test::MakeSample(format.get(), renderBusCalls);
            // Returned after the sample is made, so a failing status also tests that the render
            // gets rid of a sample that already exists.
            return renderBusStatus;
        };
    }
    ProbeUnit& unit() { return *hosted.unit; }
    int32_t Render(uint32_t output, Ref<SampleBuffer>& sample, uint32_t renderFlags = 0x10) {
        uint32_t actionFlags = 0;
        SampleBuffer* raw = nullptr;
        const int32_t status = hosted.table()->render(hosted.get(), output, renderFlags, &actionFlags, &raw);
        // Takes over the reference the render handed out without adding one, and drops the sample
        // of an earlier call. If the render left the pointer null, the caller's sample becomes
        // null too.
        sample = Ref<SampleBuffer>::adopt(raw);
        return status;
    }

    // First member, so that it checks the counters after the unit is gone.
    Zelt::Test::LiveObjectsGuard guard;
    // Units read the fake clock from their construction on.
    Zelt::Test::FakeClock clock;
    // Members are destroyed in reverse order: the unit goes while the fake clock is still
    // installed, and the guard goes last.
    HostedUnit<ProbeUnit> hosted;
    Ref<FormatDescription> format;
    int renderBusCalls = 0;
    int32_t renderBusStatus = 0;
};

} // namespace

TEST_F(RenderDispatch, TheSampleReachesTheCallerAndTheFormatChangeIsSeenOnce) {
    ListenerLog formats;
    unit().AddPropertyListener(kZeltUnitProperty_FormatDescription, &ListenerLog::Listener, &formats);
    Ref<SampleBuffer> sample;
    ASSERT_EQ(Render(0, sample), 0);
    ASSERT_NE(sample, nullptr);
    // The caller holds the only reference, so neither the unit nor RenderBus has kept the sample.
    EXPECT_EQ(sample->retainCount(), 1);
    EXPECT_TRUE(unit().GetOutputElement(0)->FormatChanged());
    ASSERT_EQ(Render(0, sample), 0);
    // The flag describes the latest render: the second sample has the same format as the first, so
    // it is cleared again and the listener is not called a second time.
    EXPECT_FALSE(unit().GetOutputElement(0)->FormatChanged());
    ASSERT_EQ(formats.calls.size(), 1u);
    EXPECT_EQ(formats.calls[0].scope, kZeltUnitScope_Output);

    FormatDescription* seen = nullptr;
    ASSERT_EQ(
        unit().DispatchGetProperty(kZeltUnitProperty_FormatDescription, kZeltUnitScope_Output, 0, &seen), 0);
    EXPECT_EQ(seen, format.get());
    // The property getter hands out a reference of its own, which has to be given back.
    Release(seen);
}

TEST_F(RenderDispatch, NotificationsRunLastRegisteredFirstAroundRenderBus) {
    NotifyLog log;
    Notifier a{'A', &log}, b{'B', &log};
    ASSERT_EQ(unit().AddRenderNotify(&Notifier::Proc, &a), 0);
    ASSERT_EQ(unit().AddRenderNotify(&Notifier::Proc, &b), 0);
    ASSERT_EQ(unit().AddRenderNotify(&Notifier::Proc, &a), 0); // already there: no second entry
    EXPECT_EQ(unit().AddRenderNotify(nullptr, &a), kZeltStatus_BadParameter);

    Ref<SampleBuffer> sample;
    ASSERT_EQ(Render(0, sample, 0x10), 0);
    ASSERT_EQ(log.calls.size(), 4u);
    const char order[] = {'B', 'A', 'B', 'A'};
    // Two notifiers give four calls: indexes 0 and 1 come before RenderBus with flags 0 and no
    // sample, 2 and 3 come after it with flags 4 and the finished sample. Both phases run in the
    // same order, B then A.
    for (size_t i = 0; i < 4; ++i) {
        const NotifyCall& call = log.calls[i];
        EXPECT_EQ(call.who, order[i]) << i;
        EXPECT_EQ(call.output, 0u);
        const bool pre = i < 2;
        EXPECT_EQ(call.renderFlags,
                  0x10u | (pre ? kZeltRenderNotify_PreRender : kZeltRenderNotify_PostRender))
            << i;
        EXPECT_EQ(call.actionFlags, pre ? 0u : 4u) << i;
        EXPECT_EQ(call.sample, pre ? nullptr : sample.get()) << i;
    }

    log.calls.clear();
    // Same function but an unregistered pointer: removal reports success and leaves the list as it
    // was.
    int unknown = 0;
    EXPECT_EQ(unit().RemoveRenderNotify(&Notifier::Proc, &unknown), 0);
    EXPECT_EQ(unit().RemoveRenderNotify(&Notifier::Proc, &b), 0);
    ASSERT_EQ(Render(0, sample), 0);
    // One call before and one after RenderBus. A second entry for A from the repeated registration
    // would have made four.
    ASSERT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(log.calls[0].who, 'A');
}

TEST_F(RenderDispatch, ANotificationThatThrowsEndsTheRenderWithItsStatus) {
    NotifyLog log;
    log.throwStatus = -70;
    Notifier a{'A', &log};
    unit().AddRenderNotify(&Notifier::Proc, &a);
    Ref<SampleBuffer> sample;
    EXPECT_EQ(Render(0, sample), -70);
    EXPECT_EQ(sample, nullptr);
    // The throw happens in the pre-render call, so RenderBus is not reached.
    EXPECT_EQ(renderBusCalls, 0);
}

TEST_F(RenderDispatch, WithoutAnOutputElementNothingIsHandedOut) {
    Ref<SampleBuffer> sample;
    EXPECT_EQ(Render(kZeltUnitNoOutputElement, sample), 0);
    // RenderBus still runs without an output element, but the sample it made is released instead
    // of being returned, as the live count below confirms.
    EXPECT_EQ(renderBusCalls, 1);
    EXPECT_EQ(sample, nullptr);
    EXPECT_EQ(LiveObjects::count("SampleBuffer"), 0);
}

TEST_F(RenderDispatch, TheFirstFailureIsKeptForTheLastRenderErrorProperty) {
    ListenerLog log;
    unit().AddPropertyListener(kZeltUnitProperty_LastRenderError, &ListenerLog::Listener, &log);
    Ref<SampleBuffer> sample;
    renderBusStatus = kZeltUnitErr_NoConnection;
    EXPECT_EQ(Render(0, sample), kZeltUnitErr_NoConnection);
    EXPECT_EQ(sample, nullptr); // a failed render releases what it made
    renderBusStatus = kZeltStatus_BadParameter;
    EXPECT_EQ(Render(0, sample), kZeltStatus_BadParameter);
    EXPECT_EQ(Render(5, sample), kZeltUnitErr_InvalidElement);
    // Element 5 is rejected before RenderBus, so only the first two of the three failures reached
    // it.
    EXPECT_EQ(renderBusCalls, 2);

    int32_t error = 1;
    ASSERT_EQ(unit().DispatchGetProperty(kZeltUnitProperty_LastRenderError, kZeltUnitScope_Global, 0, &error),
              0);
    // The two later failures did not replace the first one.
    EXPECT_EQ(error, kZeltUnitErr_NoConnection);
    ASSERT_EQ(unit().DispatchGetProperty(kZeltUnitProperty_LastRenderError, kZeltUnitScope_Global, 0, &error),
              0);
    // Reading the property also clears it, so the next failure can be recorded.
    EXPECT_EQ(error, 0);
    // Listeners hear of an error when it is recorded, not at each failure: three failed renders
    // gave one call.
    EXPECT_EQ(log.calls.size(), 1u);

    // A missing output element is recorded too, once the error has been read.
    EXPECT_EQ(Render(5, sample), kZeltUnitErr_InvalidElement);
    ASSERT_EQ(unit().DispatchGetProperty(kZeltUnitProperty_LastRenderError, kZeltUnitScope_Global, 0, &error),
              0);
    EXPECT_EQ(error, kZeltUnitErr_InvalidElement);
    EXPECT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(LiveObjects::count("SampleBuffer"), 0);
}

TEST_F(RenderDispatch, DirectRenderChecksItsPointersAndTranslatesStatuses) {
    uint32_t flags = 0;
    SampleBuffer* sample = nullptr;
    EXPECT_EQ(ZeltUBase::DirectRender(hosted.unit, 0, 0, &flags, nullptr), kZeltStatus_BadParameter);
    EXPECT_EQ(ZeltUBase::DirectRender(hosted.unit, 0, 0, nullptr, &sample), kZeltStatus_BadParameter);
    EXPECT_EQ(ZeltUBase::DirectRender(nullptr, 0, 0, &flags, &sample), kZeltStatus_BadParameter);
    // All three null pointers were refused before any rendering began.
    EXPECT_EQ(renderBusCalls, 0);
    // The return type is spelled out because a body that only throws would be deduced as returning
    // void. The thrown 16-bit value must come back as the 32-bit status -1.
    unit().renderBus = [](uint32_t, uint32_t, uint32_t*, Ref<SampleBuffer>&) -> int32_t {
        throw static_cast<int16_t>(-1);
    };
    EXPECT_EQ(ZeltUBase::DirectRender(hosted.unit, 0, 0, &flags, &sample), -1);
    EXPECT_EQ(sample, nullptr);
}

namespace {

// Adds a monitoring client to the render fixture. The unit sends nothing until a test calls
// Attach.
class MonitoredRender : public RenderDispatch {
protected:
    void SetUp() override {
        RenderDispatch::SetUp();
        client = RemoteMonitorClient::create([this](const Dictionary& data) {
            // The dictionary belongs to the sender, so a copy is kept for checks made after the
            // callback has returned.
            received.push_back(Ref<Dictionary>::adopt(Dictionary::createCopy(&data).detach()));
        });
    }
    int32_t Attach(int32_t level) {
        auto settings = MutableDictionary::create();
        settings->set("level", Number::fromInt(level));
        settings->set("remoteclient", client.get());
        settings->set("queue", queue.get());
        // The index and the designation are arbitrary marks that are expected back unchanged in
        // each transmission.
        settings->set("index", Number::fromInt(3));
        settings->set("designation", Number::fromInt(11));
        return unit().DispatchSetProperty(kZeltUnitProperty_MonitorClient, kZeltUnitScope_Global, 0,
                                          settings.get(), 8);
    }
    // Renders every `step` nanoseconds for `duration` and returns how many transmissions arrived.
    size_t RenderFor(uint64_t duration, uint64_t step) {
        const size_t before = received.size();
        Ref<SampleBuffer> sample;
        for (uint64_t elapsed = 0; elapsed < duration; elapsed += step) {
            // The clock moves before each render, so the first one already comes a full step after
            // the previous call.
            clock.advance(step);
            EXPECT_EQ(Render(0, sample), 0);
        }
        return received.size() - before;
    }

    Ref<RemoteMonitorClient> client;
    Ref<String> queue = String::create("monitor queue");
    std::vector<Ref<Dictionary>> received;
};

constexpr uint64_t kSecond = 1'000'000'000ull;

} // namespace

TEST_F(MonitoredRender, MonitorDataGoesOutAboutOncePerInterval) {
    ASSERT_EQ(Attach(1), 0);
    const size_t sent = RenderFor(10 * kSecond, kSecond / 10);
    // 100 renders, 0.1 s apart, cover 10 s. About ten should send, and one more or less is
    // accepted because the phase of the first is not fixed.
    EXPECT_GE(sent, 9u);
    EXPECT_LE(sent, 11u);
    ASSERT_FALSE(received.empty());
    const Dictionary& data = *received.back();
    EXPECT_EQ(data.getAs<Number>("index")->int32Value(), 3);
    EXPECT_EQ(data.getAs<Number>("designation")->int32Value(), 11);
    ASSERT_NE(data.getAs<Number>("render"), nullptr);
    EXPECT_TRUE(data.getAs<Number>("render")->isFloatingPoint());

    // After a pause the next renders catch up one interval per call.
    clock.advance(5 * kSecond);
    // Only 0.3 s pass here, yet all three renders must send: the due time moves on by one interval
    // for each transmission and does not jump to the present after the pause.
    EXPECT_GE(RenderFor(3 * kSecond / 10, kSecond / 10), 3u);
}

TEST_F(MonitoredRender, LevelZeroSendsNothing) {
    ASSERT_EQ(Attach(1), 0);
    auto detach = MutableDictionary::create();
    // Level 0 alone is enough to detach; the client, queue and marks can be left out.
    detach->set("level", Number::fromInt(0));
    ASSERT_EQ(unit().DispatchSetProperty(kZeltUnitProperty_MonitorClient, kZeltUnitScope_Global, 0,
                                         detach.get(), 8),
              0);
    EXPECT_EQ(RenderFor(5 * kSecond, kSecond / 2), 0u);
}

TEST_F(MonitoredRender, AFailedTransmissionDetachesTheClientUntilOneIsAttachedAgain) {
    ASSERT_EQ(Attach(1), 0);
    client->setFailureForTesting(-5);
    // A failed transmission does not reach the client's callback, so nothing is added to the
    // received list.
    EXPECT_EQ(RenderFor(3 * kSecond, kSecond / 2), 0u);
    // The one reference left is the fixture's own.
    EXPECT_EQ(client->retainCount(), 1); // the unit let it go
    client->setFailureForTesting(0);
    // Clearing the failure is not enough, because the unit no longer has a client to send to.
    EXPECT_EQ(RenderFor(3 * kSecond, kSecond / 2), 0u);
    ASSERT_EQ(Attach(1), 0);
    EXPECT_GE(RenderFor(3 * kSecond, kSecond / 2), 2u);
}

TEST_F(RenderDispatch, TheRenderIntervalIsSmoothed) {
    Ref<SampleBuffer> sample;
    ASSERT_EQ(Render(0, sample), 0);
    // The first interval counts from 0: 1 percent of the uptime in milliseconds.
    const double first = static_cast<double>(clock.now()) * 0.01 / 1e6;
    // The clock starts at 1,000,000,000,000 ns, which is 1,000,000 ms, so the average after the
    // first render is 10,000.
    EXPECT_DOUBLE_EQ(unit().mRenderIntervalAverage, first);
    clock.advance(10'000'000); // 10 ms
    ASSERT_EQ(Render(0, sample), 0);
    // The old average weighs 99 percent and the new interval 1 percent: 10,000 * 0.99 + 10 * 0.01
    // gives 9,900.1.
    EXPECT_DOUBLE_EQ(unit().mRenderIntervalAverage, first * 0.99 + 10.0 * 0.01);
}
