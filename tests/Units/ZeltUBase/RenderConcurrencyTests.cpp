/*
 * Races a render loop on one thread against a main thread that keeps changing the same unit
 * through its class table. In each of 300 rounds the main thread adds eight notifications and a
 * listener, sets the monitoring client, then removes the notifications and the listener again. The
 * callbacks only bump atomic counters, so they can run on the renderer thread without locks. The
 * renderer is stopped and joined before the last render, whose transmission is counted exactly.
 */
#include "Platform/Core/Number.h"
#include "Platform/Host/RemoteMonitorClient.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Units/ZeltUBase/ProbeUnit.h"
#include "tests/Units/ZeltUBase/UnitTestKit.h"

#include <atomic>
#include <thread>

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using Zelt::Test::HostedUnit;
using Zelt::Test::ProbeUnit;

namespace {

// A global, because the callback's context pointer is already used to tell the registrations
// apart.
std::atomic<int> gNotified{0};

int32_t CountingNotify(void*, uint32_t, uint32_t, uint32_t*, SampleBuffer**) {
    gNotified.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void CountingListener(void* refCon, HostObject*, uint32_t, uint32_t, uint32_t) {
    static_cast<std::atomic<int>*>(refCon)->fetch_add(1, std::memory_order_relaxed);
}

class RenderConcurrency : public Zelt::Test::BalancedTest {};

} // namespace

// A render on one thread while another thread changes the notifications, the listeners and the
// monitoring client: the render must only ever see complete lists and a live client.
TEST_F(RenderConcurrency, NotificationsListenersAndMonitorClientChangeWhileRendering) {
    HostedUnit<ProbeUnit> hosted;
    ProbeUnit& unit = *hosted.unit;
    auto format = Zelt::Test::MakeVideoFormat();
    // Installed before the renderer thread starts and not replaced later, so only the lists and
    // the client change under a running render.
    unit.renderBus = [&format](uint32_t, uint32_t, uint32_t* flags, Ref<SampleBuffer>& sample) {
        *flags = 0;
        sample = Zelt::Test::MakeSample(format.get());
        return 0;
    };
    // Every render is due to send monitor data.
    unit.mMonitorInterval = 0;
    unit.mNextMonitorTime = 0;

    std::atomic<int> transmitted{0};
    auto client =
        RemoteMonitorClient::create([&transmitted](const Dictionary&) { transmitted.fetch_add(1); });
    auto queue = String::create("queue");
    std::atomic<int> listened{0};

    std::atomic<bool> stop{false};
    std::thread renderer([&] {
        uint32_t flags = 0;
        while (!stop.load()) {
            SampleBuffer* sample = nullptr;
            EXPECT_EQ(hosted.table()->render(hosted.get(), 0, 0, &flags, &sample), 0);
            Release(sample);
        }
    });

    // Only the addresses matter: a registration is the pair of function and pointer, so eight
    // tokens make eight separate entries.
    int tokens[8] = {};
    for (int round = 0; round < 300; ++round) {
        for (int& token : tokens)
            EXPECT_EQ(hosted.table()->addRenderNotify(hosted.get(), &CountingNotify, &token), 0);
        hosted.table()->addPropertyListener(hosted.get(), kZeltUnitProperty_FormatDescription,
                                            &CountingListener, &listened);
        auto settings = MutableDictionary::create();
        // Level 0 detaches the client, so rounds 0, 3, 6 and so on drop it and the others attach
        // it. The last round is 299, and 299 % 3 is 2, which leaves it attached.
        settings->set("level", Number::fromInt(round % 3 == 0 ? 0 : 1));
        settings->set("remoteclient", client.get());
        settings->set("queue", queue.get());
        settings->set("index", Number::fromInt(round));
        settings->set("designation", Number::fromInt(1));
        EXPECT_EQ(hosted.table()->setProperty(hosted.get(), kZeltUnitProperty_MonitorClient,
                                              kZeltUnitScope_Global, 0, settings.get(), 8),
                  0);
        for (int& token : tokens)
            EXPECT_EQ(hosted.table()->removeRenderNotify(hosted.get(), &CountingNotify, &token), 0);
        hosted.table()->removePropertyListener(hosted.get(), kZeltUnitProperty_FormatDescription,
                                               &CountingListener);
    }
    stop.store(true);
    renderer.join();
    // The last round left a client attached: one more render sends to it.
    const int before = transmitted.load();
    uint32_t flags = 0;
    SampleBuffer* sample = nullptr;
    ASSERT_EQ(hosted.table()->render(hosted.get(), 0, 0, &flags, &sample), 0);
    Release(sample);
    EXPECT_EQ(transmitted.load(), before + 1);
}
