// References that a host passes for the path and settings properties are looked at before they
// are used: an object of another type is refused and leaves the unit as it was.

#include "Platform/Core/Array.h"
#include "Platform/Core/DeferredRelease.h"
#include "Platform/Core/Number.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Support/UnitHarness.h"

#include <string>

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using Zelt::Test::UnitHarness;

namespace {

// Offers each setter objects of several kinds, expects the invalid-value error for the wrong ones,
// and reads the property back to see that the earlier value held. Both tests walk one table of
// named factories and skip the entry whose type the property accepts. A valid composition is set
// first, so that the read-back has a known value to compare with.
struct OtherObject {
    const char* what;
    Ref<Object> (*make)();
};

// The table holds functions and not objects, so each object is created inside a test's loop and
// lives for one round, and none exists before the tests run.
const OtherObject kObjects[] = {
    {"text", [] { return Ref<Object>(String::create("identity.tessel")); }},
    {"dictionary", [] { return Ref<Object>(MutableDictionary::create()); }},
    {"number", [] { return Ref<Object>(Number::fromInt(7)); }},
    {"array", [] { return Ref<Object>(Array::create({})); }},
    {"boolean", [] { return Ref<Object>(Boolean::create(true)); }},
};

// The getter's raw pointer is adopted, so its reference is released on return. A null path becomes
// an empty string, which cannot equal the identity path and so fails the comparison.
std::string heldPath(UnitHarness& harness) {
    String* path = nullptr;
    EXPECT_EQ(harness.get(kZeltEffectUnitProperty_TesselPatchPath, path), 0);
    auto owned = adopt(path);
    return owned ? owned->str() : std::string();
}

} // namespace

class EffectUnitReferenceTypes : public Zelt::Test::BalancedTest {};

TEST_F(EffectUnitReferenceTypes, APathThatIsNotATextIsRefusedAndTheCompositionStays) {
    UnitHarness harness;
    const std::string identity = Zelt::Test::CompositionPath("identity.tessel");
    ASSERT_EQ(harness.setPath(identity), 0);
    for (const OtherObject& wrong : kObjects) {
        Ref<Object> object = wrong.make();
        // The text entry has the right type for this property and would be a real change of path,
        // so it is no case here.
        if (cast<String>(object.get())) continue;
        Object* raw = object.get();
        EXPECT_EQ(harness.set(kZeltEffectUnitProperty_TesselPatchPath, raw),
                  kZeltUnitErr_InvalidPropertyValue)
            << wrong.what;
        EXPECT_EQ(heldPath(harness), identity) << wrong.what;
    }
    // The unit still renders through its composition.
    harness.push(Zelt::Test::MakeBGRADataSample(20, 18, 0, {}, [](int32_t, int32_t) { return 0xFF102030u; }));
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);
    Ref<SampleBuffer> out = harness.renderOne();
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->imageBuffer());
    // The input is one flat colour and the composition passes it through, so any pixel would
    // serve.
    EXPECT_EQ(Zelt::Test::PixelAt(*out->imageBuffer(), 3, 3), 0xFF102030u);
}

TEST_F(EffectUnitReferenceTypes, SettingsThatAreNotADictionaryAreRefusedAndChangeNothing) {
    UnitHarness harness;
    ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("sepia.tessel")), 0);
    // `before` and `after` are not adopted, unlike the path in heldPath. The scope covers the
    // whole loop because `before` is read again in every round.
    DeferredReleaseScope scope;
    Dictionary* before = nullptr;
    ASSERT_EQ(harness.get(kZeltEffectUnitProperty_TesselPatchSettings, before), 0);
    ASSERT_TRUE(before);
    for (const OtherObject& wrong : kObjects) {
        Ref<Object> object = wrong.make();
        if (cast<Dictionary>(object.get())) continue;
        Object* raw = object.get();
        EXPECT_EQ(harness.set(kZeltEffectUnitProperty_TesselPatchSettings, raw),
                  kZeltUnitErr_InvalidPropertyValue)
            << wrong.what;
        Dictionary* after = nullptr;
        ASSERT_EQ(harness.get(kZeltEffectUnitProperty_TesselPatchSettings, after), 0);
        ASSERT_TRUE(after);
        // The comparison is by content, so it holds whether the getter returns the same dictionary
        // or an equal one.
        EXPECT_TRUE(after->isEqual(*before)) << wrong.what;
    }
}
