// Construction, destruction and the lifecycle of the unit base; its scopes, elements and the per-element
// scratch arrays.

#include "Units/ZeltUPublic/ZeltUBase/ZeltUBase.h"

#include "Platform/Host/HostClock.h"
#include "Platform/Media/SampleBuffer.h"
#include "Utility/Zelt_Debug.h"
#include "Utility/Zelt_DebugModules.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <unordered_set>
#include <vector>

namespace Zelt::Unit {

using namespace Zelt::Platform;

namespace {

// Shared by the whole process; null selects the host clock.
std::atomic<ZeltUBase::UptimeSource> gUptimeSource{nullptr};

// Only the first unit constructed in the process reads the break preference.
std::atomic_flag gFirstInstantiation = ATOMIC_FLAG_INIT;

// The atomic test lets exactly one caller through, even when units are constructed on several
// threads at once.
void BreakOnFirstInstantiation() {
    if (gFirstInstantiation.test_and_set()) return;
    if (Utility::GetDebugPreferenceBoolean(Utility::kDebugPreference_BreakOnFirstInstantiation))
        std::raise(SIGTRAP);
}

// new[] that reports failure by a null result, so that a scratch array that cannot be made is simply absent.
template <class T>
std::unique_ptr<T[]> TryAllocate(uint32_t count) noexcept {
    // The empty parentheses value-initialise the elements, so numbers start at 0 and references at
    // null.
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

} // namespace

void ZeltUBase::SetUptimeSourceForTesting(UptimeSource source) noexcept {
    gUptimeSource.store(source);
}

uint64_t ZeltUBase::Uptime() noexcept {
    // Loaded once, so the pointer that is tested is also the one that is called.
    const UptimeSource source = gUptimeSource.load();
    return source ? source() : HostClock::uptimeNanoseconds();
}

// Sets up the global scope alone, with its single element. The input, output and auxiliary scopes
// only have their counts stored here and are filled by CreateElements, which PostConstruct calls
// once the whole object exists.
ZeltUBase::ZeltUBase(HostObject* hostObject, uint32_t numInputs, uint32_t numOutputs, uint32_t numAuxiliary)
    : ZeltUnitContainerBase(hostObject), mNumInputs(numInputs), mNumOutputs(numOutputs),
      mNumAuxiliary(numAuxiliary), mRenderNotifications(std::make_shared<const NotificationList>()) {
    BreakOnFirstInstantiation();
    // Spread the first transmission of different units over the first interval.
    const double fraction = static_cast<double>(std::rand()) / 2147483647.0;
    // A draw of 1073741823 gives a fraction of about 0.5, so the first transmission falls half an
    // interval from now.
    mNextMonitorTime = Uptime() + static_cast<uint64_t>(fraction * static_cast<double>(mMonitorInterval));
    mScopes[kZeltUnitScope_Global].Initialize(this, kZeltUnitScope_Global);
    mScopes[kZeltUnitScope_Global].SetNumberOfElements(1);
    mStateName = String::create("Untitled");
}

// Does not call DoCleanup; that is PreDestruct's task and must happen before the delete. The
// scratch arrays, with any input samples they hold, go before the elements they were sized for.
ZeltUBase::~ZeltUBase() {
    mStateName = nullptr;
    if (mMonitorClient) {
        // The reference is detached from the member and passed to the release call, so that it is
        // not given up a second time.
        RemoteMonitorClient* client = mMonitorClient.detach();
        RemoteMonitorClientRelease(&client);
    }
    mMonitorQueue = nullptr;
    FreeOutputScratch();
    FreeInputScratch();
    if (mSetupArray) {
        mSetupArray->removeAll();
        mSetupArray = nullptr;
    }
    mPropertyListeners.clear();
    mRenderNotifications.reset();
    // Testing and decrementing in one step lets the unsigned index reach 0 and still end the loop;
    // the global scope is emptied last.
    for (uint32_t scope = kZeltUnitScopeCount; scope-- > 0;)
        mScopes[scope].SetNumberOfElements(0);
}

int32_t ZeltUBase::PostConstruct() {
    CreateElements();
    ElementsChanged();
    return 0;
}

// Finalize calls this just before it deletes the unit. For a unit that was never initialised, or
// was already cleaned up, it does nothing.
void ZeltUBase::PreDestruct() {
    DoCleanup();
}

// Runs its body once, though both PostConstruct and DoInitialize call it. The guard also protects
// bus counts changed later by SetBusCount from being put back to the constructor's numbers.
void ZeltUBase::CreateElements() {
    if (mElementsCreated) return;
    const uint32_t counts[] = {mNumInputs, mNumOutputs, mNumAuxiliary};
    for (uint32_t scope = kZeltUnitScope_Input; scope <= kZeltUnitScope_Auxiliary; ++scope) {
        mScopes[scope].Initialize(this, scope);
        // The index works only while the input, output and auxiliary scopes are numbered 1, 2 and
        // 3 in that order.
        mScopes[scope].SetNumberOfElements(counts[scope - 1]);
    }
    RebuildOutputScratch();
    RebuildInputScratch();
    mElementsCreated = true;
}

// The flag is set only after Initialize succeeds, so a failed attempt can be repeated, while a
// second call after success returns 0 without further work.
int32_t ZeltUBase::DoInitialize() {
    if (mUnitInitialized) return 0;
    if (const int32_t status = Initialize()) return status;
    mUnitInitialized = true;
    CreateElements();
    return 0;
}

// The flag stays set while Cleanup runs and is cleared after it; if Cleanup throws, the unit still
// counts as initialised.
void ZeltUBase::DoCleanup() {
    if (!mUnitInitialized) return;
    Cleanup();
    mUnitInitialized = false;
}

// The count is 0 whenever the arrays are absent, so the loop never indexes a null array.
void ZeltUBase::ReleaseHeldInputs() noexcept {
    for (uint32_t i = 0; i < mInputScratchCount; ++i)
        mHeldInputs[i] = nullptr;
}

// Returns the unit to the state before its first render: no held samples, no end mark, no output
// flags. Sizes and connections stay as they are.
void ZeltUBase::ClearRenderState() noexcept {
    ReleaseHeldInputs();
    mEndOfInput = false;
    for (uint32_t i = 0; i < mOutputScratchCount; ++i)
        mOutputByteFlags[i] = 0;
}

void ZeltUBase::ElementsChanged() {}
uint32_t ZeltUBase::GetReportedValue() {
    return 0;
}
void ZeltUBase::SetSetupValue(uint32_t value) {
    mSetupValue = value;
}

int32_t ZeltUBase::Initialize() {
    mEndOfInput = false;
    return 0;
}

void ZeltUBase::Cleanup() {
    ClearRenderState();
}

// How much is cleared depends on the scope. Input ignores the element and clears the whole render
// state; output drops the held inputs and the end mark but clears the flag of the named output
// only. Other scopes have nothing to reset and succeed.
int32_t ZeltUBase::Reset(uint32_t scope, uint32_t element) {
    switch (scope) {
    case kZeltUnitScope_Global:
        (void)GlobalReset();
        return 0;
    case kZeltUnitScope_Input:
        ClearRenderState();
        return 0;
    case kZeltUnitScope_Output:
        // Checked against the scratch count and not the element count, because the array is what
        // gets indexed; when it could not be allocated, each output index is refused.
        if (element >= mOutputScratchCount) return kZeltStatus_BadParameter;
        ReleaseHeldInputs();
        mEndOfInput = false;
        mOutputByteFlags[element] = 0;
        return 0;
    default:
        return 0;
    }
}

int32_t ZeltUBase::Start() {
    return 0;
}
int32_t ZeltUBase::Stop() {
    return 0;
}

int32_t ZeltUBase::GlobalReset() {
    ClearRenderState();
    return 0;
}

int32_t ZeltUBase::AddToStateDictionary(MutableDictionary*) {
    return 0;
}

int32_t ZeltUBase::RenderBus(uint32_t, uint32_t, uint32_t*, Ref<SampleBuffer>&) {
    return 0;
}

// Throws the plain status number, which the translation around the host calls turns into a return
// value.
ZeltUScope& ZeltUBase::GetScope(uint32_t scope) {
    if (scope >= kZeltUnitScopeCount) throw kZeltUnitErr_InvalidScope;
    return mScopes[scope];
}

const ZeltUScope& ZeltUBase::GetScope(uint32_t scope) const {
    if (scope >= kZeltUnitScopeCount) throw kZeltUnitErr_InvalidScope;
    return mScopes[scope];
}

ZeltUInputElement* ZeltUBase::GetInputElement(uint32_t index) {
    // The cast gives null for an element that is not an input, so a wrong kind is refused just
    // like a missing one.
    auto* input = dynamic_cast<ZeltUInputElement*>(GetScope(kZeltUnitScope_Input).GetElement(index));
    if (!input) throw kZeltUnitErr_InvalidElement;
    return input;
}

// Chooses the element class by scope; only inputs and outputs get a class with connection state.
// The caller owns the result.
std::unique_ptr<ZeltUElement> ZeltUBase::CreateElement(uint32_t scope, uint32_t index) {
    switch (scope) {
    case kZeltUnitScope_Global:
    case kZeltUnitScope_Auxiliary:
        return std::make_unique<ZeltUElement>(this, index);
    case kZeltUnitScope_Input:
        return std::make_unique<ZeltUInputElement>(this, index);
    case kZeltUnitScope_Output:
        return std::make_unique<ZeltUOutputElement>(this, index);
    default:
        Utility::DebugPrint(stderr, Utility::kDebugModule_Default, 1, "kZeltUnitErr_InvalidScope\n");
        throw kZeltUnitErr_InvalidScope;
    }
}

bool ZeltUBase::BusCountWritable(uint32_t) {
    return false;
}

// Every element that would disappear is checked before anything changes, so a refusal leaves the
// scope intact. Going from 4 to 2 looks at elements 2 and 3.
int32_t ZeltUBase::SetBusCount(uint32_t scope, uint32_t count) {
    if (scope == kZeltUnitScope_Global && count != 1) return kZeltUnitErr_InvalidScope;
    ZeltUScope& target = GetScope(scope);
    if (scope == kZeltUnitScope_Input || scope == kZeltUnitScope_Output) {
        for (uint32_t i = count; i < target.GetNumberOfElements(); ++i)
            if (target.GetIOElement(i)->IsConnected()) return kZeltUnitErr_ElementInUse;
    }
    target.SetNumberOfElements(count);
    // The scratch arrays must follow the new count before the next render indexes them, and
    // ElementsChanged runs when they already fit.
    RebuildOutputScratch();
    RebuildInputScratch();
    ElementsChanged();
    return 0;
}

// An unknown element comes back as a status, an unknown scope as an exception from GetScope.
int32_t ZeltUBase::GetElementMediaType(uint32_t scope, uint32_t element, uint32_t* outCode) {
    ZeltUElement* target = GetScope(scope).SafeGetElement(element);
    if (!target) return kZeltUnitErr_NoSuchElement;
    *outCode = target->GetCurrentMediaType();
    return 0;
}

int32_t ZeltUBase::SetElementMediaType(uint32_t scope, uint32_t element, uint32_t code) {
    ZeltUElement* target = GetScope(scope).SafeGetElement(element);
    if (!target) return kZeltUnitErr_NoSuchElement;
    target->SetCurrentMediaType(code);
    return 0;
}

bool ZeltUBase::CanConnectInput(HostObject*, uint32_t, uint32_t, uint32_t) {
    return true;
}
void ZeltUBase::InputConnected(HostObject*, uint32_t, uint32_t) {}

// Listeners hear of the change only after the input has accepted the connection.
int32_t ZeltUBase::SetConnection(const Connection& connection) {
    ZeltUInputElement* input = GetInputElement(connection.destinationInput);
    if (const int32_t status = input->SetConnection(connection)) return status;
    PropertyChanged(kZeltUnitProperty_Connection, kZeltUnitScope_Input, connection.destinationInput);
    return 0;
}

// Walks upstream from this unit, through every input fed by another unit, with an explicit stack
// instead of recursion. A unit counts as pulling from itself, so asking about this unit gives true
// at once.
bool ZeltUBase::PullsFrom(const ZeltUBase* unit) const {
    // Each unit is visited once, so a cycle closed through a unit outside the framework (which
    // cannot be followed) still ends the walk.
    std::vector<const ZeltUBase*> pending{this};
    std::unordered_set<const ZeltUBase*> visited;
    while (!pending.empty()) {
        const ZeltUBase* current = pending.back();
        pending.pop_back();
        if (current == unit) return true;
        // A unit reached by two paths is expanded only the first time.
        if (!visited.insert(current).second) continue;
        const ZeltUScope& inputs = current->GetScope(kZeltUnitScope_Input);
        for (uint32_t i = 0; i < inputs.GetNumberOfElements(); ++i) {
            const auto* input = dynamic_cast<const ZeltUInputElement*>(inputs.SafeGetElement(i));
            if (!input || input->GetConnectionKind() != kConnectionKind_Upstream) continue;
            // The render function identifies the upstream as a unit of this framework. Without
            // that match the cast below would treat a foreign pointer as a ZeltUBase.
            if (input->GetUpstreamDirectRender() == &ZeltUBase::DirectRender && input->GetUpstreamUnit())
                pending.push_back(static_cast<const ZeltUBase*>(input->GetUpstreamUnit()));
        }
    }
    return false;
}

// Connecting a connected output is refused, while disconnecting may be repeated. Disconnecting
// also puts the media type back to its default, so the next connection does not inherit the old
// one.
int32_t ZeltUBase::SetOutputConnected(uint32_t outputElement, bool inUse) {
    ZeltUIOElement* output = GetOutputElement(outputElement);
    if (inUse) {
        if (output->IsConnected()) return kZeltUnitErr_AlreadyConnected;
        output->SetConnected(true);
    } else {
        output->SetConnected(false);
        output->SetCurrentMediaType(output->GetDefaultMediaType());
    }
    // Refreshes the copied connection flags. The counts are unchanged here, so existing arrays are
    // reused, but held inputs and pull flags are cleared too.
    RebuildOutputScratch();
    RebuildInputScratch();
    return 0;
}

// Listeners are told under the property the caller passes in, so several callback properties can
// share this method.
int32_t ZeltUBase::SetInputCallback(uint32_t property, uint32_t inputElement, RenderProc procedure,
                                    void* refCon) {
    ZeltUInputElement* input = GetInputElement(inputElement);
    input->SetCallback(procedure, refCon);
    PropertyChanged(property, kZeltUnitScope_Input, inputElement);
    return 0;
}

int32_t ZeltUBase::GetProvidedValue(uint64_t*) {
    return kZeltUnitErr_InvalidProperty;
}
int32_t ZeltUBase::SelectState(const StateRecord&) {
    return kZeltUnitErr_InvalidProperty;
}
uint32_t ZeltUBase::GetRecordCount() {
    return 0;
}
void ZeltUBase::FillRecords(void*) {}
double ZeltUBase::GetReportedFloat() {
    return 0.0;
}
double ZeltUBase::GetOptionalFloat() {
    return 0.0;
}
bool ZeltUBase::SupportsOptionalFloat() {
    return false;
}

// Samples are released while the count still matches the array; the count drops to 0 last, which
// marks the arrays as absent.
void ZeltUBase::FreeInputScratch() noexcept {
    ReleaseHeldInputs();
    mHeldInputs.reset();
    mInputByteFlags.reset();
    mInputWords.reset();
    mInputPullFlags.reset();
    mInputScratchCount = 0;
}

void ZeltUBase::FreeOutputScratch() noexcept {
    mOutputConnected.reset();
    mOutputByteFlags.reset();
    mOutputScratchCount = 0;
}

// Reallocates only when the number of inputs has changed, and resets every entry either way, so a
// rebuild also discards held samples.
void ZeltUBase::RebuildInputScratch() {
    const uint32_t count = mScopes[kZeltUnitScope_Input].GetNumberOfElements();
    if (count != mInputScratchCount) {
        FreeInputScratch();
        if (count == 0) return;
        auto held = TryAllocate<Ref<SampleBuffer>>(count);
        auto byteFlags = TryAllocate<uint8_t>(count);
        auto words = TryAllocate<uint32_t>(count);
        auto pullFlags = TryAllocate<uint32_t>(count);
        // The arrays are made in locals and stored together. If one is missing the others are
        // freed, the count stays 0, and the next rebuild tries again.
        if (!held || !byteFlags || !words || !pullFlags) return;
        mHeldInputs = std::move(held);
        mInputByteFlags = std::move(byteFlags);
        mInputWords = std::move(words);
        mInputPullFlags = std::move(pullFlags);
        mInputScratchCount = count;
    }
    for (uint32_t i = 0; i < mInputScratchCount; ++i) {
        mHeldInputs[i] = nullptr;
        // These flags start at 1, unlike the output ones, so the zeros from the allocation are not
        // enough.
        mInputByteFlags[i] = 1;
        mInputWords[i] = 0;
        mInputPullFlags[i] = 0;
    }
}

// Follows the same all-or-nothing scheme as the input side, with a count of 0 meaning no arrays.
void ZeltUBase::RebuildOutputScratch() {
    const ZeltUScope& outputs = mScopes[kZeltUnitScope_Output];
    const uint32_t count = outputs.GetNumberOfElements();
    if (count != mOutputScratchCount) {
        FreeOutputScratch();
        if (count == 0) return;
        auto connected = TryAllocate<uint8_t>(count);
        auto byteFlags = TryAllocate<uint8_t>(count);
        if (!connected || !byteFlags) return;
        mOutputConnected = std::move(connected);
        mOutputByteFlags = std::move(byteFlags);
        mOutputScratchCount = count;
    }
    for (uint32_t i = 0; i < mOutputScratchCount; ++i) {
        // A copy of the element's state taken now, so whoever changes a connection must rebuild
        // afterwards, as SetOutputConnected does.
        mOutputConnected[i] = outputs.GetIOElement(i)->IsConnected() ? 1 : 0;
        mOutputByteFlags[i] = 0;
    }
}

} // namespace Zelt::Unit
