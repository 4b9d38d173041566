/*
 * Translates status numbers into text by a linear search of a compile-time table. unitStatusName
 * does the lookup and strips any namespace from the name, and describeUnitStatus builds on it,
 * falling back to the bare number when the lookup gives null. A new status needs just one more
 * line in the table to be named in messages.
 */
#include "Hosts/Common/UnitStatusNames.h"

#include "Platform/Media/MediaStatus.h"
#include "Unit/Units/Helpers/NuvoUtilities/NuvoUtilities.h"
#include "Unit/Units/TesselPatch/ZeltTesselPatch.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitStatus.h"
#include "Utility/Zelt_VoskThread.h"

#include <array>
#include <utility>

namespace Zelt::Hosts {

namespace {

// Takes value and text from the same token, so they cannot drift apart. A qualified argument keeps
// its qualifier in the text.
#define ZELT_STATUS(name) std::pair<int32_t, const char*>(name, #name)

using namespace Zelt::Platform;
using namespace Zelt::Unit;

// Searched from the top, so if two constants shared a value the earlier line would give the name.
// The array's size is deduced from the list.
constexpr std::array kStatusNames{
    ZELT_STATUS(kZeltStatus_Success),
    ZELT_STATUS(kZeltStatus_Failure),
    ZELT_STATUS(kZeltStatus_BadParameter),
    ZELT_STATUS(kZeltStatus_OutOfMemory),
    ZELT_STATUS(kZeltUnitErr_Unimplemented),
    ZELT_STATUS(kZeltUnitErr_NoSuchElement),
    ZELT_STATUS(kZeltUnitErr_ElementInUse),
    ZELT_STATUS(kZeltUnitErr_ConnectionRefused),
    ZELT_STATUS(kZeltUnitErr_SampleWithoutData),
    ZELT_STATUS(kZeltUnitErr_AlreadyConnected),
    ZELT_STATUS(kZeltUnitErr_DataNotContiguous),
    ZELT_STATUS(kZeltUnitErr_DataNotReady),
    ZELT_STATUS(kZeltUnitErr_InvalidPropertyValue),
    ZELT_STATUS(kZeltUnitErr_CannotDoWhenInitialized),
    ZELT_STATUS(kZeltUnitErr_InvalidScope),
    ZELT_STATUS(VoskThread::kZeltUnitErr_NotRunning),
    ZELT_STATUS(kZeltUnitErr_FormatNotSupported),
    ZELT_STATUS(kZeltUnitErr_NoConnection),
    ZELT_STATUS(kZeltUnitErr_InvalidElement),
    ZELT_STATUS(kZeltUnitErr_InvalidProperty),
    ZELT_STATUS(kZeltHostObjectErr_NoClassTable),
    ZELT_STATUS(kZeltHostObjectErr_NoSuchOperation),
    ZELT_STATUS(kMediaError_InvalidParameter),
    ZELT_STATUS(kMediaError_AllocationFailed),
    ZELT_STATUS(kMediaError_IndexOutOfRange),
    ZELT_STATUS(kMediaError_NoTimingInfo),
    ZELT_STATUS(kMediaError_NoSampleSizes),
    ZELT_STATUS(kMediaError_ArrayTooSmall),
    ZELT_STATUS(kMediaError_InconsistentArguments),
    ZELT_STATUS(kMediaError_NotContiguous),
};

#undef ZELT_STATUS

} // namespace

const char* unitStatusName(int32_t status) noexcept {
    for (const auto& [value, name] : kStatusNames) {
        if (value == status) {
            // The thread's name is written with its namespace in the table; users know it bare.
            const std::string_view text(name);
            // In "VoskThread::kZeltUnitErr_NotRunning" the last "::" is at 10, so the result
            // starts at 12. It points into the same string literal, so it is still null-terminated
            // and needs no freeing.
            const size_t colons = text.rfind("::");
            return colons == std::string_view::npos ? name : name + colons + 2;
        }
    }
    return nullptr;
}

std::string describeUnitStatus(int32_t status) {
    if (const char* name = unitStatusName(status))
        return std::string(name) + " (" + std::to_string(status) + ")";
    return "status " + std::to_string(status);
}

} // namespace Zelt::Hosts
