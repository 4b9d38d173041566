/*
 * Turns small JSON documents into dictionaries and DebugPreferences snapshots, then checks what
 * the debug gate answers from them. The first tests cover the typed readers, whose conversion
 * rules decide what counts as a number or a boolean. The later ones pass a snapshot to
 * DebugLevelAdmits, which needs both the global switch and a module level, or to
 * DebugPreferenceBoolean, which ignores the switch. Each case builds its own snapshot and hands it
 * over as an argument, so the rows of a table do not depend on their order.
 */
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Platform/Preferences/Preferences.h"
#include "Utility/Zelt_Debug.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <string>

using namespace Zelt::Platform;
using namespace Zelt::Utility;

namespace {

DebugPreferences snapshotOf(const char* document) {
    Ref<Dictionary> values = Preferences::createDictionaryFromDocument(document);
    // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that returns a
    // value. After a failed parse the null reference still goes on to fromValues, which yields a
    // snapshot with debugging off.
    EXPECT_TRUE(values) << document;
    return DebugPreferences::fromValues(std::move(values));
}

} // namespace

class DebugPreferenceReaders : public Zelt::Test::BalancedTest {};

TEST_F(DebugPreferenceReaders, ReadNumbersAndBooleansAndLeaveOtherTypesAlone) {
    const Ref<Dictionary> values = Preferences::createDictionaryFromDocument(
        R"({"int":7,"negative":-2,"real":2.9,"wide":4294967298,"true":true,"false":false,"zero":0,
            "text":"9","list":[1],"object":{"a":1}})");
    ASSERT_TRUE(values);
    constexpr int32_t kUntouched = 12345;
    struct Case {
        const char* key;
        bool hasInt;
        int32_t intValue;
        bool hasBool;
        bool boolValue;
    };
    // Numbers also read as booleans (nonzero is true, so -2 is true), but booleans do not read as
    // numbers. Reals lose their fraction, 2.9 giving 2, and 4294967298 is 2^32 + 2, which leaves
    // 2. The "zero" row keeps a false that was read apart from a read that failed. Where a read
    // must fail, intValue is kUntouched.
    const Case cases[] = {
        {"int", true, 7, true, true},
        {"negative", true, -2, true, true},
        {"real", true, 2, true, true},
        {"wide", true, 2, true, true}, // the low 32 bits
        {"zero", true, 0, true, false},
        {"true", false, kUntouched, true, true},
        {"false", false, kUntouched, true, false},
        {"text", false, kUntouched, false, false},
        {"list", false, kUntouched, false, false},
        {"object", false, kUntouched, false, false},
        {"absent", false, kUntouched, false, false},
    };
    for (const Case& c : cases) {
        // Reset for each key, so a value left by the previous row cannot pass for an untouched
        // output.
        int32_t number = kUntouched;
        EXPECT_EQ(DictionaryGetSInt32(values.get(), c.key, number), c.hasInt) << c.key;
        EXPECT_EQ(number, c.intValue) << c.key;
        // Two starting values show that a failed read leaves the output alone.
        for (const bool start : {false, true}) {
            bool flag = start;
            EXPECT_EQ(DictionaryGetBoolean(values.get(), c.key, flag), c.hasBool) << c.key;
            EXPECT_EQ(flag, c.hasBool ? c.boolValue : start) << c.key;
        }
    }
    // Without a dictionary both readers fail and leave their outputs as they were. The flag starts
    // true so that a stray write of false would show.
    int32_t number = kUntouched;
    bool flag = true;
    EXPECT_FALSE(DictionaryGetSInt32(nullptr, "int", number));
    EXPECT_FALSE(DictionaryGetBoolean(nullptr, "true", flag));
    EXPECT_EQ(number, kUntouched);
    EXPECT_TRUE(flag);
}

TEST_F(DebugPreferenceReaders, TheGlobalSwitchIsABooleanPreference) {
    struct Case {
        const char* document;
        bool expected;
    };
    // The switch follows the boolean reader: 5 and -1 turn it on and 0 turns it off. A string, a
    // list, a null or a missing key leaves it off, even when the text says "yes".
    const Case cases[] = {
        {R"({"Debug":true})", true},    {R"({"Debug":false})", false}, {R"({"Debug":0})", false},
        {R"({"Debug":5})", true},       {R"({"Debug":-1})", true},     {R"({"Debug":"yes"})", false},
        {R"({"Debug":[true]})", false}, {R"({"Other":true})", false},  {R"({"Debug":null})", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(snapshotOf(c.document).debugEnabled, c.expected) << c.document;
    EXPECT_FALSE(DebugPreferences::fromValues(nullptr).debugEnabled);
}

class DebugGate : public Zelt::Test::BalancedTest {};

TEST_F(DebugGate, ModuleLevelsAdmitMessagesByLevel) {
    constexpr const char* kModule = kDebugModule_TesselPatch;
    struct Case {
        const char* document;
        bool level1, level2, level9;
    };
    // A module level admits a message whose level is not above it: 2 admits 1 and 2 but refuses 9,
    // while 9 still admits 9. A level of 2.7 counts as 2. The level -1 admits all three, whereas
    // -2 is an ordinary number below them and admits none. A level given as true or as a string is
    // not a number, so even level 1 stays closed.
    const Case cases[] = {
        // The global switch.
        {R"({"Zelt_Unit_Tessel_Patch.Debug":9})", false, false, false},
        {R"({"Debug":false,"Zelt_Unit_Tessel_Patch.Debug":9})", false, false, false},
        {R"({"Debug":0,"Zelt_Unit_Tessel_Patch.Debug":9})", false, false, false},
        {R"({"Debug":"true","Zelt_Unit_Tessel_Patch.Debug":9})", false, false, false},
        {R"({"Debug":5,"Zelt_Unit_Tessel_Patch.Debug":9})", true, true, true},
        // The module's level, with the switch on.
        {R"({"Debug":true})", false, false, false},
        {R"({"Debug":true,"Zelt_Unit_Tessel_Patch.Debug":true})", false, false, false},
        {R"({"Debug":true,"Zelt_Unit_Tessel_Patch.Debug":"9"})", false, false, false},
        {R"({"Debug":true,"Zelt_Unit_Tessel_Patch.Debug":0})", false, false, false},
        {R"({"Debug":true,"Zelt_Unit_Tessel_Patch.Debug":1})", true, false, false},
        {R"({"Debug":true,"Zelt_Unit_Tessel_Patch.Debug":2})", true, true, false},
        {R"({"Debug":true,"Zelt_Unit_Tessel_Patch.Debug":2.7})", true, true, false},
        {R"({"Debug":true,"Zelt_Unit_Tessel_Patch.Debug":9})", true, true, true},
        {R"({"Debug":true,"Zelt_Unit_Tessel_Patch.Debug":100})", true, true, true},
        {R"({"Debug":true,"Zelt_Unit_Tessel_Patch.Debug":-1})", true, true, true},
        {R"({"Debug":true,"Zelt_Unit_Tessel_Patch.Debug":-2})", false, false, false},
        // Another module's level does not open this one.
        {R"({"Debug":true,"Zelt_Unit_Base.Debug":9})", false, false, false},
    };
    for (const Case& c : cases) {
        const DebugPreferences preferences = snapshotOf(c.document);
        EXPECT_EQ(DebugLevelAdmits(preferences, kModule, 1), c.level1) << c.document;
        EXPECT_EQ(DebugLevelAdmits(preferences, kModule, 2), c.level2) << c.document;
        EXPECT_EQ(DebugLevelAdmits(preferences, kModule, 9), c.level9) << c.document;
    }
}

TEST_F(DebugGate, LevelsCompareAsSixtyFourBitIntegers) {
    // The module argument is the whole preference key, suffix included. The level stored here is
    // 2^31 - 1, and the next integer must be refused; cut to 32 bits it would turn into
    // -2147483648 and be admitted.
    const DebugPreferences preferences = snapshotOf(R"({"Debug":true,"M.Debug":2147483647})");
    EXPECT_TRUE(DebugLevelAdmits(preferences, "M.Debug", 2147483647));
    EXPECT_FALSE(DebugLevelAdmits(preferences, "M.Debug", 2147483648LL));
    EXPECT_TRUE(DebugLevelAdmits(preferences, "M.Debug", -5));
    // With -1 even 2^40 passes, so that setting is no ordinary upper bound.
    EXPECT_TRUE(DebugLevelAdmits(snapshotOf(R"({"Debug":true,"M.Debug":-1})"), "M.Debug", 1LL << 40));
}

TEST_F(DebugGate, AnAbsentDomainSilencesEverything) {
    const DebugPreferences preferences = DebugPreferences::fromValues(nullptr);
    for (const int64_t level : {1, 2, 9})
        EXPECT_FALSE(DebugLevelAdmits(preferences, kDebugModule_UnitBase, level));
    // Starts true to prove that the call itself clears it when there is nothing to find.
    bool found = true;
    EXPECT_FALSE(DebugPreferenceBoolean(preferences, kDebugPreference_BreakOnFirstInstantiation, &found));
    EXPECT_FALSE(found);
}

TEST_F(DebugGate, BooleanPreferencesIgnoreTheGlobalSwitch) {
    struct Case {
        const char* document;
        bool value, found;
    };
    const Case cases[] = {
        {R"({"Zelt_Unit_Base.BreakOnFirstInstantiation":true})", true, true},
        {R"({"Debug":false,"Zelt_Unit_Base.BreakOnFirstInstantiation":1})", true, true},
        {R"({"Debug":true,"Zelt_Unit_Base.BreakOnFirstInstantiation":0})", false, true},
        {R"({"Debug":true,"Zelt_Unit_Base.BreakOnFirstInstantiation":false})", false, true},
        {R"({"Debug":true,"Zelt_Unit_Base.BreakOnFirstInstantiation":"yes"})", false, false},
        {R"({"Debug":true})", false, false},
    };
    for (const Case& c : cases) {
        const DebugPreferences preferences = snapshotOf(c.document);
        // Starts as the opposite of the expected answer, so the check fails if the call does not
        // write it. The flag is what separates a stored false (0 gives false, found) from an
        // unusable value ("yes" gives false, not found).
        bool found = !c.found;
        EXPECT_EQ(DebugPreferenceBoolean(preferences, kDebugPreference_BreakOnFirstInstantiation, &found),
                  c.value)
            << c.document;
        EXPECT_EQ(found, c.found) << c.document;
        // The found pointer is optional, and leaving it out must not change the value.
        EXPECT_EQ(DebugPreferenceBoolean(preferences, kDebugPreference_BreakOnFirstInstantiation, nullptr),
                  c.value);
    }
}
