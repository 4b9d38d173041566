// The composition effect unit's own eight properties and the loading of a composition.

#include "Unit/Units/TesselPatch/ZeltTesselPatch.h"

#include "Platform/Composition/CompositionInstance.h"
#include "Platform/Composition/Document/Patch.h"
#include "Platform/Core/DeferredRelease.h"
#include "Platform/Core/Number.h"
#include "Utility/Zelt_Debug.h"
#include "Utility/Zelt_DebugModules.h"

#include <cstring>
#include <string>

namespace Zelt::Unit {

using namespace Zelt::Platform;
using Utility::kDebugModule_TesselPatch;

namespace {

// Checks and stores what the host writes to the unit's properties, hands values back, and leaves
// unknown properties to ZeltUOneToOneBase. Writing a path loads the composition, fills
// mRenderSettings with its input values and restarts the frame count and clock; settings written
// later are merged into that dictionary, so the path has to come first. Path, settings,
// dimensions, aspect flag and callbacks are changed under mStateMutex, which the frame processing
// also holds. The coprocessing values can change only while the unit is not initialised. The state
// dictionary is filled through the same getters.
constexpr char kLiveVideoInputClass[] = "KorvidVideoInput";

// Decides between the unit's own handling and the base class for GetPropertyInfo and GetProperty.
// A property added here needs a case in both of them as well: without one, GetPropertyInfo would
// leave outSize unset and GetProperty would return 0 without writing anything.
bool isOwnProperty(uint32_t property) noexcept {
    switch (property) {
    case kZeltUnitProperty_MaintainSourcePixelAspectRatio:
    case kZeltUnitProperty_Dimensions:
    case kZeltUnitProperty_CoprocessingQueueDuration:
    case kZeltUnitProperty_CoprocessingAllowedToDropFrames:
    case kZeltUnitProperty_CoprocessingQueueSize:
    case kZeltEffectUnitProperty_TesselPatchPath:
    case kZeltEffectUnitProperty_TesselPatchSettings:
    case kZeltUnitProperty_TesselCompositionCallbacks:
        return true;
    default:
        return false;
    }
}

char flagChar(bool value) noexcept {
    return value ? 'T' : 'F';
}

// A size in the platform's dictionary form: width and height as doubles.
Ref<Dictionary> sizeDictionary(int32_t width, int32_t height) {
    auto size = MutableDictionary::create();
    size->set("Width", Number::fromDouble(width));
    size->set("Height", Number::fromDouble(height));
    return size;
}

// Copies bytes instead of casting the pointer, so the host's data need not be aligned for T. T
// must be trivially copyable, and the caller has to check the size first, as nothing here limits
// the read.
template <class T>
T readValue(const void* data) noexcept {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

} // namespace

// Visitor for walkSubpatches. It can set the flag but does not clear it, so one match anywhere is
// enough and the caller must start with false.
void ZeltTesselPatch::ContainsVideoInputPatch(Patch* subpatch, void* context) {
    if (subpatch && context && subpatch->className() == kLiveVideoInputClass)
        *static_cast<bool*>(context) = true;
}

int32_t ZeltTesselPatch::GetPropertyInfo(uint32_t property, uint32_t scope, uint32_t element,
                                         uint32_t& outSize, bool& outWritable) {
    if (!isOwnProperty(property))
        return ZeltUOneToOneBase::GetPropertyInfo(property, scope, element, outSize, outWritable);
    if (scope != kZeltUnitScope_Global) return kZeltUnitErr_InvalidScope;
    // These sizes must agree with the memcpy lengths in GetProperty and the size checks in the
    // setters. Dimensions take 8 bytes as two 32-bit integers; path and settings take 8 as one
    // pointer each.
    switch (property) {
    case kZeltUnitProperty_MaintainSourcePixelAspectRatio:
    case kZeltUnitProperty_CoprocessingAllowedToDropFrames:
        outSize = 1;
        break;
    case kZeltUnitProperty_Dimensions:
    case kZeltEffectUnitProperty_TesselPatchPath:
    case kZeltEffectUnitProperty_TesselPatchSettings:
        outSize = 8;
        break;
    case kZeltUnitProperty_CoprocessingQueueDuration:
    case kZeltUnitProperty_TesselCompositionCallbacks:
        outSize = 24;
        break;
    case kZeltUnitProperty_CoprocessingQueueSize:
        outSize = 4;
        break;
    }
    const bool coprocessing = property == kZeltUnitProperty_CoprocessingQueueDuration ||
                              property == kZeltUnitProperty_CoprocessingAllowedToDropFrames ||
                              property == kZeltUnitProperty_CoprocessingQueueSize;
    // Mirrors the setters, which refuse the coprocessing values with CannotDoWhenInitialized once
    // the unit is initialised.
    outWritable = coprocessing ? !mInitialized : true;
    // The element is checked last, so size and writability are already filled in when this error
    // is returned.
    if (element >= GetScope(kZeltUnitScope_Global).GetNumberOfElements()) return kZeltUnitErr_InvalidElement;
    return 0;
}

// The caller's buffer must hold the number of bytes GetPropertyInfo reports, since no length is
// passed in.
int32_t ZeltTesselPatch::GetProperty(uint32_t property, uint32_t scope, uint32_t element, void* outData) {
    if (!isOwnProperty(property)) return ZeltUOneToOneBase::GetProperty(property, scope, element, outData);
    switch (property) {
    case kZeltUnitProperty_MaintainSourcePixelAspectRatio:
        std::memcpy(outData, &mMaintainSourcePixelAspectRatio, 1);
        break;
    case kZeltUnitProperty_CoprocessingAllowedToDropFrames:
        std::memcpy(outData, &mCoprocessingAllowedToDropFrames, 1);
        break;
    case kZeltUnitProperty_CoprocessingQueueSize:
        std::memcpy(outData, &mCoprocessingQueueSize, 4);
        break;
    case kZeltUnitProperty_Dimensions:
        std::memcpy(outData, &mDimensions, 8);
        break;
    case kZeltUnitProperty_CoprocessingQueueDuration:
        std::memcpy(outData, &mMaximumLatencyBeforeDropping, 24);
        break;
    case kZeltUnitProperty_TesselCompositionCallbacks:
        std::memcpy(outData, &mCallbacks, 24);
        break;
    case kZeltEffectUnitProperty_TesselPatchPath: {
        Utility::HamuMutex::Locker lock(mStateMutex);
        // The held path is immutable, so the caller's copy is the held object with one more reference.
        String* copy = String::createCopy(mPatchPath.get()).detach();
        // The pointer itself is copied out, and its reference now belongs to the caller, who has
        // to release it as AddToStateDictionary does.
        std::memcpy(outData, &copy, sizeof copy);
        break;
    }
    case kZeltEffectUnitProperty_TesselPatchSettings: {
        Utility::HamuMutex::Locker lock(mStateMutex);
        // A snapshot handed out without a reference for the caller.
        Dictionary* snapshot =
            mRenderSettings ? deferRelease(Dictionary::createCopy(mRenderSettings.get())) : nullptr;
        // The caller must retain the dictionary to keep it past the deferred release. Being a
        // copy, it does not follow later settings writes. Null is written while there are no
        // settings.
        std::memcpy(outData, &snapshot, sizeof snapshot);
        break;
    }
    }
    return 0;
}

// Writing an equal value to one of the plain properties returns 0 at once, with no log line and no
// PropertyChanged. Path and settings have their own methods and rules.
int32_t ZeltTesselPatch::SetProperty(uint32_t property, uint32_t scope, uint32_t element, const void* data,
                                     uint32_t size) {
    switch (property) {
    case kZeltUnitProperty_MaintainSourcePixelAspectRatio: {
        if (scope != kZeltUnitScope_Global) return kZeltUnitErr_InvalidScope;
        if (size != 1) return kZeltUnitErr_InvalidPropertyValue;
        const uint8_t byte = readValue<uint8_t>(data);
        // Compares the raw byte, not its truth: going from 1 to 2 counts as a change although both
        // are logged as T.
        if (byte == mMaintainSourcePixelAspectRatio) return 0;
        Utility::HamuMutex::Locker lock(mStateMutex);
        ZELT_LOG(kDebugModule_TesselPatch, 1, "SetProperty",
                 "kZeltUnitProperty_MaintainSourcePixelAspectRatio: value now %c", flagChar(byte != 0));
        mMaintainSourcePixelAspectRatio = byte;
        PropertyChanged(property, scope, element);
        // Drops the loaded composition but keeps path and settings; SetPatchSettings loads it
        // again from mPatchPath when it needs the input keys.
        mComposition.reset();
        return 0;
    }
    case kZeltUnitProperty_Dimensions: {
        if (scope != kZeltUnitScope_Global) return kZeltUnitErr_InvalidScope;
        if (size != 8) return kZeltUnitErr_InvalidPropertyValue;
        const auto value = readValue<TesselDimensions>(data);
        if (value.width == mDimensions.width && value.height == mDimensions.height) return 0;
        Utility::HamuMutex::Locker lock(mStateMutex);
        ZELT_LOG(kDebugModule_TesselPatch, 1, "SetProperty",
                 "kZeltUnitProperty_Dimensions: changing dimensions from %d x %d to %d x %d",
                 mDimensions.width, mDimensions.height, value.width, value.height);
        mDimensions = value;
        PropertyChanged(property, scope, element);
        mComposition.reset();
        return 0;
    }
    case kZeltUnitProperty_CoprocessingQueueDuration: {
        // Comes before the scope and size checks, so an initialised unit gives this error even for
        // a malformed request.
        if (mInitialized) return kZeltUnitErr_CannotDoWhenInitialized;
        if (scope != kZeltUnitScope_Global) return kZeltUnitErr_InvalidScope;
        if (size != 24) return kZeltUnitErr_InvalidPropertyValue;
        const auto value = readValue<MediaTime>(data);
        if (MediaTimeCompare(value, mMaximumLatencyBeforeDropping) == 0) return 0;
        ZELT_LOG(
            kDebugModule_TesselPatch, 1, "SetProperty",
            "ZeltTesselPatch::SetProperty():: kZeltUnitProperty_MaximumLatencyBeforeDropping: changing from "
            "%lld : %d to %lld : %d",
            static_cast<long long>(mMaximumLatencyBeforeDropping.value),
            mMaximumLatencyBeforeDropping.timescale, static_cast<long long>(value.value), value.timescale);
        mMaximumLatencyBeforeDropping = value;
        // Of the flag bits in 0x1D just the valid one may be set, while bit 0x2 is ignored. The
        // time must also be above zero, so changing a positive duration to zero withdraws the
        // request for coprocessing.
        mCoprocessingRequested =
            (value.flags & 0x1D) == kMediaTimeFlag_Valid && MediaTimeCompare(value, MediaTimeZero()) > 0;
        // A requested worker needs a queue limit: 0 becomes 10, while a limit of 4 set earlier
        // stays 4.
        if (mCoprocessingRequested && mCoprocessingQueueSize == 0) mCoprocessingQueueSize = 10;
        PropertyChanged(property, scope, element);
        return 0;
    }
    case kZeltUnitProperty_CoprocessingAllowedToDropFrames: {
        if (mInitialized) return kZeltUnitErr_CannotDoWhenInitialized;
        if (scope != kZeltUnitScope_Global) return kZeltUnitErr_InvalidScope;
        if (size != 1) return kZeltUnitErr_InvalidPropertyValue;
        const uint8_t byte = readValue<uint8_t>(data);
        if (byte == mCoprocessingAllowedToDropFrames) return 0;
        ZELT_LOG(
            kDebugModule_TesselPatch, 1, "SetProperty",
            "ZeltTesselPatch::SetProperty():: kZeltUnitProperty_CoprocessingAllowedToDropFrames: changing "
            "from %c to %c",
            flagChar(mCoprocessingAllowedToDropFrames != 0), flagChar(byte != 0));
        mCoprocessingAllowedToDropFrames = byte;
        PropertyChanged(property, scope, element);
        return 0;
    }
    case kZeltUnitProperty_CoprocessingQueueSize: {
        if (mInitialized) return kZeltUnitErr_CannotDoWhenInitialized;
        if (scope != kZeltUnitScope_Global) return kZeltUnitErr_InvalidScope;
        if (size != 4) return kZeltUnitErr_InvalidPropertyValue;
        const auto value = readValue<uint32_t>(data);
        if (value == mCoprocessingQueueSize) return 0;
        ZELT_LOG(kDebugModule_TesselPatch, 1, "SetProperty",
                 "ZeltTesselPatch::SetProperty():: kZeltUnitProperty_CoprocessingQueueSize: changing from %d "
                 "to %d",
                 static_cast<int>(mCoprocessingQueueSize), static_cast<int>(value));
        mCoprocessingQueueSize = value;
        // The size alone can switch coprocessing on or off: 0 withdraws the request whatever the
        // duration says. Of the two properties, the one changed last decides.
        mCoprocessingRequested = value != 0;
        PropertyChanged(property, scope, element);
        return 0;
    }
    case kZeltEffectUnitProperty_TesselPatchPath:
        return SetPatchPath(scope, element, data, size);
    case kZeltEffectUnitProperty_TesselPatchSettings:
        return SetPatchSettings(scope, element, data, size);
    case kZeltUnitProperty_TesselCompositionCallbacks: {
        if (scope != kZeltUnitScope_Global) return kZeltUnitErr_InvalidScope;
        if (size != 24) return kZeltUnitErr_InvalidPropertyValue;
        const auto value = readValue<TesselCompositionCallbacks>(data);
        if (value == mCallbacks) return 0;
        // A frame holds this mutex from before preRender until after postRender, so both calls of
        // one frame come from the same set of callbacks.
        Utility::HamuMutex::Locker lock(mStateMutex);
        ZELT_LOG(kDebugModule_TesselPatch, 1, "SetProperty",
                 "kZeltUnitProperty_TesselCompositionCallbacks: changing callbacks to %p, %p, %p",
                 reinterpret_cast<void*>(value.preRender), reinterpret_cast<void*>(value.postRender),
                 value.refCon);
        // refCon is stored as a plain pointer with no ownership; the host has to keep its target
        // alive while the callbacks are set.
        mCallbacks = value;
        PropertyChanged(property, scope, element);
        return 0;
    }
    default:
        return ZeltUOneToOneBase::SetProperty(property, scope, element, data, size);
    }
}

// Every check comes before the first change to the unit, so a refused path leaves the former
// composition, settings and clock in place. The lock is held while the file loads, and frames wait
// for that time.
int32_t ZeltTesselPatch::SetPatchPath(uint32_t scope, uint32_t element, const void* data, uint32_t size) {
    Utility::HamuMutex::Locker lock(mStateMutex);
    if (size != 8) return kZeltUnitErr_InvalidPropertyValue;
    if (scope != kZeltUnitScope_Global) return kZeltUnitErr_InvalidScope;
    // The reference comes from the host: anything but a text is refused before it is used as one.
    auto* given = readValue<Object*>(data);
    auto* path = cast<String>(given);
    if (given && !path) return kZeltUnitErr_InvalidPropertyValue;
    if (!path) {
        // A null reference is a valid request: with no path, doProcessBuffer passes samples
        // through unrendered.
        mPatchPath.reset();
        mComposition.reset();
        return 0;
    }
    Ref<Composition> composition = Composition::load(path->str());
    if (!composition) return kZeltUnitErr_InvalidPropertyValue;
    const Array* protocols = composition->protocols();
    // The composition must list the image filter protocol; one without a protocol list is refused
    // too.
    bool imageFilter = false;
    if (protocols)
        for (const auto& protocol : *protocols)
            if (const auto* name = cast<String>(protocol.get());
                name && name->view() == kCompositionProtocolImageFilter)
                imageFilter = true;
    if (!imageFilter) return kZeltUnitErr_InvalidPropertyValue;
    // Once the unit is initialised, a composition in which the walk finds a live video input is
    // refused. Before that the graph is not loaded for this check.
    if (mInitialized) {
        Ref<Patch> root = Composition::loadPatchGraph(path->str());
        bool containsVideoInput = false;
        if (root) walkSubpatches(root.get(), ContainsVideoInputPatch, &containsVideoInput, true);
        if (containsVideoInput) return kZeltUnitErr_InvalidPropertyValue;
    }
    // Giving back the very text object the unit holds is refused; an equal text in another object
    // reloads.
    if (path == mPatchPath.get()) return kZeltUnitErr_InvalidPropertyValue;
    mPatchPath = String::createCopy(path);

    Ref<CompositionInstance> instance;
    CompositionRenderer* renderer = nullptr;
    if (mOfflineRenderer) {
        mOfflineRenderer->setCompositionPath(mPatchPath->view());
        renderer = mOfflineRenderer->renderer();
    }
    // Input values come from the live renderer if there is one, already switched to the new path,
    // and otherwise from a temporary instance. The loop below relies on exactly one of these two
    // sources being in use.
    if (!renderer) instance = CompositionInstance::create(composition.get());

    // Starts from an empty dictionary, so values set for the former composition do not leak into
    // the new one.
    mRenderSettings = MutableDictionary::create();
    if (const Array* keys = composition->inputKeys()) {
        for (const auto& entry : *keys) {
            const auto* key = cast<String>(entry.get());
            // The input image is left out because doProcessBuffer hands the renderer a fresh
            // picture with each frame.
            if (!key || key->view() == kCompositionInputImageKey) continue;
            Object* value =
                renderer ? renderer->valueForInputKey(key->view()) : instance->valueForInputKey(key->view());
            if (value) mRenderSettings->set(const_cast<String*>(key), value);
        }
    }
    PropertyChanged(kZeltEffectUnitProperty_TesselPatchPath, scope, element);
    mComposition = std::move(composition);
    instance.reset();
    // Count and clock start over together, so the next rendered frame is frame 0 of the new
    // composition.
    mRenderFrameCount = 0;
    mCompositionClock.restart();
    return 0;
}

// Merges the given values into the current ones instead of replacing them: with a = 0 and b = 2
// held, writing a = 1 leaves a = 1 and b = 2. A path must be set, because its composition decides
// which keys are accepted.
int32_t ZeltTesselPatch::SetPatchSettings(uint32_t scope, uint32_t element, const void* data, uint32_t size) {
    Utility::HamuMutex::Locker lock(mStateMutex);
    if (size != 8) return kZeltUnitErr_InvalidPropertyValue;
    if (scope != kZeltUnitScope_Global) return kZeltUnitErr_InvalidScope;
    // Anything but a dictionary counts as no dictionary.
    const auto* settings = cast<Dictionary>(readValue<const Object*>(data));
    if (!mPatchPath || !settings) return kZeltUnitErr_InvalidPropertyValue;
    // The composition is gone after a change of dimensions or of the aspect flag, while the path
    // remains, so it is loaded again here.
    if (!mComposition) {
        mComposition = Composition::load(mPatchPath->str());
        if (!mComposition) return 0;
    }
    if (!mRenderSettings) mRenderSettings = MutableDictionary::create();
    // Input keys are texts: the composition finds them without a search through its list.
    for (const auto& entry : *settings) {
        const auto* key = cast<String>(entry.key.get());
        // Keys the composition does not know, and keys that are not texts, are skipped without an
        // error; the other entries still apply.
        if (key && mComposition->hasInputKey(key->view()))
            mRenderSettings->set(entry.key.get(), entry.value.get());
    }
    PropertyChanged(kZeltEffectUnitProperty_TesselPatchSettings, scope, element);
    return 0;
}

// Saves six of the values under their property names as text keys; render settings and callbacks
// are not written here. A change to one of these key texts would stop states saved earlier from
// matching. The base class adds its part last, to the same dictionary.
int32_t ZeltTesselPatch::AddToStateDictionary(MutableDictionary* dictionary) {
    if (!dictionary) return ZeltUOneToOneBase::AddToStateDictionary(dictionary);
    uint8_t flag = 0;
    if (GetProperty(kZeltUnitProperty_MaintainSourcePixelAspectRatio, 0, 0, &flag) == 0)
        dictionary->set("kZeltUnitProperty_MaintainSourcePixelAspectRatio", Boolean::create(flag != 0));
    TesselDimensions dimensions{};
    // Stored as doubles, so 1280 x 720 becomes Width 1280.0 and Height 720.0.
    if (GetProperty(kZeltUnitProperty_Dimensions, 0, 0, &dimensions) == 0)
        dictionary->set("kZeltUnitProperty_Dimensions", sizeDictionary(dimensions.width, dimensions.height));
    MediaTime duration{};
    if (GetProperty(kZeltUnitProperty_CoprocessingQueueDuration, 0, 0, &duration) == 0)
        dictionary->set("kZeltUnitProperty_CoprocessingQueueDuration", MediaTimeCopyAsDictionary(duration));
    if (GetProperty(kZeltUnitProperty_CoprocessingAllowedToDropFrames, 0, 0, &flag) == 0)
        dictionary->set("kZeltUnitProperty_CoprocessingAllowedToDropFrames", Boolean::create(flag != 0));
    uint32_t queueSize = 0;
    if (GetProperty(kZeltUnitProperty_CoprocessingQueueSize, 0, 0, &queueSize) == 0)
        dictionary->set("kZeltUnitProperty_CoprocessingQueueSize", Number::fromInt(queueSize));
    String* path = nullptr;
    if (GetProperty(kZeltEffectUnitProperty_TesselPatchPath, 0, 0, &path) == 0 && path) {
        dictionary->set("kZeltEffectUnitProperty_TesselPatchPath", path);
        // Gives back the reference that GetProperty handed over; without this, each saved state
        // would leak one.
        path->release();
    }
    return ZeltUOneToOneBase::AddToStateDictionary(dictionary);
}

} // namespace Zelt::Unit
