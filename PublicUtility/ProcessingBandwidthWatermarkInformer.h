#pragma once
// ProcessingBandwidthWatermarkInformer maps a load value (a fraction of capacity) to a level
// between configured watermarks and tells the host graph, through its notification centre, each
// time the level changes. Separate lists for rising and falling load give hysteresis: the caller
// picks the list by the direction in which the load moved.

#include "Platform/Core/Array.h"
#include "Platform/Core/Dictionary.h"
#include "Utility/Zelt_Synchronization.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Zelt::Unit {

// Posted with the informer's notification object and the payload of the new level: a dictionary
// with one entry whose key and value are the same number, the level's frame-drop value as a
// signed 32-bit integer (-1 for the highest level).
inline constexpr char kZeltUnitNotification_ProcessingBandwithWatermarkReached[] =
    "kZeltUnitNotification_ProcessingBandwithWatermarkReached";

// Frame-drop value of the level above the last watermark.
inline constexpr uint32_t kMaximumFrameDropValue = 4294967295u;

class ProcessingBandwidthWatermarkInformer {
public:
    // The three lists hold `numberOfWatermarks` entries each and are copied. Watermarks must lie in
    // (0, 1] and increase strictly, each decreasing one at or below its increasing one, and the
    // frame-drop values must increase strictly. An invalid configuration is reported on the
    // module's debug log and leaves an empty informer, which never posts. The notification object
    // is not retained: it must outlive the informer. Throws std::bad_alloc when the lists cannot
    // be copied.
    ProcessingBandwidthWatermarkInformer(Platform::Object* notificationObject,
                                         const double* increasingWatermarks,
                                         const double* decreasingWatermarks, const uint32_t* frameDropValues,
                                         uint32_t numberOfWatermarks);
    ~ProcessingBandwidthWatermarkInformer();
    ProcessingBandwidthWatermarkInformer(const ProcessingBandwidthWatermarkInformer&) = delete;
    ProcessingBandwidthWatermarkInformer& operator=(const ProcessingBandwidthWatermarkInformer&) = delete;

    // Evaluate `value` against the rising or falling list. The frame-drop value of the new level
    // is written only when the level changes.
    void CheckIncreasingLevel(uint32_t& outFrameDropValue, double value);
    void CheckDecreasingLevel(uint32_t& outFrameDropValue, double value);
    void CheckIncreasingLevel(std::atomic<uint32_t>& outFrameDropValue, double value);
    void CheckDecreasingLevel(std::atomic<uint32_t>& outFrameDropValue, double value);
    void CheckLevel(const double* watermarks, uint32_t& outFrameDropValue, double value);

    // Back to level 0; a configured informer announces level 0 even when it already was there.
    void ResetLevel();
    // Leaves the informer empty. Not synchronised: no other thread may use the informer meanwhile.
    void ReleaseWatermarks();

    // Test switch for the informers made afterwards: Lists makes the copies of the three lists
    // fail with std::bad_alloc, Payloads makes the payload array fail (an empty informer).
    enum class AllocationFailure { None, Lists, Payloads };
    static void SetAllocationFailureForTesting(AllocationFailure failure) noexcept;

    uint32_t InstanceNumber() const noexcept { return mInstanceNumber; }
    uint32_t NumberOfWatermarks() const noexcept { return mNumberOfWatermarks; }
    uint32_t LevelIndex();

private:
    // Builds the lists and payloads; false (with the reason on the debug log) when they are unusable.
    bool Configure(const double* increasingWatermarks, const double* decreasingWatermarks,
                   const uint32_t* frameDropValues, uint32_t numberOfWatermarks);
    bool ValidateLists(uint32_t numberOfWatermarks) const;
    bool BuildPayloads(uint32_t numberOfWatermarks);
    // The level rule shared by every Check*: Out is uint32_t or std::atomic<uint32_t>.
    template <class Out>
    void CheckLevelInto(const double* watermarks, Out& outFrameDropValue, double value);
    void PostLevel(uint32_t level);

    double mLastValue = 0.0;
    Platform::Object* mNotificationObject;
    std::unique_ptr<double[]> mIncreasingWatermarks;
    std::unique_ptr<double[]> mDecreasingWatermarks;
    std::unique_ptr<uint32_t[]> mFrameDropValues;
    Platform::Ref<Platform::MutableArray> mFrameDropDictionaries;
    uint32_t mInstanceNumber = 0;
    uint32_t mNumberOfWatermarks = 0;
    uint32_t mLevelIndex = 0;
    Utility::HamuMutex mStateMutex;
};

} // namespace Zelt::Unit
