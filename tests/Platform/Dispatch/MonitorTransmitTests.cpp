// The remote monitoring client delivers on the queue it is given.

#include "Platform/Core/Dictionary.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Host/RemoteMonitorClient.h"
#include "tests/Platform/Dispatch/TestLatch.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Zelt::Platform;
using Zelt::Test::TestLatch;

namespace {

// Fixture whose sink records the index and the thread of a delivery, so a test can tell both what
// arrived and where the sink ran.
class MonitorTransmit : public Zelt::Test::BalancedTest {
protected:
    struct Delivery {
        int32_t index;
        std::thread::id thread;
    };

    // The sink runs on one queue at a time, or on the caller's thread; the test reads the
    // deliveries only after the queue has been synchronised with.
    Ref<RemoteMonitorClient> makeClient() {
        // The sink holds a plain pointer to the fixture, so a queued delivery has to run before
        // the test ends; the queue tests drain their queue for that. A missing or non-numeric
        // index is recorded as -1, which no test sends.
        return RemoteMonitorClient::create([this](const Dictionary& data) {
            const Number* index = data.getAs<Number>("index");
            mDeliveries.push_back({index ? index->int32Value() : -1, std::this_thread::get_id()});
        });
    }

    static Ref<MutableDictionary> makeData(int32_t index) {
        auto data = MutableDictionary::create();
        data->set("index", Number::fromInt(index));
        return data;
    }

    std::vector<Delivery> mDeliveries;
};

} // namespace

TEST_F(MonitorTransmit, OnADispatchQueueTheSinkRunsLaterOnThatQueue) {
    auto queue = DispatchQueue::createSerial("monitor");
    TestLatch gate(1);
    // Blocks the serial queue until the gate opens. Work transmitted meanwhile has to line up
    // behind this block, so the check for no deliveries does not depend on timing.
    async(queue.get(), [&] { EXPECT_TRUE(gate.wait()); });

    auto data = makeData(7);
    {
        auto client = makeClient();
        RemoteMonitorClient* reference = client.get();
        EXPECT_EQ(RemoteMonitorClientTransmit(&reference, data.get(), queue.get()), 0);
        // Leaving the client and changing the data must not reach the delivery.
    }
    data->set("index", Number::fromInt(8));
    data = nullptr;
    EXPECT_TRUE(mDeliveries.empty()) << "delivered before the queue ran";

    gate.countDown();
    // An empty synchronous block on a serial queue returns after the earlier blocks have finished,
    // so the vector can be read without a lock.
    sync(queue.get(), [] {});
    ASSERT_EQ(mDeliveries.size(), 1u);
    EXPECT_EQ(mDeliveries[0].index, 7);
    EXPECT_NE(mDeliveries[0].thread, std::this_thread::get_id());
}

TEST_F(MonitorTransmit, WithoutADispatchQueueTheSinkRunsAtOnce) {
    auto client = makeClient();
    auto notAQueue = String::create("queue");
    // No queue at all and an object of another type must both lead to a direct call.
    Object* queues[] = {nullptr, notAQueue.get()};
    for (Object* queue : queues) {
        // Without this the second pass would count two deliveries.
        mDeliveries.clear();
        EXPECT_EQ(client->transmit(makeData(3).get(), queue), 0);
        ASSERT_EQ(mDeliveries.size(), 1u);
        EXPECT_EQ(mDeliveries[0].index, 3);
        EXPECT_EQ(mDeliveries[0].thread, std::this_thread::get_id());
    }
}

TEST_F(MonitorTransmit, FailuresDeliverNothing) {
    auto queue = DispatchQueue::createSerial("monitor");
    auto client = makeClient();
    EXPECT_EQ(client->transmit(nullptr, queue.get()), -50);
    client->setFailureForTesting(-1);
    EXPECT_EQ(client->transmit(makeData(1).get(), queue.get()), -1);
    // Drains the queue first, so that a delivery wrongly queued by a failing call would show.
    sync(queue.get(), [] {});
    EXPECT_TRUE(mDeliveries.empty());
}
