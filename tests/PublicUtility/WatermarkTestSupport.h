/*
 * Supplies the informer tests with configurations to build from and with a recorder of what the
 * informer posts. WatermarkConfiguration owns the lists and its make hands them to a new informer;
 * UnitConfiguration returns a valid set, and InvalidConfigurations pairs each refused set with the
 * reason that is logged. WatermarkNotificationRecorder observes one object at the graph's
 * notification centre from construction to destruction, so it has to exist before the calls whose
 * posts are wanted. Posts collect under a mutex until take removes them.
 */
#pragma once
// Configurations of the watermark informer shared by its tests, and an observer of the graph's
// notification centre that records what the informer posts.

#include "Platform/Core/Number.h"
#include "Platform/Host/NotificationCenter.h"
#include "PublicUtility/ProcessingBandwidthWatermarkInformer.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Zelt::Test {

// The effect unit's configuration.
inline constexpr double kUnitWatermarks[] = {0.5, 0.65, 0.75, 0.83, 0.9, 0.95};
// Each value equals its index, so for levels 0 to 5 the value written is the level itself. Level 6
// has no entry.
inline constexpr uint32_t kUnitFrameDropValues[] = {0, 1, 2, 3, 4, 5};

struct WatermarkConfiguration {
    std::vector<double> increasing;
    std::vector<double> decreasing;
    std::vector<uint32_t> frameDropValues;
    uint32_t count; // N, passed as given (the lists may be longer)

    // Passes bare pointers into the vectors, valid only while this configuration lives. Tests
    // often call make on a temporary, which is gone by the end of the statement, so the informer
    // must not read these pointers after its constructor. count must not exceed the length of any
    // list.
    std::unique_ptr<Unit::ProcessingBandwidthWatermarkInformer> make(Platform::Object* owner) const {
        return std::make_unique<Unit::ProcessingBandwidthWatermarkInformer>(
            owner, increasing.data(), decreasing.data(), frameDropValues.data(), count);
    }
};

// The same watermarks serve both directions, so this configuration has no hysteresis.
inline WatermarkConfiguration UnitConfiguration() {
    return {{std::begin(kUnitWatermarks), std::end(kUnitWatermarks)},
            {std::begin(kUnitWatermarks), std::end(kUnitWatermarks)},
            {std::begin(kUnitFrameDropValues), std::end(kUnitFrameDropValues)},
            6};
}

struct InvalidConfiguration {
    const char* name;
    WatermarkConfiguration configuration;
    // The reason logged, after "<instance number>: ".
    const char* message;
};

// Each is refused with the first failing test: every entry's range and order against its
// partner first, then each pair of neighbours.
inline std::vector<InvalidConfiguration> InvalidConfigurations() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Some entries break two rules to pin down which is reported. In the last one the increasing
    // neighbours are equal, but decreasing 2.0 is out of range and is found first, before its
    // order against 0.5 is looked at. 0xFFFFFFF0 followed by 1 is refused because the comparison
    // is unsigned, 4294967280 against 1, although the message prints it as -16; compared as signed
    // numbers the pair would be in order.
    return {
        {"no watermarks", {{}, {}, {}, 0}, "no watermarks provided"},
        {"increasing watermark 0",
         {{0.0}, {0.0}, {0}, 1},
         "invalid value:  increasing watermark[0] = 0.000000"},
        {"increasing watermark above 1",
         {{0.5, 1.5}, {0.4, 0.5}, {0, 1}, 2},
         "invalid value:  increasing watermark[1] = 1.500000"},
        {"increasing watermark not a number",
         {{nan}, {0.5}, {0}, 1},
         "invalid value:  increasing watermark[0] = nan"},
        {"decreasing watermark 0",
         {{0.5}, {0.0}, {0}, 1},
         "invalid value:  decreasing watermark[0] = 0.000000"},
        {"decreasing above increasing",
         {{0.5, 0.9}, {0.6, 0.8}, {0, 1}, 2},
         "invalid value:  decreasing watermark[0] 0.600000 > increasing watermark[0] 0.500000"},
        {"equal increasing neighbours",
         {{0.5, 0.5}, {0.4, 0.45}, {0, 1}, 2},
         "invalid value:  increasing watermark[0] 0.500000 >= increasing watermark[1] 0.500000"},
        {"equal decreasing neighbours",
         {{0.5, 0.6}, {0.4, 0.4}, {0, 1}, 2},
         "invalid value:  decreasing watermark[0] 0.400000 >= decreasing watermark[1] 0.400000"},
        {"frame-drop values 2 then 2",
         {{0.5, 0.6}, {0.5, 0.6}, {2, 2}, 2},
         "invalid value:  frameDropValue[0] 2 >= frameDropValue[1] 2"},
        {"frame-drop values compared unsigned",
         {{0.5, 0.6}, {0.5, 0.6}, {0xFFFFFFF0u, 1}, 2},
         "invalid value:  frameDropValue[0] -16 >= frameDropValue[1] 1"},
        {"every entry is checked before the neighbours",
         {{0.5, 0.5}, {0.4, 2.0}, {0, 1}, 2},
         "invalid value:  decreasing watermark[1] = 2.000000"},
    };
}

// Records the informer's notifications from one object.
class WatermarkNotificationRecorder {
public:
    // object is kept only to compare addresses; the post holds no reference to it.
    struct Post {
        const Platform::Object* object;
        int32_t frameDropValue;
        bool wellFormed; // one entry whose key and value are the same number
    };

    // The callback captures this, so the recorder must stay at one address while registered. That
    // is why it cannot be copied and why the destructor removes the observer, which happens before
    // any member is destroyed.
    explicit WatermarkNotificationRecorder(const Platform::Object* object)
        : mToken(Platform::NotificationCenter::graphCenter().addObserver(
              Unit::kZeltUnitNotification_ProcessingBandwithWatermarkReached, object,
              [this](std::string_view, Platform::Object* poster, const Platform::Dictionary* payload) {
                  record(poster, payload);
              })) {}
    ~WatermarkNotificationRecorder() { Platform::NotificationCenter::graphCenter().removeObserver(mToken); }
    WatermarkNotificationRecorder(const WatermarkNotificationRecorder&) = delete;
    WatermarkNotificationRecorder& operator=(const WatermarkNotificationRecorder&) = delete;

    std::vector<Post> take() {
        std::lock_guard lock(mMutex);
        // The exchange hands out the posts and leaves an empty list in one step under the lock, so
        // a post arriving from another thread lands in either this batch or the next.
        return std::exchange(mPosts, {});
    }

private:
    void record(const Platform::Object* poster, const Platform::Dictionary* payload) {
        // A payload of the wrong shape is still recorded, with 0 and false, so the number of posts
        // stays right and the test can see the fault in wellFormed.
        Post post{poster, 0, false};
        if (payload && payload->count() == 1) {
            const auto& entry = payload->entries().front();
            const auto* key = Platform::cast<Platform::Number>(entry.key.get());
            const auto* value = Platform::cast<Platform::Number>(entry.value.get());
            if (key && value) {
                post.frameDropValue = value->int32Value();
                post.wellFormed = key->int32Value() == value->int32Value() && !value->isFloatingPoint();
            }
        }
        // The post is built before locking, so the mutex covers just the shared list.
        // Notifications can arrive from several threads at once.
        std::lock_guard lock(mMutex);
        mPosts.push_back(post);
    }

    std::mutex mMutex;
    std::vector<Post> mPosts;
    // Declared last so that the mutex and the list already exist when the observer is registered,
    // since the callback uses both.
    Platform::NotificationCenter::Token mToken;
};

} // namespace Zelt::Test
