#pragma once
// Where the unit renders, from the element's queue properties and whether the pipeline is live.
// A property the application never set takes the element's default: the unit renders on its
// worker, so that upstream decodes and converts the next frames meanwhile, and the worker drops
// frames only in a live pipeline (which cannot wait); a pipeline that is not live is held back
// instead, so no frame is lost. queue-size=0 renders on the streaming thread.

#include <cstdint>
#include <optional>

namespace Zelt::GStreamer {

// Frames the worker holds unless queue-size or queue-duration says otherwise. By the unit's load
// watermarks a queue of 4 holds the stream back at 3 waiting frames and lets it go on at 2, so the
// worker finds a frame waiting whenever it is done with one.
inline constexpr uint32_t kDefaultQueueSize = 4;

// The queue the unit makes for a duration without a size.
inline constexpr uint32_t kUnitQueueSizeForDuration = 10;

// The coprocessing settings given to the unit, which it takes only while it is not initialised.
struct WorkerSettings {
    // 0 with a duration leaves the size to the unit (10 frames).
    uint32_t queueSize = 0;
    // Nanoseconds; 0 sets none.
    uint64_t queueDuration = 0;
    bool allowDrops = true;
    friend bool operator==(const WorkerSettings&, const WorkerSettings&) = default;
};

// The queue properties as the application set them; none for one it left alone.
struct WorkerRequest {
    std::optional<uint32_t> queueSize;
    uint64_t queueDuration = 0;
    std::optional<bool> allowDrops;
    friend bool operator==(const WorkerRequest&, const WorkerRequest&) = default;
};

// The settings for the unit in a pipeline that is live or not.
WorkerSettings resolveWorker(const WorkerRequest& request, bool live) noexcept;
// Frames the worker's queue holds when full; 0 on the streaming thread.
uint32_t queueLimit(const WorkerSettings& settings) noexcept;
// Whether the request renders on the worker.
bool usesWorker(const WorkerRequest& request) noexcept;
// Whether the settings differ between a live pipeline and one that is not.
bool dependsOnLiveness(const WorkerRequest& request) noexcept;

} // namespace Zelt::GStreamer
