#pragma once
// The preference keys of the diagnostics: the global switch and one verbosity key per module.
// Every module logs under one of these, so the texts live here once.

namespace Zelt::Utility {

// Global switch: nothing level-gated prints unless it is on.
inline constexpr char kDebugPreference_GlobalSwitch[] = "Debug";
// Read without the global switch, on the first construction of a unit in the process.
inline constexpr char kDebugPreference_BreakOnFirstInstantiation[] =
    "Zelt_Unit_Base.BreakOnFirstInstantiation";

// Module levels (a number: 0 silences, N prints levels 1..N, -1 prints every level).
inline constexpr char kDebugModule_Default[] = "Zelt_DefaultModule.Debug";
inline constexpr char kDebugModule_UnitBase[] = "Zelt_Unit_Base.Debug";
inline constexpr char kDebugModule_OneToOneBase[] = "Zelt_Unit_OneToOneBase.Debug";
inline constexpr char kDebugModule_WatermarkInformer[] = "ProcessingBandwidthWatermarkInformer.Debug";
inline constexpr char kDebugModule_Thread[] = "ZeltThread.Debug";
inline constexpr char kDebugModule_NuvoUtilities[] = "NuvoUtilities.Debug";
inline constexpr char kDebugModule_TesselPatch[] = "Zelt_Unit_Tessel_Patch.Debug";

// Levels the effect unit uses beyond 1: per-sample traces and the per-frame input line.
inline constexpr int kDebugLevel_Normal = 1;
inline constexpr int kDebugLevel_SampleTrace = 2;
inline constexpr int kDebugLevel_FrameInput = 9;

} // namespace Zelt::Utility
