#pragma once
// Listens, for as long as it lives, to the graph's notification centre for the processing-bandwidth
// watermark notifications of a set of units and counts them into the run's statistics.

#include "Platform/Host/NotificationCenter.h"
#include "Tools/tessel/Run/RunStatistics.h"

#include <vector>

namespace Zelt::Tessel {

class WatermarkObserver {
public:
    // Only notifications whose object is one of `units` count.
    WatermarkObserver(RunStatistics& statistics, std::vector<const Platform::Object*> units);
    ~WatermarkObserver();
    WatermarkObserver(const WatermarkObserver&) = delete;
    WatermarkObserver& operator=(const WatermarkObserver&) = delete;

    // The frame-drop value of a notification's payload: the value of its one entry.
    static std::optional<int32_t> frameDropValue(const Platform::Dictionary* payload);

private:
    Platform::NotificationCenter::Token mToken;
};

} // namespace Zelt::Tessel
