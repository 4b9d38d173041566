/*
 * Turns a load value into a level index by counting the watermarks below it, and posts that
 * level's payload when the index changes. The constructor runs Configure, which copies the lists,
 * has ValidateLists check them and BuildPayloads prepare one dictionary per level; a false result
 * leads to ReleaseWatermarks and an empty informer. The Check methods all meet in CheckLevelInto,
 * which holds mStateMutex over the last value, the level index and the post. With n watermarks
 * there are n + 1 levels, and the frame-drop values and the payloads are both indexed by level.
 */
#include "PublicUtility/ProcessingBandwidthWatermarkInformer.h"

#include "Platform/Core/Number.h"
#include "Platform/Host/NotificationCenter.h"
#include "Utility/Zelt_Debug.h"
#include "Utility/Zelt_DebugModules.h"

#include <algorithm>
#include <new>

namespace Zelt::Unit {

using Platform::MutableArray;
using Platform::MutableDictionary;
using Platform::Number;
using Platform::Ref;

namespace {

constexpr char kOperation[] = "ProcessingBandwidthWatermarkInformer";

// Serial numbers of informers in this process; the first one gets 1.
std::atomic<uint32_t> sInstanceCounter{0};

std::atomic<ProcessingBandwidthWatermarkInformer::AllocationFailure> sAllocationFailure{
    ProcessingBandwidthWatermarkInformer::AllocationFailure::None};

// Payload objects that cannot be made count as missing, so that the informer is left empty
// instead of failing its owner.
template <class Make>
auto MakeOrNull(Make make) noexcept -> decltype(make()) {
    try {
        return make();
    } catch (...) {
        return nullptr;
    }
}

inline int AsInt(uint32_t value) noexcept {
    return static_cast<int>(value);
}

} // namespace

#define INFORMER_LOG(operation, ...)                                                                         \
    ZELT_LOG(Utility::kDebugModule_WatermarkInformer, Utility::kDebugLevel_Normal, operation, __VA_ARGS__)

ProcessingBandwidthWatermarkInformer::ProcessingBandwidthWatermarkInformer(
    Platform::Object* notificationObject, const double* increasingWatermarks,
    const double* decreasingWatermarks, const uint32_t* frameDropValues, uint32_t numberOfWatermarks)
    : mNotificationObject(notificationObject), mStateMutex("ProcessingBandwidthWatermarkInformerStateMutex") {
    // Taken before Configure, because its log lines already carry this number.
    mInstanceNumber = ++sInstanceCounter;
    // Configure can fail after it has copied the lists, so a false result clears what it left
    // behind.
    if (!Configure(increasingWatermarks, decreasingWatermarks, frameDropValues, numberOfWatermarks))
        ReleaseWatermarks();
}

void ProcessingBandwidthWatermarkInformer::SetAllocationFailureForTesting(
    AllocationFailure failure) noexcept {
    sAllocationFailure.store(failure);
}

ProcessingBandwidthWatermarkInformer::~ProcessingBandwidthWatermarkInformer() {
    ReleaseWatermarks();
}

bool ProcessingBandwidthWatermarkInformer::Configure(const double* increasingWatermarks,
                                                     const double* decreasingWatermarks,
                                                     const uint32_t* frameDropValues,
                                                     uint32_t numberOfWatermarks) {
    const uint32_t n = numberOfWatermarks;
    if (n == 0) {
        INFORMER_LOG(kOperation, "%d: no watermarks provided", AsInt(mInstanceNumber));
        return false;
    }
    if (!increasingWatermarks || !decreasingWatermarks || !frameDropValues) {
        INFORMER_LOG(kOperation, "%d: missing watermark list", AsInt(mInstanceNumber));
        return false;
    }

    // Allocation failures of the lists reach the caller.
    if (sAllocationFailure.load() == AllocationFailure::Lists) throw std::bad_alloc();
    mIncreasingWatermarks.reset(new double[n]);
    mDecreasingWatermarks.reset(new double[n]);
    // One entry more than there are watermarks, since a value above the last watermark has a level
    // of its own. Three watermarks give levels 0 to 3, and entry 3 holds kMaximumFrameDropValue.
    mFrameDropValues.reset(new uint32_t[n + 1]);
    std::copy_n(increasingWatermarks, n, mIncreasingWatermarks.get());
    std::copy_n(decreasingWatermarks, n, mDecreasingWatermarks.get());
    std::copy_n(frameDropValues, n, mFrameDropValues.get());
    mFrameDropValues[n] = kMaximumFrameDropValue;

    if (!ValidateLists(n) || !BuildPayloads(n)) return false;
    // Set last: until lists and payloads are both complete the count stays 0, and the level search
    // in CheckLevelInto has nothing to compare.
    mNumberOfWatermarks = n;
    return true;
}

bool ProcessingBandwidthWatermarkInformer::ValidateLists(uint32_t n) const {
    const double* inc = mIncreasingWatermarks.get();
    const double* dec = mDecreasingWatermarks.get();
    const uint32_t* drop = mFrameDropValues.get();
    const int instance = AsInt(mInstanceNumber);

    // Written as "not (valid)" so that a NaN watermark fails every range test.
    for (uint32_t i = 0; i < n; ++i) {
        const int index = AsInt(i);
        // Zero is excluded so that a load of 0.0 belongs to level 0, the pair of values that a new
        // or reset informer starts from.
        if (!(inc[i] > 0.0 && inc[i] <= 1.0)) {
            INFORMER_LOG(kOperation, "%d: invalid value:  increasing watermark[%d] = %lf", instance, index,
                         inc[i]);
            return false;
        }
        if (!(dec[i] > 0.0 && dec[i] <= 1.0)) {
            INFORMER_LOG(kOperation, "%d: invalid value:  decreasing watermark[%d] = %lf", instance, index,
                         dec[i]);
            return false;
        }
        // Equal values are allowed and leave no hysteresis at that step.
        if (!(dec[i] <= inc[i])) {
            INFORMER_LOG(kOperation,
                         "%d: invalid value:  decreasing watermark[%d] %lf > increasing watermark[%d] %lf",
                         instance, index, dec[i], index, inc[i]);
            return false;
        }
    }
    for (uint32_t i = 0; i + 1 < n; ++i) {
        const int index = AsInt(i);
        // CheckLevelInto stops at the first watermark that the value does not exceed, so its count
        // is right only for an ascending list.
        if (!(inc[i] < inc[i + 1])) {
            INFORMER_LOG(kOperation,
                         "%d: invalid value:  increasing watermark[%d] %lf >= increasing watermark[%d] %lf",
                         instance, index, inc[i], index + 1, inc[i + 1]);
            return false;
        }
        if (!(dec[i] < dec[i + 1])) {
            INFORMER_LOG(kOperation,
                         "%d: invalid value:  decreasing watermark[%d] %lf >= decreasing watermark[%d] %lf",
                         instance, index, dec[i], index + 1, dec[i + 1]);
            return false;
        }
        if (!(drop[i] < drop[i + 1])) {
            INFORMER_LOG(kOperation, "%d: invalid value:  frameDropValue[%d] %d >= frameDropValue[%d] %d",
                         instance, index, AsInt(drop[i]), index + 1, AsInt(drop[i + 1]));
            return false;
        }
    }
    return true;
}

bool ProcessingBandwidthWatermarkInformer::BuildPayloads(uint32_t n) {
    const int instance = AsInt(mInstanceNumber);
    // Each payload is {value: value}, so a receiver reads the frame-drop value from its one entry.
    const auto makePayload = [](Number* number) {
        return MakeOrNull([number]() -> Ref<MutableDictionary> {
            auto payload = MutableDictionary::create();
            if (payload) payload->set(number, number);
            return payload;
        });
    };

    // Filled as a local and moved into the member only at the end, so a failure part-way leaves
    // mFrameDropDictionaries as it was.
    auto dictionaries = MakeOrNull([n]() -> Ref<MutableArray> {
        if (sAllocationFailure.load() == AllocationFailure::Payloads) return nullptr;
        return MutableArray::create(size_t{n} + 1);
    });
    if (!dictionaries) {
        INFORMER_LOG(kOperation, "%d: could not allocate frame drop values array", instance);
        return false;
    }
    // Append order matters: entry i must be the payload of level i, because PostLevel looks it up
    // by level.
    for (uint32_t i = 0; i < n; ++i) {
        const int value = AsInt(mFrameDropValues[i]);
        auto number = MakeOrNull([value] { return Number::fromInt(value); });
        if (!number) {
            INFORMER_LOG(kOperation, "%d: could not create frame drop value %d (%d)", instance, value,
                         AsInt(i));
            return false;
        }
        auto payload = makePayload(number.get());
        if (!payload) {
            INFORMER_LOG(kOperation, "%d: could not create frame drop dictionary %d (%d)", instance, value,
                         AsInt(i));
            return false;
        }
        dictionaries->append(Ref<Platform::Object>(std::move(payload)));
    }

    // Matches mFrameDropValues[n], since 4294967295 read as a signed 32-bit integer is -1. Its
    // payload is appended last to land at index n.
    auto maxNumber = MakeOrNull([] { return Number::fromInt(-1); });
    if (!maxNumber) {
        INFORMER_LOG(kOperation, "%d: could not create max frame drop value", instance);
        return false;
    }
    auto maxPayload = makePayload(maxNumber.get());
    if (!maxPayload) {
        INFORMER_LOG(kOperation, "%d: could not create frame drop dictionary for max value %d", instance, -1);
        return false;
    }
    dictionaries->append(Ref<Platform::Object>(std::move(maxPayload)));

    mFrameDropDictionaries = std::move(dictionaries);
    return true;
}

void ProcessingBandwidthWatermarkInformer::ReleaseWatermarks() {
    mIncreasingWatermarks.reset();
    mDecreasingWatermarks.reset();
    mFrameDropValues.reset();
    mFrameDropDictionaries = nullptr;
    mLastValue = 0.0;
    // With a count of 0 a check arrives at level 0, equal to the stored level, and returns before
    // the null lists or payloads are touched.
    mNumberOfWatermarks = 0;
    mLevelIndex = 0;
}

template <class Out>
void ProcessingBandwidthWatermarkInformer::CheckLevelInto(const double* watermarks, Out& outFrameDropValue,
                                                          double value) {
    // The lock covers the whole step from comparison to post, so concurrent checks cannot post
    // levels in a different order from the one in which they were stored.
    Utility::HamuMutex::Locker locker(mStateMutex);
    // NaN never equals the last value, so it is always evaluated (and lands on level 0).
    if (value == mLastValue) return;
    // The early return above compares the value alone, so repeating a value does nothing even when
    // the other list is passed.
    mLastValue = value;

    uint32_t level = 0;
    // The level is the number of watermarks strictly below the value. With watermarks 0.5 and 0.8,
    // a value of 0.5 gives level 0, 0.6 gives 1 and 0.9 gives 2. One call can cross several levels
    // and still makes one post.
    while (level < mNumberOfWatermarks && value > watermarks[level])
        ++level;
    // Hysteresis shows here: at level 1, entered through a rising watermark of 0.5, a falling
    // check of 0.45 against 0.4 still counts 1 and ends without a post.
    if (level == mLevelIndex) return;

    ZELT_LOG(Utility::kDebugModule_WatermarkInformer, Utility::kDebugLevel_Normal, "CheckLevel",
             "%d: level index change from %d to %d (%lf)", AsInt(mInstanceNumber), AsInt(mLevelIndex),
             AsInt(level), value);
    mLevelIndex = level;
    PostLevel(level);
    // For the atomic overloads this assignment is an atomic store, so other threads can read the
    // value without taking mStateMutex.
    outFrameDropValue = mFrameDropValues[level];
}

// The caller's list must be ascending and have at least mNumberOfWatermarks entries. The
// frame-drop value still comes from the informer's own table.
void ProcessingBandwidthWatermarkInformer::CheckLevel(const double* watermarks, uint32_t& outFrameDropValue,
                                                      double value) {
    CheckLevelInto(watermarks, outFrameDropValue, value);
}

void ProcessingBandwidthWatermarkInformer::CheckIncreasingLevel(uint32_t& outFrameDropValue, double value) {
    CheckLevelInto(mIncreasingWatermarks.get(), outFrameDropValue, value);
}

void ProcessingBandwidthWatermarkInformer::CheckDecreasingLevel(uint32_t& outFrameDropValue, double value) {
    CheckLevelInto(mDecreasingWatermarks.get(), outFrameDropValue, value);
}

void ProcessingBandwidthWatermarkInformer::CheckIncreasingLevel(std::atomic<uint32_t>& outFrameDropValue,
                                                                double value) {
    CheckLevelInto(mIncreasingWatermarks.get(), outFrameDropValue, value);
}

void ProcessingBandwidthWatermarkInformer::CheckDecreasingLevel(std::atomic<uint32_t>& outFrameDropValue,
                                                                double value) {
    CheckLevelInto(mDecreasingWatermarks.get(), outFrameDropValue, value);
}

// Clearing the last value lets the load seen just before the reset be evaluated again. No
// frame-drop value is written here, so a caller that keeps one must set it back itself.
void ProcessingBandwidthWatermarkInformer::ResetLevel() {
    Utility::HamuMutex::Locker locker(mStateMutex);
    mLastValue = 0.0;
    mLevelIndex = 0;
    // An empty informer has no payload array for PostLevel to read from.
    if (mFrameDropDictionaries) PostLevel(0);
}

uint32_t ProcessingBandwidthWatermarkInformer::LevelIndex() {
    Utility::HamuMutex::Locker locker(mStateMutex);
    return mLevelIndex;
}

// Expects mStateMutex to be held, the payloads to be present and level to be at most the number of
// watermarks.
void ProcessingBandwidthWatermarkInformer::PostLevel(uint32_t level) {
    const auto* payload = Platform::cast<Platform::Dictionary>(mFrameDropDictionaries->at(level));
    // Delivery is the graph's business: a failing observer must not leave the level half-changed.
    try {
        Platform::NotificationCenter::graphCenter().post(
            kZeltUnitNotification_ProcessingBandwithWatermarkReached, mNotificationObject, payload, 0);
    } catch (...) {
    }
}

} // namespace Zelt::Unit
