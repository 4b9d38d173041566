#pragma once
// The remote monitoring client: a unit with a client attached sends it a dictionary of monitor
// data now and then; the client hands each one to the sink the host chose (the command-line host
// writes JSON lines). The C-style functions take the address of the client reference, as the unit
// framework calls them.

#include "Platform/Core/Dictionary.h"

#include <atomic>
#include <functional>
#include <memory>

namespace Zelt::Platform {

class RemoteMonitorClient final : public Object {
public:
    using Sink = std::function<void(const Dictionary& data)>;

    ZELT_DECLARE_TYPE();
    [[nodiscard]] static Ref<RemoteMonitorClient> create(Sink sink);

    // Delivers the data to the sink, on `queue` when it is a dispatch queue, else at once.
    int32_t transmit(const Dictionary* data, Object* queue);

    // Test switch: transmissions fail with this status (0: they succeed).
    void setFailureForTesting(int32_t status) noexcept { mFailure.store(status); }

private:
    explicit RemoteMonitorClient(Sink sink) : Object(staticType()), mSink(std::make_shared<Sink>(std::move(sink))) {}
    ~RemoteMonitorClient() override = default;
    std::shared_ptr<Sink> mSink;
    std::atomic<int32_t> mFailure{0};
};

void RemoteMonitorClientRetain(RemoteMonitorClient** client) noexcept;
void RemoteMonitorClientRelease(RemoteMonitorClient** client) noexcept;
int32_t RemoteMonitorClientTransmit(RemoteMonitorClient** client, const Dictionary* data, Object* queue);

} // namespace Zelt::Platform
