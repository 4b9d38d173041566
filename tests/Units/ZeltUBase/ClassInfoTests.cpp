/*
 * Checks that a unit's state can be saved as a class-info dictionary and restored from one. Save
 * reads the property through DispatchGetProperty, a test may edit a mutable copy, and Restore
 * writes it back through DispatchSetProperty. The tests then read names, values and element counts
 * from the unit and compare the notifications its listeners logged. They hold the restore to two
 * rules: a malformed dictionary is refused as a whole before anything changes, and a valid one may
 * grow scopes to fit the element names it carries.
 */
#include "Platform/Core/Number.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUStatusTranslation.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Units/ZeltUBase/ProbeUnit.h"
#include "tests/Units/ZeltUBase/UnitTestKit.h"

#include <functional>

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using Zelt::Test::HostedUnit;
using Zelt::Test::ListenerLog;
using Zelt::Test::ProbeUnit;

namespace {

// A unit that answers the two optional class-info properties, render quality and CPU load.
class QualityUnit : public ProbeUnit {
public:
    using ProbeUnit::ProbeUnit;
    // Both values start at 0, so a test can tell a restored value from one that was left alone.
    int32_t quality = 0;
    float load = 0.0f;

    int32_t GetPropertyInfo(uint32_t property, uint32_t, uint32_t, uint32_t& size, bool& writable) override {
        if (property != kZeltUnitProperty_RenderQuality && property != kZeltUnitProperty_CPULoad)
            return kZeltUnitErr_InvalidProperty;
        // Both properties are four bytes wide, one an int32_t and the other a float.
        size = 4;
        writable = true;
        return 0;
    }
    int32_t GetProperty(uint32_t property, uint32_t, uint32_t, void* data) override {
        // The comma operator stores the value first and then yields 0 as the status to return.
        if (property == kZeltUnitProperty_RenderQuality) return *static_cast<int32_t*>(data) = quality, 0;
        if (property == kZeltUnitProperty_CPULoad) return *static_cast<float*>(data) = load, 0;
        return kZeltUnitErr_InvalidProperty;
    }
    int32_t SetProperty(uint32_t property, uint32_t, uint32_t, const void* data, uint32_t) override {
        if (property == kZeltUnitProperty_RenderQuality)
            return quality = *static_cast<const int32_t*>(data), 0;
        if (property == kZeltUnitProperty_CPULoad) return load = *static_cast<const float*>(data), 0;
        return kZeltUnitErr_InvalidProperty;
    }
};

class ClassInfo : public Zelt::Test::BalancedTest {
protected:
    // Returns an owned reference. A failed read is reported without ending the test, and the
    // result is then whatever the call left in info, which starts as null.
    static Ref<Dictionary> Save(ZeltUBase& unit) {
        Dictionary* info = nullptr;
        EXPECT_EQ(unit.DispatchGetProperty(kZeltUnitProperty_ClassInfo, kZeltUnitScope_Global, 0, &info), 0);
        return Ref<Dictionary>::adopt(info);
    }
    // Takes any Object so that a test can offer something that is not a dictionary.
    // TranslateExceptions turns an error thrown during the restore into the status the tests
    // compare.
    static int32_t Restore(ZeltUBase& unit, const Object* info) {
        return TranslateExceptions([&] {
            // The property value is the pointer itself, so the call gets the address of info and
            // the 8 bytes of a pointer.
            return unit.DispatchSetProperty(kZeltUnitProperty_ClassInfo, kZeltUnitScope_Global, 0, &info, 8);
        });
    }
    static std::string StateName(ZeltUBase& unit) {
        StateRecord record{};
        EXPECT_EQ(unit.DispatchGetProperty(kZeltUnitProperty_StateName, kZeltUnitScope_Global, 0, &record),
                  0);
        // A record without a name gives an empty string, which differs from the "Untitled" of a
        // fresh unit.
        return record.name ? record.name->str() : std::string();
    }
    static void Name(ZeltUBase& unit, uint32_t scope, uint32_t element, const char* text) {
        auto name = String::create(text);
        // The property takes a pointer to a pointer, so the raw pointer needs a variable whose
        // address can be passed. The local reference keeps the string alive during the call.
        String* given = name.get();
        ASSERT_EQ(unit.DispatchSetProperty(kZeltUnitProperty_ElementName, scope, element, &given, 8), 0);
    }
};

} // namespace

TEST_F(ClassInfo, SavedByOneUnitRestoresOnAnotherOfTheSameKind) {
    HostedUnit<QualityUnit> source;
    // Values other than the initial 0, so that finding them on the target proves they travelled
    // through the dictionary.
    source.unit->quality = 5;
    source.unit->load = 0.25f;
    auto name = String::create("Night");
    StateRecord record{-1, name.get()};
    ASSERT_EQ(source.unit->DispatchSetProperty(kZeltUnitProperty_StateName, 0, 0, &record, sizeof record), 0);
    Name(*source.unit, kZeltUnitScope_Output, 0, "Main out");

    auto info = Save(*source.unit);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getAs<Number>("version")->int32Value(), 0);
    EXPECT_EQ(info->getAs<Number>("type")->int32Value(),
              static_cast<int32_t>(Zelt::Test::kEffectDescription.type));
    EXPECT_EQ(info->getAs<Number>("subtype")->int32Value(),
              static_cast<int32_t>(Zelt::Test::kEffectDescription.subtype));
    EXPECT_EQ(info->getAs<Number>("manufacturer")->int32Value(),
              static_cast<int32_t>(Zelt::Test::kEffectDescription.manufacturer));
    EXPECT_EQ(info->getAs<String>("name")->str(), "Night");
    EXPECT_EQ(info->getAs<Number>("render-quality")->int32Value(), 5);
    EXPECT_FLOAT_EQ(info->getAs<Number>("cpu-load")->floatValue(), 0.25f);
    const auto* names = info->getAs<Dictionary>("element-name");
    ASSERT_NE(names, nullptr);
    // Just the output scope appears, as the only one in which this test named an element.
    ASSERT_EQ(names->count(), 1u);
    // Scopes and elements are keyed by their numbers in decimal text: the output scope is "2" and
    // its first element "0".
    EXPECT_EQ(names->getAs<Dictionary>("2")->getAs<String>("0")->str(), "Main out");
    // The keys are written in this order.
    const char* order[] = {"version", "type",           "subtype",  "manufacturer",
                           "name",    "render-quality", "cpu-load", "element-name"};
    ASSERT_EQ(info->count(), std::size(order));
    for (size_t i = 0; i < std::size(order); ++i)
        EXPECT_EQ(cast<String>(info->entries()[i].key.get())->str(), order[i]);

    // A second, untouched unit: its quality and load are 0 and its output has not been given the
    // name, so nothing found below can be left over from the source.
    HostedUnit<QualityUnit> target;
    ListenerLog log;
    for (uint32_t property :
         {kZeltUnitProperty_StateName, kZeltUnitProperty_StateNameCopy, kZeltUnitProperty_ClassInfo})
        target.unit->AddPropertyListener(property, &ListenerLog::Listener, &log);
    ASSERT_EQ(Restore(*target.unit, info.get()), 0);
    EXPECT_EQ(StateName(*target.unit), "Night");
    EXPECT_EQ(target.unit->quality, 5);
    EXPECT_FLOAT_EQ(target.unit->load, 0.25f);
    EXPECT_EQ(target.unit->GetOutputElement(0)->GetName()->str(), "Main out");
    // One restore sends one notice for each of the three properties. The class info comes last,
    // when the name has already been announced.
    ASSERT_EQ(log.calls.size(), 3u);
    EXPECT_EQ(log.calls[0].property, kZeltUnitProperty_StateName);
    EXPECT_EQ(log.calls[1].property, kZeltUnitProperty_StateNameCopy);
    EXPECT_EQ(log.calls[2].property, kZeltUnitProperty_ClassInfo);
}

TEST_F(ClassInfo, RefusedDictionariesChangeNothing) {
    HostedUnit<QualityUnit> source;
    auto saved = Save(*source.unit);
    // Each spoiler makes one thing wrong in an otherwise valid dictionary: a changed version or
    // type, a removed key, a value of the wrong kind, a "part" entry, which is refused even with
    // the value 0, or element names that cannot be used.
    const std::function<void(MutableDictionary&)> spoilers[] = {
        [](MutableDictionary& d) { d.set("version", Number::fromInt(1)); },
        [](MutableDictionary& d) { d.remove("version"); },
        [](MutableDictionary& d) { d.set("type", Number::fromInt(1234)); },
        [](MutableDictionary& d) { d.remove("subtype"); },
        [](MutableDictionary& d) { d.set("manufacturer", String::create("Zelt")); },
        [](MutableDictionary& d) { d.set("part", Number::fromInt(0)); },
        [](MutableDictionary& d) { d.set("name", Number::fromInt(3)); },
        [](MutableDictionary& d) { d.set("element-name", String::create("x")); },
        [](MutableDictionary& d) {
            auto inner = MutableDictionary::create();
            inner->set("not a number", String::create("x"));
            auto outer = MutableDictionary::create();
            outer->set("1", inner.get());
            d.set("element-name", outer.get());
        },
        [](MutableDictionary& d) {
            auto inner = MutableDictionary::create();
            // This key is a number and would fit in 32 unsigned bits, but it exceeds the signed
            // limit of 2147483647. It is refused as an element index instead of making the scope
            // grow.
            inner->set("4000000000", String::create("x"));
            auto outer = MutableDictionary::create();
            outer->set("1", inner.get());
            d.set("element-name", outer.get());
        },
        [](MutableDictionary& d) {
            // A bad entry of a scope that is looked up spoils the whole, beside an ignored one.
            auto outer = MutableDictionary::create();
            // Scope "9" is not looked up, so its string does no harm; the string under "3" is what
            // gets the dictionary refused.
            outer->set("9", String::create("ignored"));
            outer->set("3", String::create("not a dictionary"));
            d.set("element-name", outer.get());
        },
    };
    for (size_t i = 0; i < std::size(spoilers); ++i) {
        auto info = MutableDictionary::createCopy(saved.get());
        // Valid changes go in beside the bad entry, so that a restore which applied some values
        // before finding the error would leave "Changed" or 9 behind. The spoiler runs last
        // because one of them replaces the name with a number.
        info->set("name", String::create("Changed"));
        info->set("render-quality", Number::fromInt(9));
        spoilers[i](*info);

        HostedUnit<QualityUnit> target;
        ListenerLog log;
        target.unit->AddPropertyListener(kZeltUnitProperty_StateName, &ListenerLog::Listener, &log);
        EXPECT_EQ(Restore(*target.unit, info.get()), kZeltUnitErr_InvalidPropertyValue) << "spoiler " << i;
        // From here on the target must look like a fresh unit: default name, quality 0, one input
        // element and no notice sent.
        EXPECT_EQ(StateName(*target.unit), "Untitled") << "spoiler " << i;
        EXPECT_EQ(target.unit->quality, 0) << "spoiler " << i;
        EXPECT_EQ(target.unit->GetScope(kZeltUnitScope_Input).GetNumberOfElements(), 1u) << "spoiler " << i;
        EXPECT_TRUE(log.calls.empty()) << "spoiler " << i;
    }
    // The value may also fail before its keys matter: an object that is not a dictionary gets the
    // same status.
    HostedUnit<QualityUnit> target;
    auto notADictionary = String::create("x");
    EXPECT_EQ(Restore(*target.unit, notADictionary.get()), kZeltUnitErr_InvalidPropertyValue);
}

TEST_F(ClassInfo, RestoringWithoutANameFallsBackToUntitledAndResetsTheNumber) {
    HostedUnit<ProbeUnit> unit;
    // Saved before the unit is named, and copied because the test has to remove a key. The
    // temporary reference from Save lives until the end of this statement, long enough for the
    // copy.
    auto info = MutableDictionary::createCopy(Save(*unit.unit).get());
    auto name = String::create("Before");
    // Neither -5 nor "Before" may survive: a restore that skipped the absent name would leave both
    // in place.
    StateRecord record{-5, name.get()};
    ASSERT_EQ(unit.unit->DispatchSetProperty(kZeltUnitProperty_StateName, 0, 0, &record, sizeof record), 0);
    info->remove("name");
    ASSERT_EQ(Restore(*unit.unit, info.get()), 0);
    StateRecord read{};
    ASSERT_EQ(unit.unit->DispatchGetProperty(kZeltUnitProperty_StateName, 0, 0, &read), 0);
    // The number is not part of what the restore reads here, so it goes from -5 to -1 together
    // with the fallback name.
    EXPECT_EQ(read.number, -1);
    EXPECT_EQ(read.name->str(), "Untitled");
}

TEST_F(ClassInfo, ElementNamesRestoreWithGrowth) {
    struct Case {
        const char* what;
        uint32_t scope;
        std::vector<std::pair<const char*, const char*>> names;
        // The highest index plus one, but at least one and not below the count the scope had:
        // index 3 gives 4, and a dictionary without names still gives 1.
        uint32_t countAfter;
        // Whether a bus-count notice is expected, which is the case when the number of elements
        // changes.
        bool grew;
    };
    const Case cases[] = {
        {"index 2 grows one input to three", kZeltUnitScope_Input, {{"2", "third"}}, 3, true},
        {"index 0 fits", kZeltUnitScope_Input, {{"0", "first"}}, 1, false},
        {"index 3 grows the auxiliary scope",
         kZeltUnitScope_Auxiliary,
         {{"3", "aux"}, {"1", "one"}},
         4,
         true},
        {"an empty dictionary grows an empty scope to one", kZeltUnitScope_Auxiliary, {}, 1, true},
    };
    for (const Case& c : cases) {
        // A fresh unit for each case, since growth from an earlier one would hide whether this one
        // grows.
        HostedUnit<ProbeUnit> unit;
        auto info = MutableDictionary::createCopy(Save(*unit.unit).get());
        auto perScope = MutableDictionary::create();
        for (const auto& [index, name] : c.names)
            perScope->set(index, String::create(name));
        auto names = MutableDictionary::create();
        // The key is the scope number as text, for example "1" for the input scope.
        names->set(std::to_string(c.scope), perScope.get());
        info->set("element-name", names.get());

        ListenerLog log;
        unit.unit->AddPropertyListener(kZeltUnitProperty_BusCount, &ListenerLog::Listener, &log);
        ASSERT_EQ(Restore(*unit.unit, info.get()), 0) << c.what;
        const ZeltUScope& scope = unit.unit->GetScope(c.scope);
        EXPECT_EQ(scope.GetNumberOfElements(), c.countAfter) << c.what;
        for (const auto& [index, name] : c.names)
            EXPECT_EQ(scope.GetElement(static_cast<uint32_t>(std::stoul(index)))->GetName()->str(), name)
                << c.what;
        // Growth is announced once for the scope, not once per element: going from 0 to 4
        // auxiliary elements still gives a single call.
        EXPECT_EQ(log.calls.size(), c.grew ? 1u : 0u) << c.what;
        if (c.grew) {
            EXPECT_EQ(log.calls[0].scope, c.scope) << c.what;
        }

        // Saved again, the names come back under their scope.
        auto again = Save(*unit.unit);
        const auto* savedNames = again->getAs<Dictionary>("element-name");
        // A save writes "element-name" when some element has a name. In the last case the scope
        // grew but nothing was named, so the key is absent.
        EXPECT_EQ(savedNames != nullptr, !c.names.empty()) << c.what;
    }
}

// Restoring looks up the scopes "0" to "3" alone: an "element-name" entry under any other key,
// whatever it holds, is ignored, and the name and the element names of the class info still arrive.
TEST_F(ClassInfo, ElementNamesOutsideTheFourScopesAreIgnored) {
    struct Case {
        const char* key;
        std::function<Ref<Object>()> value;
    };
    // Under a scope that is looked up, either key would get the dictionary refused, so a
    // successful restore proves that the content was not examined.
    auto badIndices = [] {
        auto inner = MutableDictionary::create();
        inner->set("not a number", Number::fromInt(1));
        inner->set("4000000000", String::create("x"));
        return Ref<Object>(std::move(inner));
    };
    auto goodNames = [] {
        auto inner = MutableDictionary::create();
        inner->set("0", String::create("elsewhere"));
        return Ref<Object>(std::move(inner));
    };
    // These keys catch a lookup that parses numbers: "01" would read as scope 1 and fail on its
    // bad indices, and "4294967296" is 2 to the power of 32, which cut to 32 bits becomes 0 and
    // would name a global element. "4" is the first number past the last scope.
    const Case cases[] = {
        {"4", goodNames},   {"7", badIndices},  {"4294967296", goodNames},
        {"-1", badIndices}, {"01", badIndices}, {"output", [] { return Ref<Object>(String::create("x")); }},
    };
    for (const Case& c : cases) {
        HostedUnit<ProbeUnit> unit;
        auto info = MutableDictionary::createCopy(Save(*unit.unit).get());
        info->set("name", String::create("Kept"));
        // A valid input entry sits beside the ignored one, to show that the rest of the dictionary
        // is still applied: index 1 grows the inputs from one to two.
        auto inputs = MutableDictionary::create();
        inputs->set("1", String::create("second"));
        auto names = MutableDictionary::create();
        names->set(c.key, c.value().get());
        names->set("1", inputs.get());
        info->set("element-name", names.get());

        ASSERT_EQ(Restore(*unit.unit, info.get()), 0) << c.key;
        EXPECT_EQ(StateName(*unit.unit), "Kept") << c.key;
        const ZeltUScope& scope = unit.unit->GetScope(kZeltUnitScope_Input);
        ASSERT_EQ(scope.GetNumberOfElements(), 2u) << c.key;
        EXPECT_EQ(scope.GetElement(1)->GetName()->str(), "second") << c.key;
        // The input scope is left out because it has just received "second"; a name in one of the
        // others would have come from the ignored entry.
        for (uint32_t other : {kZeltUnitScope_Global, kZeltUnitScope_Output, kZeltUnitScope_Auxiliary})
            EXPECT_FALSE(unit.unit->GetScope(other).HasNamedElement()) << c.key << " scope " << other;
    }
}

TEST_F(ClassInfo, SavingNeedsTheUnitsOwnHostObject) {
    ProbeUnit detached(nullptr);
    // Called by hand because this unit is built directly, without the HostedUnit wrapper the other
    // tests use.
    detached.PostConstruct();
    Dictionary* info = nullptr;
    EXPECT_EQ(detached.DispatchGetProperty(kZeltUnitProperty_ClassInfo, 0, 0, &info),
              kZeltHostObjectErr_NoClassTable);
    EXPECT_EQ(info, nullptr);
    // An empty dictionary has no "version" and would be refused as an invalid value. Getting the
    // host object error instead shows that the unit's own object is checked first.
    auto empty = MutableDictionary::create();
    EXPECT_EQ(Restore(detached, empty.get()), kZeltHostObjectErr_NoClassTable);
}
