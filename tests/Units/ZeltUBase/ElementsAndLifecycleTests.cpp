/*
 * Builds probe units without a host object and checks how the unit base fills its scopes, guards
 * bus count changes and moves between uninitialised, initialised and cleaned up. Construction
 * alone leaves the input, output and auxiliary scopes empty, so tests that look up elements by
 * index call PostConstruct first. The table-driven tests make a new unit per row, which keeps rows
 * independent of their order. Expectations pair a returned or thrown status with its side effects,
 * read from the probe's counters and opened-up fields.
 */
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Units/ZeltUBase/ProbeUnit.h"
#include "tests/Units/ZeltUBase/UnitTestKit.h"

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using Zelt::Test::ProbeUnit;

class UnitElements : public Zelt::Test::BalancedTest {};

TEST_F(UnitElements, ScopesAreEmptyUntilPostConstructThenSizedByTheConstructorCounts) {
    ProbeUnit unit(nullptr, 2, 3, 0);
    // The global scope is the exception: its single element is there before PostConstruct.
    EXPECT_EQ(unit.GetScope(kZeltUnitScope_Global).GetNumberOfElements(), 1u);
    for (uint32_t scope : {kZeltUnitScope_Input, kZeltUnitScope_Output, kZeltUnitScope_Auxiliary})
        EXPECT_EQ(unit.GetScope(scope).GetNumberOfElements(), 0u) << "scope " << scope;

    unit.PostConstruct();
    EXPECT_EQ(unit.GetScope(kZeltUnitScope_Input).GetNumberOfElements(), 2u);
    EXPECT_EQ(unit.GetScope(kZeltUnitScope_Output).GetNumberOfElements(), 3u);
    EXPECT_EQ(unit.GetScope(kZeltUnitScope_Auxiliary).GetNumberOfElements(), 0u);
    EXPECT_EQ(unit.mInputScratchCount, 2u);
    EXPECT_EQ(unit.mOutputScratchCount, 3u);
    // One notification covers the whole of PostConstruct, not one per scope filled.
    EXPECT_EQ(unit.elementsChangedCalls, 1);

    // Elements carry their index and the starting state.
    for (uint32_t i = 0; i < 3; ++i) {
        ZeltUIOElement* output = unit.GetOutputElement(i);
        EXPECT_EQ(output->GetIndex(), i);
        EXPECT_EQ(output->GetCurrentMediaType(), kZeltMediaType_Flexible);
        EXPECT_EQ(output->GetDefaultMediaType(), kZeltMediaType_Flexible);
        EXPECT_EQ(output->GetName(), nullptr);
        EXPECT_FALSE(output->IsConnected());
    }
    EXPECT_EQ(unit.GetInputElement(1)->GetConnectionKind(), kConnectionKind_None);
    // Failed lookups throw an int32_t status instead of returning null: 4 is no scope, 2 is one
    // past the two inputs, and the one global element cannot be fetched as an IO element.
    EXPECT_THROW(unit.GetScope(4), int32_t);
    EXPECT_THROW(unit.GetInputElement(2), int32_t);
    EXPECT_THROW(unit.GetScope(kZeltUnitScope_Global).GetIOElement(0), int32_t);

    // CreateElements runs once.
    unit.CreateElements();
    // Still 2, where a second pass that appended would give 4.
    EXPECT_EQ(unit.GetScope(kZeltUnitScope_Input).GetNumberOfElements(), 2u);
}

TEST_F(UnitElements, CreateElementRefusesAnUnknownScope) {
    ProbeUnit unit(nullptr);
    // Caught by hand, because EXPECT_THROW checks the type of the exception but not the status it
    // carries.
    try {
        (void)unit.CreateElement(4, 0);
        FAIL() << "no exception";
    } catch (int32_t status) {
        EXPECT_EQ(status, kZeltUnitErr_InvalidScope);
    }
    EXPECT_NE(dynamic_cast<ZeltUInputElement*>(unit.CreateElement(kZeltUnitScope_Input, 0).get()), nullptr);
    EXPECT_NE(dynamic_cast<ZeltUOutputElement*>(unit.CreateElement(kZeltUnitScope_Output, 0).get()), nullptr);
    EXPECT_EQ(dynamic_cast<ZeltUIOElement*>(unit.CreateElement(kZeltUnitScope_Auxiliary, 0).get()), nullptr);
}

TEST_F(UnitElements, SetBusCountFollowsTheScopeRules) {
    struct Case {
        const char* what;
        uint32_t scope;
        uint32_t count;
        int32_t status;
        uint32_t countAfter;
    };
    // countAfter is the size of the row's own scope after the call, so a refused row repeats the
    // size it began with.
    const Case cases[] = {
        {"global stays at one", kZeltUnitScope_Global, 1, 0, 1},
        {"global cannot grow", kZeltUnitScope_Global, 2, kZeltUnitErr_InvalidScope, 1},
        {"inputs grow", kZeltUnitScope_Input, 4, 0, 4},
        {"inputs shrink to zero", kZeltUnitScope_Input, 0, 0, 0},
        {"auxiliary takes any count", kZeltUnitScope_Auxiliary, 5, 0, 5},
        {"auxiliary takes zero", kZeltUnitScope_Auxiliary, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ProbeUnit unit(nullptr, 2, 2, 1);
        unit.PostConstruct();
        // PostConstruct has already notified once, so only the difference from here on counts.
        const int before = unit.elementsChangedCalls;
        EXPECT_EQ(unit.SetBusCount(c.scope, c.count), c.status) << c.what;
        EXPECT_EQ(unit.GetScope(c.scope).GetNumberOfElements(), c.countAfter) << c.what;
        // Success notifies once even if the size stays the same, as in the first row, where global
        // goes from 1 to 1. A refusal notifies nobody.
        EXPECT_EQ(unit.elementsChangedCalls, before + (c.status == 0 ? 1 : 0)) << c.what;
        // Has to hold in rows that change another scope, or nothing, as well.
        EXPECT_EQ(unit.mInputScratchCount, unit.GetScope(kZeltUnitScope_Input).GetNumberOfElements())
            << c.what;
    }
    ProbeUnit unit(nullptr);
    unit.PostConstruct();
    // An unknown scope throws, whereas the refusals in the table come back as return values, so a
    // caller has to handle both.
    EXPECT_THROW(unit.SetBusCount(5, 1), int32_t);
}

TEST_F(UnitElements, ShrinkingBelowAConnectedOutputIsRefused) {
    ProbeUnit unit(nullptr, 1, 2, 0);
    unit.PostConstruct();
    // Output 1 is the last of two, so shrinking to one would drop a connected element.
    ASSERT_EQ(unit.SetOutputConnected(1, true), 0);
    EXPECT_EQ(unit.mOutputConnected[1], 1);
    EXPECT_EQ(unit.SetBusCount(kZeltUnitScope_Output, 1), kZeltUnitErr_ElementInUse);
    EXPECT_EQ(unit.GetScope(kZeltUnitScope_Output).GetNumberOfElements(), 2u);

    EXPECT_EQ(unit.SetOutputConnected(1, true), kZeltUnitErr_AlreadyConnected);
    // Moves the type away from its default, so that the reset done by disconnecting becomes
    // visible.
    unit.GetOutputElement(1)->SetCurrentMediaType(fourcc("vide"));
    ASSERT_EQ(unit.SetOutputConnected(1, false), 0);
    EXPECT_EQ(unit.mOutputConnected[1], 0);
    EXPECT_EQ(unit.GetOutputElement(1)->GetCurrentMediaType(), kZeltMediaType_Flexible);

    // Output 0 survives a shrink to one, so its connection does not block the change, and its
    // connected flag has to be carried over.
    ASSERT_EQ(unit.SetOutputConnected(0, true), 0);
    EXPECT_EQ(unit.SetBusCount(kZeltUnitScope_Output, 1), 0);
    EXPECT_EQ(unit.mOutputScratchCount, 1u);
    EXPECT_EQ(unit.mOutputConnected[0], 1);
    EXPECT_THROW(unit.SetOutputConnected(3, true), int32_t);
}

TEST_F(UnitElements, MediaTypesAreReadAndWrittenPerElement) {
    ProbeUnit unit(nullptr);
    unit.PostConstruct();
    EXPECT_EQ(unit.SetElementMediaType(kZeltUnitScope_Input, 0, fourcc("vide")), 0);
    uint32_t code = 0;
    EXPECT_EQ(unit.GetElementMediaType(kZeltUnitScope_Input, 0, &code), 0);
    EXPECT_EQ(code, fourcc("vide"));
    // With a single input, index 1 yields a status, while the unknown scope 6 below throws.
    EXPECT_EQ(unit.SetElementMediaType(kZeltUnitScope_Input, 1, fourcc("vide")), kZeltUnitErr_NoSuchElement);
    EXPECT_THROW(unit.SetElementMediaType(6, 0, fourcc("vide")), int32_t);
}

class UnitLifecycle : public Zelt::Test::BalancedTest {};

TEST_F(UnitLifecycle, InitializeRunsOnceAndAFailureLeavesTheUnitUninitialised) {
    ProbeUnit unit(nullptr);
    unit.PostConstruct();
    unit.initializeStatus = -3;
    EXPECT_EQ(unit.DoInitialize(), -3);
    EXPECT_FALSE(unit.IsInitialized());
    unit.initializeStatus = 0;
    EXPECT_EQ(unit.DoInitialize(), 0);
    EXPECT_EQ(unit.DoInitialize(), 0);
    // Three DoInitialize calls reach the hook twice: the failed one and the first good one. The
    // third finds the unit initialised and returns 0 at once.
    EXPECT_EQ(unit.initializeCalls, 2);
    EXPECT_TRUE(unit.IsInitialized());

    // Cleans up because the unit is still initialised. The DoCleanup after it finds nothing to
    // undo and leaves the hook alone.
    unit.PreDestruct();
    EXPECT_EQ(unit.cleanupCalls, 1);
    EXPECT_FALSE(unit.IsInitialized());
    unit.DoCleanup();
    EXPECT_EQ(unit.cleanupCalls, 1);
}

TEST_F(UnitLifecycle, ResetClearsRenderStateByScope) {
    struct Case {
        uint32_t scope;
        uint32_t element;
        int32_t status;
        bool cleared;
    };
    // Output 3 is one past the three outputs and is reported. Scope 7 returns 0 as well, yet
    // clears nothing, so a zero status does not prove that a reset took place.
    const Case cases[] = {
        {kZeltUnitScope_Global, 0, 0, true},
        {kZeltUnitScope_Input, 0, 0, true},
        {kZeltUnitScope_Output, 2, 0, true},
        {kZeltUnitScope_Output, 3, kZeltStatus_BadParameter, false},
        {7, 0, 0, false},
    };
    auto format = Zelt::Test::MakeVideoFormat();
    for (const Case& c : cases) {
        ProbeUnit unit(nullptr, 1, 3, 0);
        unit.PostConstruct();
        unit.globalResetStatus = -9; // ignored by Reset
        // Seeds three kinds of render state. A reset of any one valid scope clears all of them, so
        // an input reset also wipes the flags of output 2.
        unit.mEndOfInput = true;
        unit.mHeldInputs[0] = Zelt::Test::MakeSample(format.get());
        unit.mOutputByteFlags[2] = 1;
        EXPECT_EQ(unit.Reset(c.scope, c.element), c.status) << c.scope << "/" << c.element;
        EXPECT_EQ(unit.mEndOfInput, !c.cleared);
        EXPECT_EQ(unit.mHeldInputs[0] == nullptr, c.cleared);
        EXPECT_EQ(unit.mOutputByteFlags[2] == 0, c.cleared);
    }
}

TEST_F(UnitLifecycle, FirstMonitorTimeLiesWithinOneIntervalAfterConstruction) {
    // Declared before the units, because they work out their first monitor time while being
    // constructed.
    Zelt::Test::FakeClock clock;
    // One sample says little about a range, so twenty units are tried. Both bounds are inclusive.
    for (int i = 0; i < 20; ++i) {
        ProbeUnit unit(nullptr);
        EXPECT_GE(unit.mNextMonitorTime, clock.now());
        EXPECT_LE(unit.mNextMonitorTime, clock.now() + unit.mMonitorInterval);
    }
}
