/*
 * Fills queue properties the application left unset with defaults, then derives from the result
 * how many frames may wait, which also decides whether the worker is used.
 */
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

uint32_t queueLimit(const WorkerSettings& settings) noexcept {
    if (settings.queueSize > 0) return settings.queueSize;
    return settings.queueDuration > 0 ? kUnitQueueSizeForDuration : 0;
}

bool usesWorker(const WorkerRequest& request) noexcept {
    // Liveness changes only allowDrops, which queueLimit does not read, so false gives the right
    // answer for a live pipeline too.
    return queueLimit(resolveWorker(request, false)) > 0;
}

bool dependsOnLiveness(const WorkerRequest& request) noexcept {
    return !request.allowDrops && usesWorker(request);
}

} // namespace Zelt::GStreamer
