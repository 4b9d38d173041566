/*
 * Registers a callback with the graph's notification centre on construction and removes it by its
 * token on destruction. The callback ignores objects outside its own list of units, reads the
 * number in the payload and records it. It holds the statistics by reference, so they must outlive
 * the observer.
 */
#include "Tools/tessel/Host/WatermarkObserver.h"

#include "Platform/Core/Number.h"
#include "PublicUtility/ProcessingBandwidthWatermarkInformer.h"

#include <algorithm>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

WatermarkObserver::WatermarkObserver(RunStatistics& statistics, std::vector<const Object*> units) {
    mToken = NotificationCenter::graphCenter().addObserver(
        Unit::kZeltUnitNotification_ProcessingBandwithWatermarkReached, nullptr,
        [&statistics, units = std::move(units)](std::string_view, Object* object, const Dictionary* payload) {
            if (std::find(units.begin(), units.end(), object) == units.end()) return;
            if (const auto value = frameDropValue(payload)) statistics.recordWatermark(*value);
        });
}

WatermarkObserver::~WatermarkObserver() {
    NotificationCenter::graphCenter().removeObserver(mToken);
}

std::optional<int32_t> WatermarkObserver::frameDropValue(const Dictionary* payload) {
    // A missing payload, one with no entry or several, or a value that is not a number yields
    // nothing, and the notification is not counted.
    if (!payload || payload->count() != 1) return std::nullopt;
    const auto* value = cast<Number>(payload->entries().front().value.get());
    if (!value) return std::nullopt;
    return value->int32Value();
}

} // namespace Zelt::Tessel
