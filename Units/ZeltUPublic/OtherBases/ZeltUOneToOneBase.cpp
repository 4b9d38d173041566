/*
 * Renders a unit with one input and one output by pulling a sample, passing it to DoOneToOne and
 * turning the flags that come back into state for the next call. A pending request for more output
 * makes the next call skip the pull. The end of the stream is remembered until a reset or a new
 * initialisation.
 */
#include "Units/ZeltUPublic/OtherBases/ZeltUOneToOneBase.h"

#include "Platform/Media/SampleBuffer.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUStatusTranslation.h"
#include "Utility/Zelt_Debug.h"
#include "Utility/Zelt_DebugModules.h"

namespace Zelt::Unit {

using namespace Zelt::Platform;

ZeltUOneToOneBase::ZeltUOneToOneBase(HostObject* hostObject) : ZeltUBase(hostObject, 1, 1, 0) {}

ZeltUOneToOneBase::~ZeltUOneToOneBase() = default;

// Clears this class's flags; the base call clears the end-of-input mark that belongs with them.
int32_t ZeltUOneToOneBase::Initialize() {
    mMoreOutputPending = false;
    mInputEnded = false;
    return ZeltUBase::Initialize();
}

int32_t ZeltUOneToOneBase::GlobalReset() {
    mMoreOutputPending = false;
    mInputEnded = false;
    return ZeltUBase::GlobalReset();
}

int32_t ZeltUOneToOneBase::DoOneToOne(SampleBuffer*, uint32_t, uint32_t&, Ref<SampleBuffer>&) {
    return 0;
}

bool ZeltUOneToOneBase::IsInputConnected(uint32_t inputElement) noexcept {
    // Any failure of the look-up (a missing element, a lock, memory) means no source.
    bool connected = false;
    const int32_t status = TranslateExceptions([&] {
        connected = GetInputElement(inputElement)->GetConnectionKind() != kConnectionKind_None;
        return 0;
    });
    return status == 0 && connected;
}

int32_t ZeltUOneToOneBase::RenderBus(uint32_t outputElement, uint32_t renderFlags, uint32_t* actionFlags,
                                     Ref<SampleBuffer>& outSample) {
    Ref<SampleBuffer> input;
    Ref<SampleBuffer> produced;
    *actionFlags = 0;
    outSample = nullptr;

    ZeltUInputElement* source = GetInputElement(0);
    if (!IsInputConnected(0)) return kZeltUnitErr_NoConnection;
    // Pending output outranks the end mark, so outputs still owed are drained before the end is
    // answered without calling the hook.
    if (mEndOfInput && !mMoreOutputPending) {
        *actionFlags = kZeltRenderFlag_EndOfData;
        return 0;
    }
    (void)GetOutputElement(outputElement);

    if (mMoreOutputPending) {
        // Cleared before the hook runs, so a subclass with three outputs for one input must ask
        // again after the first and the second.
        mMoreOutputPending = false;
    } else if (mInputScratchCount > 0) {
        // A failed pull is not reported: DoOneToOne then runs without an input sample.
        if (source->PullInput(0, renderFlags, &mInputPullFlags[0], input) == 0 &&
            (mInputPullFlags[0] & kZeltRenderFlag_EndOfData))
            mInputEnded = true;
    }

    // The end is announced only when no sample came. A last sample that arrives together with the
    // end flag is processed first, and the next call without one passes the end on.
    uint32_t flags = (!input && mInputEnded) ? kZeltRenderFlag_EndOfData : 0;
    const int32_t status = DoOneToOne(input.get(), renderFlags, flags, produced);
    if (status == 0) {
        outSample = std::move(produced);
        if (flags & kZeltRenderFlag_MoreOutput) {
            // A request for more output cancels an end reported in the same call; the hook must
            // report the end again with its last output.
            mMoreOutputPending = true;
            flags &= ~kZeltRenderFlag_EndOfData;
        } else if (flags & kZeltRenderFlag_EndOfData) {
            mEndOfInput = true;
        }
        const uint32_t pullFlags = mInputScratchCount > 0 ? mInputPullFlags[0] : 0;
        *actionFlags = flags | (pullFlags & kZeltRenderFlag_MoreOutput);
    }
    if (input) {
        ZELT_LOG(Utility::kDebugModule_OneToOneBase, 1, "RenderBus", "releasing %p (%d)",
                 static_cast<void*>(input.get()), input->retainCount());
        input = nullptr;
    }
    return status;
}

} // namespace Zelt::Unit
