/*
 * Checks how a client hands dictionaries to its sink, both through transmit and through the
 * C-style functions, which take the address of a reference instead of the reference itself. The
 * sink built by makeClient notes each delivery in the fixture, so a test can compare the returned
 * status with what actually arrived.
 */
#include "Platform/Core/Number.h"
#include "Platform/Host/RemoteMonitorClient.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <vector>

using namespace Zelt::Platform;

namespace {

class MonitorClient : public Zelt::Test::BalancedTest {
protected:
    Ref<RemoteMonitorClient> makeClient() {
        // The sink writes to the fixture through this, so a client must not transmit after the
        // fixture is gone.
        return RemoteMonitorClient::create([this](const Dictionary& data) {
            ++mDeliveries;
            const auto* interval = data.getAs<Number>("interval");
            // -1 marks a dictionary without an "interval" number.
            mIntervals.push_back(interval ? interval->int32Value() : -1);
            // Kept for comparing addresses only. It holds no reference, so the dictionary may be
            // gone once transmit has returned.
            mLastData = &data;
        });
    }
    Ref<Dictionary> makeData(int32_t interval) {
        auto data = MutableDictionary::create();
        data->set("interval", Number::fromInt(interval));
        // Hands out a separate copy typed as a plain Dictionary, so the mutable original is not
        // shared with the caller.
        return Dictionary::createCopy(data.get());
    }
    int mDeliveries = 0;
    std::vector<int32_t> mIntervals;
    const Dictionary* mLastData = nullptr;
};

} // namespace

TEST_F(MonitorClient, TheSinkGetsTheDictionary) {
    Ref<RemoteMonitorClient> client = makeClient();
    const Ref<Dictionary> data = makeData(16);
    EXPECT_EQ(client->transmit(data.get(), nullptr), 0);
    EXPECT_EQ(mIntervals, std::vector<int32_t>{16});
    EXPECT_EQ(mLastData, data.get());

    RemoteMonitorClient* raw = client.get();
    EXPECT_EQ(RemoteMonitorClientTransmit(&raw, makeData(33).get(), nullptr), 0);
    EXPECT_EQ(mIntervals, (std::vector<int32_t>{16, 33}));
}

TEST_F(MonitorClient, TheFailureSwitchReturnsItsStatusAndSendsNothing) {
    Ref<RemoteMonitorClient> client = makeClient();
    RemoteMonitorClient* raw = client.get();
    const Ref<Dictionary> data = makeData(1);
    // The positive 7 is there to show that any non-zero status comes back as it is, not only
    // negative ones.
    for (const int32_t status : {-1, -108, 7}) {
        client->setFailureForTesting(status);
        EXPECT_EQ(client->transmit(data.get(), nullptr), status);
        EXPECT_EQ(RemoteMonitorClientTransmit(&raw, data.get(), nullptr), status);
    }
    // Both ways of sending were tried for three statuses, six calls in all, and the sink heard
    // none of them.
    EXPECT_EQ(mDeliveries, 0);
    client->setFailureForTesting(0);
    EXPECT_EQ(client->transmit(data.get(), nullptr), 0);
    EXPECT_EQ(mDeliveries, 1);
}

TEST_F(MonitorClient, MissingArgumentsAreBadParameters) {
    Ref<RemoteMonitorClient> client = makeClient();
    RemoteMonitorClient* raw = client.get();
    RemoteMonitorClient* none = nullptr;
    EXPECT_EQ(client->transmit(nullptr, nullptr), -50);
    EXPECT_EQ(RemoteMonitorClientTransmit(&raw, nullptr, nullptr), -50);
    // A null can sit at two levels: the address may be good but hold a null reference, as here, or
    // the address itself may be null, as in the next call. Both give -50.
    EXPECT_EQ(RemoteMonitorClientTransmit(&none, makeData(1).get(), nullptr), -50);
    EXPECT_EQ(RemoteMonitorClientTransmit(nullptr, makeData(1).get(), nullptr), -50);
    EXPECT_EQ(mDeliveries, 0);
}

TEST_F(MonitorClient, RetainAndReleaseThroughTheReferenceAddress) {
    Ref<RemoteMonitorClient> client = makeClient();
    RemoteMonitorClient* raw = client.get();
    RemoteMonitorClientRetain(&raw);
    EXPECT_EQ(client->retainCount(), 2);
    RemoteMonitorClientRelease(&raw);
    EXPECT_EQ(client->retainCount(), 1);

    RemoteMonitorClient* none = nullptr;
    // Retaining or releasing through a null reference or a null address does nothing, and the
    // client's count stays at 1.
    RemoteMonitorClientRetain(&none);
    RemoteMonitorClientRelease(&none);
    RemoteMonitorClientRetain(nullptr);
    RemoteMonitorClientRelease(nullptr);
    EXPECT_EQ(client->retainCount(), 1);
}
