#pragma once
// Property identifiers, scopes, media types and render flags of the unit framework, and the wire
// records that travel as property values. The records are read from and written to host memory,
// so their layouts are fixed and checked below.

#include "Platform/Host/ClassTables.h"
#include "Platform/Media/FourCC.h"

#include <cstddef>
#include <cstdint>

namespace Zelt::Platform {
class String;
} // namespace Zelt::Platform

namespace Zelt::Unit {

inline constexpr uint32_t kZeltUnitScope_Global = 0;
inline constexpr uint32_t kZeltUnitScope_Input = 1;
inline constexpr uint32_t kZeltUnitScope_Output = 2;
inline constexpr uint32_t kZeltUnitScope_Auxiliary = 3;
inline constexpr uint32_t kZeltUnitScopeCount = 4;

inline constexpr uint32_t kZeltMediaType_Flexible = Platform::fourcc("flex");
static_assert(kZeltMediaType_Flexible == 0x666C6578);

// Output element number that asks for a render without handing anything out.
inline constexpr uint32_t kZeltUnitNoOutputElement = 0xFFFFFFFFu;

inline constexpr uint32_t kZeltUnitProperty_ClassInfo = 0;
inline constexpr uint32_t kZeltUnitProperty_Connection = 1;
inline constexpr uint32_t kZeltUnitProperty_DirectRenderEntry = 5;
inline constexpr uint32_t kZeltUnitProperty_CPULoad = 6;
inline constexpr uint32_t kZeltUnitProperty_MediaType = 10;
inline constexpr uint32_t kZeltUnitProperty_BusCount = 11;
inline constexpr uint32_t kZeltUnitProperty_ReportedFloat = 12;
inline constexpr uint32_t kZeltUnitProperty_RecordList = 18;
inline constexpr uint32_t kZeltUnitProperty_OptionalFloat = 20;
inline constexpr uint32_t kZeltUnitProperty_LastRenderError = 22;
inline constexpr uint32_t kZeltUnitProperty_InputCallback = 23;
inline constexpr uint32_t kZeltUnitProperty_ProvidedValue = 24;
inline constexpr uint32_t kZeltUnitProperty_RenderQuality = 26;
inline constexpr uint32_t kZeltUnitProperty_StateName = 28;
inline constexpr uint32_t kZeltUnitProperty_ElementName = 30;
inline constexpr uint32_t kZeltUnitProperty_StateNameCopy = 36;
inline constexpr uint32_t kZeltUnitProperty_MonitorClient = 40;
inline constexpr uint32_t kZeltUnitProperty_StateDictionary = 50;
inline constexpr uint32_t kZeltUnitProperty_FormatDescription = 101;
inline constexpr uint32_t kZeltUnitProperty_SetupArray = 304;
inline constexpr uint32_t kZeltUnitProperty_SetupFlag = 306;
inline constexpr uint32_t kZeltUnitProperty_InputValue = 502;
inline constexpr uint32_t kZeltUnitProperty_ReportedValue = 515;
inline constexpr uint32_t kZeltUnitProperty_SetupValue = 516;

// Size of one record of kZeltUnitProperty_RecordList.
inline constexpr uint32_t kZeltUnitRecordSize = 20;

// Action flags of a render call, of an input pull and of DoOneToOne.
inline constexpr uint32_t kZeltRenderFlag_MoreOutput = 1;
inline constexpr uint32_t kZeltRenderFlag_EndOfData = 2;

// Bits DoRender adds to the render flags it hands to render notifications.
inline constexpr uint32_t kZeltRenderNotify_PreRender = 1;
inline constexpr uint32_t kZeltRenderNotify_PostRender = 2;

// Value of kZeltUnitProperty_Connection: the upstream unit and which of its outputs feeds which
// of our inputs. A null upstream disconnects the input.
struct Connection {
    Platform::HostObject* upstream;
    uint32_t upstreamOutput;
    uint32_t destinationInput;
};
static_assert(sizeof(Connection) == 16);
static_assert(offsetof(Connection, upstream) == 0);
static_assert(offsetof(Connection, upstreamOutput) == 8);
static_assert(offsetof(Connection, destinationInput) == 12);

// Value of kZeltUnitProperty_InputCallback: a procedure the input pulls its samples from (null
// removes it) and the reference constant handed back to it.
struct InputCallback {
    Platform::RenderProc procedure;
    void* refCon;
};
static_assert(sizeof(InputCallback) == 16);
static_assert(offsetof(InputCallback, procedure) == 0);
static_assert(offsetof(InputCallback, refCon) == 8);

#pragma pack(push, 4)
// Value of kZeltUnitProperty_StateName and kZeltUnitProperty_StateNameCopy. A negative number
// names the state by its name alone; 0 or more selects a numbered state.
struct StateRecord {
    int32_t number;
    Platform::String* name;
};
#pragma pack(pop)
static_assert(sizeof(StateRecord) == 12);
static_assert(offsetof(StateRecord, number) == 0);
static_assert(offsetof(StateRecord, name) == 4);

} // namespace Zelt::Unit
