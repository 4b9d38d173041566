// The effect unit's own properties, read and written through the class tables.

#include "Platform/Core/DeferredRelease.h"
#include "Platform/Core/Number.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Support/UnitHarness.h"

#include <vector>

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using Zelt::Test::UnitHarness;

namespace {

// Records the property numbers in the order the notifications arrive, so a test can compare both
// the count and the sequence. The unit is given this object's address, so the object must not be
// moved or copied elsewhere while it listens.
struct Notifications {
    std::vector<uint32_t> properties;
    static void listener(void* refCon, HostObject*, uint32_t property, uint32_t, uint32_t) {
        static_cast<Notifications*>(refCon)->properties.push_back(property);
    }
    void listenTo(UnitHarness& harness, std::initializer_list<uint32_t> ids) {
        for (uint32_t id : ids)
            harness.table().addPropertyListener(harness.object(), id, listener, this);
    }
};

// The properties that the table-driven tests below loop over. A property added here also needs its
// right size in sizeOf, and one that is locked by initialisation needs an entry in isCoprocessing.
const uint32_t kOwnProperties[] = {
    kZeltUnitProperty_MaintainSourcePixelAspectRatio, kZeltUnitProperty_Dimensions,
    kZeltUnitProperty_CoprocessingQueueDuration,      kZeltUnitProperty_CoprocessingAllowedToDropFrames,
    kZeltUnitProperty_CoprocessingQueueSize,          kZeltEffectUnitProperty_TesselPatchPath,
    kZeltEffectUnitProperty_TesselPatchSettings,      kZeltUnitProperty_TesselCompositionCallbacks};

// The exact number of bytes the unit expects for each property's value. A media time takes 24
// bytes, and so do the three pointers of the callbacks on a 64-bit platform. The default of 8
// covers the width and height pair and the two object pointers, so a new property of another size
// needs a case of its own.
uint32_t sizeOf(uint32_t property) {
    switch (property) {
    case kZeltUnitProperty_MaintainSourcePixelAspectRatio:
    case kZeltUnitProperty_CoprocessingAllowedToDropFrames:
        return 1;
    case kZeltUnitProperty_CoprocessingQueueSize:
        return 4;
    case kZeltUnitProperty_CoprocessingQueueDuration:
    case kZeltUnitProperty_TesselCompositionCallbacks:
        return 24;
    default:
        return 8;
    }
}

// Tells apart the three queue properties, which can be written only while the unit is not
// initialised. The other five stay writable throughout.
bool isCoprocessing(uint32_t property) {
    return property == kZeltUnitProperty_CoprocessingQueueDuration ||
           property == kZeltUnitProperty_CoprocessingAllowedToDropFrames ||
           property == kZeltUnitProperty_CoprocessingQueueSize;
}

// Sends zero bytes with a scope and size of the caller's choice. Each caller expects the write to
// be refused, so the content does not matter. The buffer must hold the largest size tried, which
// is 24 + 1 = 25 bytes.
int32_t writeRaw(UnitHarness& harness, uint32_t property, uint32_t scope, uint32_t size) {
    uint8_t bytes[32] = {};
    return harness.table().setProperty(harness.object(), property, scope, 0, bytes, size);
}

} // namespace

class EffectUnitProperties : public Zelt::Test::BalancedTest {};

// Runs twice over the same unit, first before and then after initialisation. Only the writability
// of the queue properties may differ between the two passes.
TEST_F(EffectUnitProperties, InfoReportsSizesWritabilityScopesAndElements) {
    UnitHarness harness;
    for (bool initialised : {false, true}) {
        if (initialised) {
            ASSERT_EQ(harness.initialize(), 0);
        }
        for (uint32_t property : kOwnProperties) {
            uint32_t size = 0;
            bool writable = false;
            ASSERT_EQ(harness.table().getPropertyInfo(harness.object(), property, 0, 0, &size, &writable), 0)
                << property;
            EXPECT_EQ(size, sizeOf(property)) << property;
            EXPECT_EQ(writable, !(initialised && isCoprocessing(property))) << property;
            // Cleared so that the size found after the next call must have been written by that
            // call, even though it returns an error.
            size = 0;
            EXPECT_EQ(harness.table().getPropertyInfo(harness.object(), property, 0, 1, &size, &writable),
                      kZeltUnitErr_InvalidElement);
            EXPECT_EQ(size, sizeOf(property)) << "written before the element test";
            // Element 0 is valid here, so the error comes from the scope alone: these properties
            // exist in the global scope, 0, and not in the input scope.
            EXPECT_EQ(harness.table().getPropertyInfo(harness.object(), property, kZeltUnitScope_Input, 0,
                                                      &size, &writable),
                      kZeltUnitErr_InvalidScope);
        }
    }
}

// Before initialisation each write has a single thing wrong, which shows each error by itself.
// Afterwards several things are wrong at once, which shows which check comes first.
TEST_F(EffectUnitProperties, WritesCheckInitialisationThenScopeThenSize) {
    UnitHarness harness;
    for (uint32_t property : kOwnProperties) {
        EXPECT_EQ(writeRaw(harness, property, kZeltUnitScope_Output, sizeOf(property)),
                  kZeltUnitErr_InvalidScope)
            << property;
        EXPECT_EQ(writeRaw(harness, property, 0, sizeOf(property) + 1), kZeltUnitErr_InvalidPropertyValue)
            << property;
    }
    ASSERT_EQ(harness.initialize(), 0);
    for (uint32_t property : kOwnProperties) {
        if (!isCoprocessing(property)) continue;
        // The scope is wrong and 3 is not the size of any queue property, yet the answer is the
        // initialisation error. That check therefore comes before the other two.
        EXPECT_EQ(writeRaw(harness, property, kZeltUnitScope_Output, 3), kZeltUnitErr_CannotDoWhenInitialized)
            << property;
        // Scope and size are both right this time, so being initialised is reason enough for the
        // refusal.
        EXPECT_EQ(writeRaw(harness, property, 0, sizeOf(property)), kZeltUnitErr_CannotDoWhenInitialized)
            << property;
    }
}

TEST_F(EffectUnitProperties, ANewUnitHasItsInitialValues) {
    UnitHarness harness;
    // Every variable starts with a value that differs from the expected one, so a getter that
    // returned 0 without writing anything would be noticed. The pointers start at address 1 for
    // the same reason and are never followed.
    uint8_t keep = 9, drop = 9;
    uint32_t queueSize = 9;
    TesselDimensions dimensions{9, 9};
    MediaTime duration = MediaTimeMake(9, 9);
    String* path = reinterpret_cast<String*>(1);
    Dictionary* settings = reinterpret_cast<Dictionary*>(1);
    ASSERT_EQ(harness.get(kZeltUnitProperty_MaintainSourcePixelAspectRatio, keep), 0);
    ASSERT_EQ(harness.get(kZeltUnitProperty_CoprocessingAllowedToDropFrames, drop), 0);
    ASSERT_EQ(harness.get(kZeltUnitProperty_CoprocessingQueueSize, queueSize), 0);
    ASSERT_EQ(harness.get(kZeltUnitProperty_Dimensions, dimensions), 0);
    ASSERT_EQ(harness.get(kZeltUnitProperty_CoprocessingQueueDuration, duration), 0);
    ASSERT_EQ(harness.get(kZeltEffectUnitProperty_TesselPatchPath, path), 0);
    ASSERT_EQ(harness.get(kZeltEffectUnitProperty_TesselPatchSettings, settings), 0);
    EXPECT_EQ(keep, 0);
    // Dropping frames is the one flag that starts switched on; keeping the source aspect starts
    // switched off.
    EXPECT_EQ(drop, 1);
    EXPECT_EQ(queueSize, 0u);
    EXPECT_EQ(dimensions.width, 0);
    EXPECT_EQ(dimensions.height, 0);
    // Two invalid times compare as equal, so 0 here means that the 9/9 put in above was replaced
    // by the invalid time.
    EXPECT_EQ(MediaTimeCompare(duration, kMediaTimeInvalid), 0);
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(settings, nullptr);

    Dictionary* state = nullptr;
    ASSERT_EQ(harness.get(kZeltUnitProperty_StateDictionary, state), 0);
    // The state dictionary comes back with a reference that belongs to the caller, so it has to be
    // adopted or it would never be released.
    auto owned = adopt(state);
    EXPECT_FALSE(owned->getAs<Boolean>("kZeltUnitProperty_MaintainSourcePixelAspectRatio")->value());
    EXPECT_TRUE(owned->getAs<Boolean>("kZeltUnitProperty_CoprocessingAllowedToDropFrames")->value());
    EXPECT_EQ(owned->getAs<Number>("kZeltUnitProperty_CoprocessingQueueSize")->int32Value(), 0);
    auto* size = owned->getAs<Dictionary>("kZeltUnitProperty_Dimensions");
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->getAs<Number>("Width")->doubleValue(), 0.0);
    auto* time = owned->getAs<Dictionary>("kZeltUnitProperty_CoprocessingQueueDuration");
    ASSERT_NE(time, nullptr);
    // The time is stored as a nested dictionary. Converting it back must give an invalid time
    // again, not zero, because the two are different settings.
    EXPECT_EQ(MediaTimeCompare(MediaTimeMakeFromDictionary(time), kMediaTimeInvalid), 0);
    // A path that is not set is left out altogether rather than stored as an empty entry.
    EXPECT_FALSE(owned->contains("kZeltEffectUnitProperty_TesselPatchPath"));
    EXPECT_EQ(owned->getAs<Number>("kZeltUnitProperty_BusCount_Input")->int64Value(), 1);
}

TEST_F(EffectUnitProperties, QueueSizeAndDurationChooseTheWorker) {
    // One write in a chain. writeSize selects whether size or duration is written, and the other
    // field is ignored. The last two fields are the state expected afterwards.
    struct Step {
        const char* what;
        bool writeSize;
        uint32_t size;
        MediaTime duration;
        bool worker;
        uint32_t sizeAfter;
    };
    const MediaTime positiveInfinity{0, 1, kMediaTimeFlag_Valid | kMediaTimeFlag_PositiveInfinity, 0};
    // Each step starts from the state the previous one left, so the order matters. A nonzero size
    // or a positive finite duration switches the worker on, while size 0 or a zero, infinite or
    // invalid duration switches it off, provided the write changes the stored value. The invalid
    // time thus does nothing in the second step, but stops the worker in the last, where infinity
    // was stored. A duration that switches it on while the size is 0 also sets the size to 10.
    const Step steps[] = {
        {"size 5", true, 5, {}, true, 5},
        {"then an invalid duration", false, 0, kMediaTimeInvalid, true,
         5}, // equal to the stored one: no change
        {"then a duration of 1/30", false, 0, MediaTimeMake(1, 30), true, 5},
        {"then a zero duration", false, 0, MediaTimeMake(0, 30), false, 5},
        {"then size 0", true, 0, {}, false, 0},
        {"then 1/30 with size 0", false, 0, MediaTimeMake(1, 30), true, 10},
        {"then an infinite duration", false, 0, positiveInfinity, false, 10},
        {"then size 3", true, 3, {}, true, 3},
        {"then the invalid time", false, 0, kMediaTimeInvalid, false, 3},
    };
    UnitHarness harness;
    for (const Step& step : steps) {
        const int32_t written = step.writeSize
                                    ? harness.set(kZeltUnitProperty_CoprocessingQueueSize, step.size)
                                    : harness.set(kZeltUnitProperty_CoprocessingQueueDuration, step.duration);
        ASSERT_EQ(written, 0) << step.what;
        uint32_t size = 0;
        ASSERT_EQ(harness.get(kZeltUnitProperty_CoprocessingQueueSize, size), 0);
        EXPECT_EQ(size, step.sizeAfter) << step.what;
        // The worker can be observed only on a started unit. Each round then has to stop and
        // uninitialise it again, as the next step's write would otherwise be refused.
        ASSERT_EQ(harness.initialize(), 0);
        ASSERT_EQ(harness.start(), 0);
        EXPECT_EQ(harness.unit().IsRunning(), step.worker) << step.what;
        ASSERT_EQ(harness.stop(), 0);
        ASSERT_EQ(harness.uninitialize(), 0);
    }
}

// Each write is compared with the stored value first. An equal value returns 0 like a real change,
// but no listener is called.
TEST_F(EffectUnitProperties, StoringTheHeldValueAgainNeitherNotifiesNorFails) {
    UnitHarness harness;
    Notifications heard;
    heard.listenTo(harness,
                   {kZeltUnitProperty_Dimensions, kZeltUnitProperty_MaintainSourcePixelAspectRatio,
                    kZeltUnitProperty_TesselCompositionCallbacks, kZeltUnitProperty_CoprocessingQueueSize});
    const TesselDimensions size{320, 240};
    EXPECT_EQ(harness.set(kZeltUnitProperty_Dimensions, size), 0);
    EXPECT_EQ(harness.set(kZeltUnitProperty_Dimensions, size), 0);
    const uint8_t on = 1;
    EXPECT_EQ(harness.set(kZeltUnitProperty_MaintainSourcePixelAspectRatio, on), 0);
    EXPECT_EQ(harness.set(kZeltUnitProperty_MaintainSourcePixelAspectRatio, on), 0);
    // Neither this nor the queue size of 0 was written before: both equal the values a new unit
    // starts with, so they count as no change either.
    const TesselCompositionCallbacks none{nullptr, nullptr, nullptr};
    EXPECT_EQ(harness.set(kZeltUnitProperty_TesselCompositionCallbacks, none), 0);
    const uint32_t zero = 0;
    EXPECT_EQ(harness.set(kZeltUnitProperty_CoprocessingQueueSize, zero), 0);
    // Four properties are listened to and six writes made, yet only the first write of the size
    // and the first of the flag are heard, in that order.
    EXPECT_EQ(heard.properties, (std::vector<uint32_t>{kZeltUnitProperty_Dimensions,
                                                       kZeltUnitProperty_MaintainSourcePixelAspectRatio}));
}

// Follows one unit through the life of its path: none, loaded, refused replacements, reloaded and
// cleared. The settings are read in between, because they belong to the loaded composition and not
// to the unit.
TEST_F(EffectUnitProperties, PathWritesLoadCheckAndRebuildTheSettings) {
    UnitHarness harness;
    Notifications heard;
    heard.listenTo(harness, {kZeltEffectUnitProperty_TesselPatchPath});
    Dictionary* settings = nullptr;

    // Settings need a path first.
    auto values = MutableDictionary::create();
    values->set("intensity", Number::fromDouble(0.25));
    Dictionary* raw = values.get();
    EXPECT_EQ(harness.set(kZeltEffectUnitProperty_TesselPatchSettings, raw),
              kZeltUnitErr_InvalidPropertyValue);

    ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("sepia.tessel")), 0);
    EXPECT_EQ(heard.properties.size(), 1u);
    {
        // Unlike the path and the state dictionary, the settings are not adopted after the get.
        // The scope takes care of their release, so the pointer is used only inside this block;
        // the later blocks do the same.
        DeferredReleaseScope scope;
        ASSERT_EQ(harness.get(kZeltEffectUnitProperty_TesselPatchSettings, settings), 0);
        ASSERT_NE(settings, nullptr);
        // The image input is not a setting, which leaves the intensity as the only entry. Its
        // value of 1.0 also shows that the 0.25 refused earlier was not kept for later.
        EXPECT_EQ(settings->count(), 1u);
        EXPECT_FALSE(settings->contains("inputImage"));
        EXPECT_DOUBLE_EQ(settings->getAs<Number>("intensity")->doubleValue(), 1.0);
    }

    // Files that are not image-filter compositions are refused; the old composition stays.
    EXPECT_EQ(harness.setPath(Zelt::Test::CompositionPath("plasma.tessel")),
              kZeltUnitErr_InvalidPropertyValue);
    EXPECT_EQ(harness.setPath("/nonexistent/none.tessel"), kZeltUnitErr_InvalidPropertyValue);
    EXPECT_EQ(harness.setPath(Zelt::Test::CompositionPath("invert.frag")), kZeltUnitErr_InvalidPropertyValue);
    String* held = nullptr;
    ASSERT_EQ(harness.get(kZeltEffectUnitProperty_TesselPatchPath, held), 0);
    auto heldPath = adopt(held);
    // Still the first path after three refused ones, so a failed load leaves the stored path as it
    // was.
    EXPECT_EQ(heldPath->str(), Zelt::Test::CompositionPath("sepia.tessel"));

    // Known keys change; unknown ones are ignored.
    values->set("noSuchKey", Number::fromInt(4));
    // raw still points to the dictionary that has just gained the unknown key, so both entries are
    // sent together. The write succeeds and the known one takes effect.
    EXPECT_EQ(harness.set(kZeltEffectUnitProperty_TesselPatchSettings, raw), 0);
    {
        DeferredReleaseScope scope;
        ASSERT_EQ(harness.get(kZeltEffectUnitProperty_TesselPatchSettings, settings), 0);
        EXPECT_DOUBLE_EQ(settings->getAs<Number>("intensity")->doubleValue(), 0.25);
        EXPECT_FALSE(settings->contains("noSuchKey"));
    }
    Dictionary* nullSettings = nullptr;
    EXPECT_EQ(harness.set(kZeltEffectUnitProperty_TesselPatchSettings, nullSettings),
              kZeltUnitErr_InvalidPropertyValue);

    // The held text object given back is refused; an equal text in a new object reloads, and the
    // settings start again from the composition's values.
    String* same = heldPath.get();
    // The refusal depends on the identity of the object, not on its text, as the next line shows
    // by loading the same text successfully.
    EXPECT_EQ(harness.set(kZeltEffectUnitProperty_TesselPatchPath, same), kZeltUnitErr_InvalidPropertyValue);
    EXPECT_EQ(harness.setPath(Zelt::Test::CompositionPath("sepia.tessel")), 0);
    {
        DeferredReleaseScope scope;
        ASSERT_EQ(harness.get(kZeltEffectUnitProperty_TesselPatchSettings, settings), 0);
        EXPECT_DOUBLE_EQ(settings->getAs<Number>("intensity")->doubleValue(), 1.0);
    }

    // Clearing the path notifies nobody.
    const size_t before = heard.properties.size();
    EXPECT_EQ(harness.clearPath(), 0);
    EXPECT_EQ(heard.properties.size(), before);
    // Starts as a non-null pointer, so the null expected below must have been written by the
    // getter.
    String* cleared = reinterpret_cast<String*>(1);
    ASSERT_EQ(harness.get(kZeltEffectUnitProperty_TesselPatchPath, cleared), 0);
    EXPECT_EQ(cleared, nullptr);
}

// The same file is accepted before initialisation and refused after it. The final write, with an
// ordinary composition, shows that it is not path changes as such that an initialised unit
// refuses.
TEST_F(EffectUnitProperties, ALiveVideoInputIsRefusedOnlyWhileInitialised) {
    UnitHarness harness;
    ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("live-input.tessel")), 0);
    ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("sepia.tessel")), 0);
    ASSERT_EQ(harness.initialize(), 0);
    EXPECT_EQ(harness.setPath(Zelt::Test::CompositionPath("live-input.tessel")),
              kZeltUnitErr_InvalidPropertyValue);
    EXPECT_EQ(harness.setPath(Zelt::Test::CompositionPath("blur.tessel")), 0);
}

// The two one-byte flags keep the byte written and read it back unchanged; every nonzero byte
// counts as true wherever the unit reads the flag (the state dictionary, the render size, the
// worker's back-pressure wait). Run under the address and undefined-behaviour sanitizers this also
// shows that no byte is ever loaded as a C++ bool.
TEST_F(EffectUnitProperties, FlagBytesAreKeptAsWrittenAndNonzeroIsTrue) {
    const uint32_t flags[] = {kZeltUnitProperty_MaintainSourcePixelAspectRatio,
                              kZeltUnitProperty_CoprocessingAllowedToDropFrames};
    const uint8_t bytes[] = {0, 1, 2, 255};
    const char* keys[] = {"kZeltUnitProperty_MaintainSourcePixelAspectRatio",
                          "kZeltUnitProperty_CoprocessingAllowedToDropFrames"};
    for (size_t f = 0; f < std::size(flags); ++f) {
        for (uint8_t byte : bytes) {
            UnitHarness harness;
            Notifications heard;
            heard.listenTo(harness, {flags[f]});
            ASSERT_EQ(harness.set(flags[f], byte), 0) << keys[f] << " " << int(byte);
            // A value that is none of the four bytes under test, so a getter that wrote nothing
            // would be noticed.
            uint8_t read = 0x5A;
            ASSERT_EQ(harness.get(flags[f], read), 0);
            EXPECT_EQ(read, byte) << keys[f];
            // Writing the held byte again changes nothing; the initial values are 0 and 1.
            ASSERT_EQ(harness.set(flags[f], byte), 0);
            const uint8_t initial = f == 0 ? 0 : 1;
            // A change is judged by the byte and not by its truth value: writing 2 over the drop
            // flag's initial 1 notifies once although both count as true. Writing the same byte a
            // second time adds nothing.
            EXPECT_EQ(heard.properties.size(), byte == initial ? 0u : 1u) << keys[f] << " " << int(byte);

            Dictionary* state = nullptr;
            ASSERT_EQ(harness.get(kZeltUnitProperty_StateDictionary, state), 0);
            auto owned = adopt(state);
            const auto* value = owned->getAs<Boolean>(keys[f]);
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value->value(), byte != 0) << keys[f] << " " << int(byte);

            // A frame through the worker in pass-through reads the drop flag after the call.
            const uint32_t queueSize = 2;
            // A nonzero queue size switches the worker on. It has to be written before initialize,
            // which locks the property.
            ASSERT_EQ(harness.set(kZeltUnitProperty_CoprocessingQueueSize, queueSize), 0);
            ASSERT_EQ(harness.initialize(), 0);
            ASSERT_EQ(harness.start(), 0);
            harness.push(Zelt::Test::MakeDatalessSample(0, {}));
            std::vector<Ref<SampleBuffer>> outputs;
            // No path is set, so even a sample without data comes out again, and exactly one
            // output is expected for the one sample pushed.
            harness.collect(outputs, 1);
            EXPECT_EQ(outputs.size(), 1u) << keys[f] << " " << int(byte);
            ASSERT_EQ(harness.stop(), 0);
        }
    }
}
