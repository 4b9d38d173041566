#include "Hosts/GStreamer/WorkerPolicy.h"

namespace Zelt::GStreamer {

WorkerSettings resolveWorker(const WorkerRequest& request, bool live) noexcept {
    WorkerSettings settings;
    settings.queueDuration = request.queueDuration;
    // A duration alone leaves the size to the unit, which picks its own for it.
    settings.queueSize = request.queueSize.value_or(request.queueDuration > 0 ? 0 : kDefaultQueueSize);
    settings.allowDrops = request.allowDrops.value_or(live);
    return settings;
}

bool usesWorker(const WorkerRequest& request) noexcept {
    const WorkerSettings settings = resolveWorker(request, false);
    return settings.queueSize > 0 || settings.queueDuration > 0;
}

bool dependsOnLiveness(const WorkerRequest& request) noexcept {
    return !request.allowDrops && usesWorker(request);
}

} // namespace Zelt::GStreamer
