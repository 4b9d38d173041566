#include "Platform/Host/RemoteMonitorClient.h"

#include "Platform/Dispatch/DispatchQueue.h"

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(RemoteMonitorClient, "RemoteMonitorClient")

Ref<RemoteMonitorClient> RemoteMonitorClient::create(Sink sink) {
    return Ref<RemoteMonitorClient>::adopt(new RemoteMonitorClient(std::move(sink)));
}

int32_t RemoteMonitorClient::transmit(const Dictionary* data, Object* queue) {
    if (!data) return -50;
    if (const int32_t failure = mFailure.load()) return failure;
    if (auto* dispatchQueue = cast<DispatchQueue>(queue)) {
        // The block keeps the client and the data until the sink has had them. A mutable
        // dictionary is copied, so that the caller may go on changing its own while the sink reads.
        Ref<const Dictionary> sent = data->isMutable() ? Ref<const Dictionary>(Dictionary::createCopy(data))
                                                       : Ref<const Dictionary>::retain(data);
        async(dispatchQueue, [client = Ref<RemoteMonitorClient>::retain(this), sent = std::move(sent)] {
            if (*client->mSink) (*client->mSink)(*sent);
        });
        return 0;
    }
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
