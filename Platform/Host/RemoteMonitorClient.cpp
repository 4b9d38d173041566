#include "Platform/Host/RemoteMonitorClient.h"

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(RemoteMonitorClient, "RemoteMonitorClient")

Ref<RemoteMonitorClient> RemoteMonitorClient::create(Sink sink) {
    return Ref<RemoteMonitorClient>::adopt(new RemoteMonitorClient(std::move(sink)));
}

int32_t RemoteMonitorClient::transmit(const Dictionary* data, Object* /*queue*/) {
    if (!data) return -50;
    if (const int32_t failure = mFailure.load()) return failure;
    if (*mSink) (*mSink)(*data);
    return 0;
}

void RemoteMonitorClientRetain(RemoteMonitorClient** client) noexcept {
    if (client && *client) (*client)->retain();
}

void RemoteMonitorClientRelease(RemoteMonitorClient** client) noexcept {
    if (client && *client) (*client)->release();
}

int32_t RemoteMonitorClientTransmit(RemoteMonitorClient** client, const Dictionary* data, Object* queue) {
    if (!client || !*client) return -50;
    return (*client)->transmit(data, queue);
}

} // namespace Zelt::Platform
