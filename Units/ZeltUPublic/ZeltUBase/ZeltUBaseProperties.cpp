// The unit base's property dispatch: the framework's own properties, the hand-over of every other property to
// the subclass, and the property listeners.

#include "Units/ZeltUPublic/ZeltUBase/ZeltUBase.h"

#include "Platform/Core/Number.h"
#include "Platform/Media/FormatDescription.h"
#include "Utility/Zelt_Debug.h"
#include "Utility/Zelt_DebugModules.h"

#include <cstring>
#include <new>
#include <span>

namespace Zelt::Unit {

using namespace Zelt::Platform;

namespace {

// Host buffers carry no alignment promise, so values are copied in and out bytewise.
template <class T>
void WriteValue(void* out, const T& value) noexcept {
    std::memcpy(out, &value, sizeof value);
}

// Copies sizeof(T) bytes and knows nothing of the size the host passed, so each caller first
// checks the size and refuses null data. T must be trivially copyable for the bytewise copy to be
// valid.
template <class T>
T ReadValue(const void* data) noexcept {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// The scopes a size query accepts for a framework property. Only DispatchGetPropertyInfo applies
// this rule; the get and set dispatchers make their own scope tests.
enum class InfoScope : uint8_t { Global, GlobalOrInput, InputOrOutput, Input, Any };
// Decides what a size query reports as writable. It does not block a write: DispatchSetProperty
// has no case for the ReadOnly entries, so writing one ends up in the virtual SetProperty.
enum class Access : uint8_t { ReadWrite, ReadOnly, BusCount, WhileUninitialized };

struct FrameworkProperty {
    uint32_t id;
    InfoScope scope;
    // When true, the element index must be below the number of elements in the scope asked for;
    // when false, the size query ignores the index.
    bool elementTest;
    // Bytes a host must provide for a read. For the record list this is one record, and the query
    // multiplies it by the record count.
    uint32_t size;
    Access access;
};

// An entry here answers the size query and keeps the property from reaching the virtual
// GetPropertyInfo. It does not make the property readable: Connection, InputCallback,
// MonitorClient and SetupArray have no case in DispatchGetProperty, so reading them falls through
// to GetProperty. A new entry's size must match what the read case writes, because the host sizes
// its buffer by it.
constexpr FrameworkProperty kFrameworkProperties[] = {
    {kZeltUnitProperty_ClassInfo, InfoScope::Global, true, 8, Access::ReadWrite},
    {kZeltUnitProperty_Connection, InfoScope::GlobalOrInput, true, 16, Access::ReadWrite},
    {kZeltUnitProperty_DirectRenderEntry, InfoScope::Global, false, 8, Access::ReadOnly},
    {kZeltUnitProperty_MediaType, InfoScope::InputOrOutput, true, 4, Access::ReadWrite},
    {kZeltUnitProperty_BusCount, InfoScope::Any, false, 4, Access::BusCount},
    {kZeltUnitProperty_ReportedFloat, InfoScope::Global, true, 8, Access::ReadOnly},
    {kZeltUnitProperty_RecordList, InfoScope::Global, true, kZeltUnitRecordSize, Access::ReadOnly},
    {kZeltUnitProperty_OptionalFloat, InfoScope::Global, true, 8, Access::ReadOnly},
    {kZeltUnitProperty_LastRenderError, InfoScope::Global, true, 4, Access::ReadOnly},
    {kZeltUnitProperty_InputCallback, InfoScope::GlobalOrInput, true, 16, Access::ReadWrite},
    {kZeltUnitProperty_ProvidedValue, InfoScope::Global, true, 8, Access::ReadOnly},
    {kZeltUnitProperty_StateName, InfoScope::Global, true, 12, Access::ReadWrite},
    {kZeltUnitProperty_ElementName, InfoScope::Any, true, 8, Access::ReadWrite},
    {kZeltUnitProperty_StateNameCopy, InfoScope::Global, true, 12, Access::ReadWrite},
    {kZeltUnitProperty_MonitorClient, InfoScope::Global, true, 8, Access::ReadWrite},
    {kZeltUnitProperty_StateDictionary, InfoScope::Global, true, 8, Access::ReadOnly},
    {kZeltUnitProperty_FormatDescription, InfoScope::Any, true, 8, Access::ReadOnly},
    {kZeltUnitProperty_SetupArray, InfoScope::Global, false, 8, Access::WhileUninitialized},
    {kZeltUnitProperty_SetupFlag, InfoScope::Global, false, 1, Access::WhileUninitialized},
    {kZeltUnitProperty_InputValue, InfoScope::Input, true, 4, Access::ReadWrite},
    {kZeltUnitProperty_ReportedValue, InfoScope::Global, true, 4, Access::ReadOnly},
    {kZeltUnitProperty_SetupValue, InfoScope::Global, true, 4, Access::WhileUninitialized},
};

// Null means that the framework does not know the property and the subclass has to answer for it.
const FrameworkProperty* FindFrameworkProperty(uint32_t id) noexcept {
    for (const auto& property : kFrameworkProperties)
        if (property.id == id) return &property;
    return nullptr;
}

bool ScopeAllowed(InfoScope rule, uint32_t scope) noexcept {
    switch (rule) {
    case InfoScope::Global:
        return scope == kZeltUnitScope_Global;
    case InfoScope::GlobalOrInput:
        return scope == kZeltUnitScope_Global || scope == kZeltUnitScope_Input;
    case InfoScope::InputOrOutput:
        return scope == kZeltUnitScope_Input || scope == kZeltUnitScope_Output;
    case InfoScope::Input:
        return scope == kZeltUnitScope_Input;
    // No range test happens here. For entries with an element test, GetScope throws later when the
    // scope is 4 or more.
    case InfoScope::Any:
        return true;
    }
    // Reached only by a value outside the enumerators. Leaving out a default label lets the
    // compiler warn when a new enumerator has no case.
    return false;
}

} // namespace

// Checks scope first, then size and access, then whether an optional property is present, and the
// element last. An absent optional property therefore answers InvalidProperty even for a bad
// element index. The outputs may already be filled in when a later test fails, so they mean
// something only when the status is 0.
int32_t ZeltUBase::DispatchGetPropertyInfo(uint32_t property, uint32_t scope, uint32_t element,
                                           uint32_t& outSize, bool& outWritable) {
    const FrameworkProperty* entry = FindFrameworkProperty(property);
    if (!entry) return GetPropertyInfo(property, scope, element, outSize, outWritable);
    if (!ScopeAllowed(entry->scope, scope)) return kZeltUnitErr_InvalidScope;

    outSize = entry->size;
    switch (entry->access) {
    case Access::ReadWrite:
        outWritable = true;
        break;
    case Access::ReadOnly:
        outWritable = false;
        break;
    case Access::BusCount:
        outWritable = BusCountWritable(scope);
        break;
    // Matches the mUnitInitialized tests in DispatchSetProperty for SetupArray, SetupFlag and
    // SetupValue; the two must change together.
    case Access::WhileUninitialized:
        outWritable = !mUnitInitialized;
        break;
    }
    switch (property) {
    case kZeltUnitProperty_RecordList: {
        // With 3 records the host is told 3 * kZeltUnitRecordSize bytes, the amount FillRecords
        // writes. Without records the property counts as absent rather than as an empty list.
        const uint32_t count = GetRecordCount();
        if (count == 0) return kZeltUnitErr_InvalidProperty;
        outSize = kZeltUnitRecordSize * count;
        break;
    }
    case kZeltUnitProperty_OptionalFloat:
        if (!SupportsOptionalFloat()) return kZeltUnitErr_InvalidProperty;
        break;
    case kZeltUnitProperty_ProvidedValue:
        // A null pointer asks only whether a value exists; a refusal is passed on to the host
        // unchanged.
        if (const int32_t status = GetProvidedValue(nullptr)) return status;
        break;
    default:
        break;
    }
    // With 2 elements in the scope, indexes 0 and 1 pass and 2 is refused.
    if (entry->elementTest && element >= GetScope(scope).GetNumberOfElements())
        return kZeltUnitErr_InvalidElement;
    return 0;
}

// No buffer size is passed in, so `outData` must hold what DispatchGetPropertyInfo reported.
// Object pointers are handed out with a reference the caller must release, except for StateName,
// which lends its name.
int32_t ZeltUBase::DispatchGetProperty(uint32_t property, uint32_t scope, uint32_t element, void* outData) {
    switch (property) {
    case kZeltUnitProperty_ClassInfo: {
        // The null goes out first, so a failing or throwing SaveState leaves the caller with a
        // null pointer instead of an unset one. On success detach passes the dictionary's
        // reference to the caller.
        WriteValue<Dictionary*>(outData, nullptr);
        Ref<Dictionary> state;
        const int32_t status = SaveState(state);
        if (status == 0) WriteValue(outData, state.detach());
        return status;
    }
    case kZeltUnitProperty_DirectRenderEntry:
        // The table entry has its element test switched off, so the index is checked here instead.
        if (element != 0) return kZeltUnitErr_InvalidElement;
        WriteValue<RenderProc>(outData, &ZeltUBase::DirectRender);
        return 0;
    case kZeltUnitProperty_MediaType: {
        uint32_t code = 0;
        const int32_t status = GetElementMediaType(scope, element, &code);
        if (status == 0) WriteValue(outData, code);
        return status;
    }
    case kZeltUnitProperty_BusCount:
        WriteValue(outData, GetScope(scope).GetNumberOfElements());
        return 0;
    case kZeltUnitProperty_ReportedFloat:
        WriteValue(outData, GetReportedFloat());
        return 0;
    case kZeltUnitProperty_RecordList:
        FillRecords(outData);
        return 0;
    case kZeltUnitProperty_OptionalFloat:
        // Asked again because a host may read without having queried the size first.
        if (!SupportsOptionalFloat()) return kZeltUnitErr_InvalidProperty;
        WriteValue(outData, GetOptionalFloat());
        return 0;
    // Reading also clears the error: after a failure with -1, one read gives -1 and the next gives
    // 0, unless another render has failed in between.
    case kZeltUnitProperty_LastRenderError:
        // One exchange, so that a failure recorded between reading and clearing is not lost.
        WriteValue(outData, mLastRenderError.exchange(0));
        return 0;
    // Zero is stored before the call so that the buffer is defined even if GetProvidedValue
    // throws. The second write happens on failure too, and then passes on whatever the call left
    // in `value`.
    case kZeltUnitProperty_ProvidedValue: {
        uint64_t value = 0;
        WriteValue(outData, value);
        const int32_t status = GetProvidedValue(&value);
        WriteValue(outData, value);
        return status;
    }
    // Both forms give the same record but differ in ownership. StateNameCopy adds a reference that
    // the caller must release; StateName adds none, so its pointer is good only as long as the
    // unit or someone else keeps that string.
    case kZeltUnitProperty_StateName:
    case kZeltUnitProperty_StateNameCopy: {
        StateRecord record{mStateNumber, mStateName.get()};
        if (property == kZeltUnitProperty_StateNameCopy) Retain(record.name);
        WriteValue(outData, record);
        return 0;
    }
    // An unnamed element answers with an error, not with a null name. A name that is found is
    // retained for the caller.
    case kZeltUnitProperty_ElementName: {
        String* name = GetScope(scope).GetElement(element)->GetName();
        if (!name) return kZeltUnitErr_InvalidPropertyValue;
        WriteValue(outData, static_cast<String*>(Retain(name)));
        return 0;
    }
    // Gathers class info, bus counts and the subclass's additions. Class info or an input count
    // that cannot be read is simply left out, and the result of AddToStateDictionary is ignored;
    // the status of the output count alone decides what is returned.
    case kZeltUnitProperty_StateDictionary: {
        auto state = MutableDictionary::create();
        Dictionary* classInfo = nullptr;
        if (DispatchGetProperty(kZeltUnitProperty_ClassInfo, kZeltUnitScope_Global, 0, &classInfo) == 0) {
            // The nested read handed over a reference, so it is adopted rather than retained;
            // retaining it would leak one reference per call.
            auto owned = Ref<Dictionary>::adopt(classInfo);
            if (owned) state->set("kZeltUnitProperty_ClassInfo", owned.get());
        }
        uint32_t count = 0;
        if (DispatchGetProperty(kZeltUnitProperty_BusCount, kZeltUnitScope_Input, 0, &count) == 0)
            state->set("kZeltUnitProperty_BusCount_Input", Number::fromInt(count));
        const int32_t status =
            DispatchGetProperty(kZeltUnitProperty_BusCount, kZeltUnitScope_Output, 0, &count);
        if (status == 0) state->set("kZeltUnitProperty_BusCount_Output", Number::fromInt(count));
        (void)AddToStateDictionary(state.get());
        // A failed read hands nothing out, so no reference is lost with it.
        if (status == 0) WriteValue<Dictionary*>(outData, state.detach());
        return status;
    }
    // The size query admits any scope here, so the read narrows it to input and output itself. The
    // caller owns the format it receives.
    case kZeltUnitProperty_FormatDescription: {
        if (scope != kZeltUnitScope_Output && scope != kZeltUnitScope_Input) return kZeltUnitErr_InvalidScope;
        // A render on another thread may replace the format meanwhile: the copy is taken under
        // the element's lock.
        FormatDescription* format = GetScope(scope).GetIOElement(element)->CopyFormat().detach();
        WriteValue(outData, format);
        return 0;
    }
    case kZeltUnitProperty_SetupFlag:
        WriteValue<uint8_t>(outData, mSetupFlag ? 1 : 0);
        return 0;
    case kZeltUnitProperty_InputValue:
        // GetInputElement takes no scope and looks among the inputs, so without this test a query
        // on another scope would return an input's value.
        if (scope != kZeltUnitScope_Input) return kZeltUnitErr_InvalidScope;
        WriteValue(outData, GetInputElement(element)->GetInputValue());
        return 0;
    case kZeltUnitProperty_ReportedValue:
        WriteValue(outData, GetReportedValue());
        return 0;
    case kZeltUnitProperty_SetupValue:
        WriteValue(outData, mSetupValue);
        return 0;
    default:
        return GetProperty(property, scope, element, outData);
    }
}

// Each case validates, then changes the unit, then tells the listeners, so a refused write
// normally stays silent; a failed copy of the setup array is the exception. Writing the value
// already held to SetupFlag, InputValue or SetupValue succeeds without a notification.
int32_t ZeltUBase::DispatchSetProperty(uint32_t property, uint32_t scope, uint32_t element, const void* data,
                                       uint32_t size) {
    // Returns 0 so that a successful case can end in `return notify();`.
    const auto notify = [&] {
        PropertyChanged(property, scope, element);
        return 0;
    };
    switch (property) {
    // `data` points to a variable holding the object pointer, hence the size of 8. RestoreState
    // sends its own notifications for the state name and the element names it restores, so
    // listeners to those hear before the listeners to the class info.
    case kZeltUnitProperty_ClassInfo: {
        if (size != 8 || !data) return kZeltUnitErr_InvalidPropertyValue;
        if (scope != kZeltUnitScope_Global) return kZeltUnitErr_InvalidScope;
        if (const int32_t status = RestoreState(ReadValue<const Object*>(data))) return status;
        return notify();
    }
    case kZeltUnitProperty_Connection: {
        // A larger block is accepted and its tail ignored; only a shorter one is refused.
        // SetConnection receives just the record, while scope and element serve the listeners.
        if (size < sizeof(Connection) || !data) return kZeltUnitErr_InvalidPropertyValue;
        if (const int32_t status = SetConnection(ReadValue<Connection>(data))) return status;
        return notify();
    }
    case kZeltUnitProperty_MediaType: {
        if (scope != kZeltUnitScope_Input && scope != kZeltUnitScope_Output) return kZeltUnitErr_InvalidScope;
        if (size != 4 || !data) return kZeltUnitErr_InvalidPropertyValue;
        if (const int32_t status = SetElementMediaType(scope, element, ReadValue<uint32_t>(data)))
            return status;
        return notify();
    }
    case kZeltUnitProperty_BusCount: {
        if (size != 4 || !data) return kZeltUnitErr_InvalidPropertyValue;
        // Asks the same question as the size query, so a count reported as writable is not refused
        // at this point. SetBusCount may still refuse the number itself.
        if (!BusCountWritable(scope)) return kZeltUnitErr_CannotDoWhenInitialized;
        if (const int32_t status = SetBusCount(scope, ReadValue<uint32_t>(data))) return status;
        return notify();
    }
    case kZeltUnitProperty_InputCallback: {
        if (size < sizeof(InputCallback) || !data) return kZeltUnitErr_InvalidPropertyValue;
        const auto callback = ReadValue<InputCallback>(data);
        if (const int32_t status = SetInputCallback(property, element, callback.procedure, callback.refCon))
            return status;
        return notify();
    }
    case kZeltUnitProperty_StateName:
    case kZeltUnitProperty_StateNameCopy: {
        if (size != sizeof(StateRecord) || !data) return kZeltUnitErr_InvalidPropertyValue;
        if (scope != kZeltUnitScope_Global) return kZeltUnitErr_InvalidScope;
        const auto record = ReadValue<StateRecord>(data);
        // The sign picks the meaning. A number of 0 or more, such as 3, goes to SelectState; a
        // negative one, such as -1, stores the number and the given name directly, without calling
        // SelectState.
        if (record.number >= 0) {
            if (const int32_t status = SelectState(record)) return status;
            return notify();
        }
        // The name must be a text: it is handed out as one and saved in the class info.
        if (!record.name || !cast<String>(static_cast<Object*>(record.name)))
            return kZeltUnitErr_InvalidPropertyValue;
        mStateNumber = record.number;
        mStateName = Ref<String>::retain(record.name);
        return notify();
    }
    case kZeltUnitProperty_ElementName: {
        // SafeGetElement gives null for a missing element, which becomes a status here; a scope of
        // 4 or more still throws from GetScope.
        ZeltUElement* target = GetScope(scope).SafeGetElement(element);
        if (!target) return kZeltUnitErr_InvalidElement;
        if (size != 8 || !data) return kZeltUnitErr_InvalidPropertyValue;
        auto* name = ReadValue<String*>(data);
        // A null name passes this test and reaches SetName; a non-null object must be a string,
        // since reads hand it out as one.
        if (name && !cast<String>(static_cast<Object*>(name))) return kZeltUnitErr_InvalidPropertyValue;
        target->SetName(name);
        return notify();
    }
    case kZeltUnitProperty_MonitorClient: {
        if (const int32_t status = SetMonitorClient(scope, data, size)) return status;
        return notify();
    }
    case kZeltUnitProperty_SetupArray: {
        if (scope != kZeltUnitScope_Global) return kZeltUnitErr_InvalidScope;
        if (size != 8 || !data) return kZeltUnitErr_InvalidPropertyValue;
        if (mUnitInitialized) return kZeltUnitErr_CannotDoWhenInitialized;
        auto* given = ReadValue<Object*>(data);
        const auto* array = cast<Array>(given);
        // A null pointer is a valid request to drop the array, whereas an object of another type
        // is refused before the old array is touched.
        if (given && !array) return kZeltUnitErr_InvalidPropertyValue;
        if (mSetupArray) {
            mSetupArray->removeAll();
            mSetupArray = nullptr;
        }
        if (array) {
            // The unit keeps its own array, so later additions to or removals from the host's
            // array do not reach it. The old array is gone by now, so listeners are told even when
            // the copy fails and the call reports out of memory.
            try {
                mSetupArray = MutableArray::createCopy(array, array->count());
            } catch (const std::bad_alloc&) {
                notify();
                return kZeltStatus_OutOfMemory;
            }
        }
        return notify();
    }
    case kZeltUnitProperty_SetupFlag: {
        if (scope != kZeltUnitScope_Global) return kZeltUnitErr_InvalidScope;
        if (size != 1 || !data) return kZeltUnitErr_InvalidPropertyValue;
        if (mUnitInitialized) return kZeltUnitErr_CannotDoWhenInitialized;
        // Any nonzero byte counts as true, so writing 2 while the flag is already true changes
        // nothing and tells nobody.
        const bool value = ReadValue<uint8_t>(data) != 0;
        if (value == mSetupFlag) return 0;
        mSetupFlag = value;
        return notify();
    }
    case kZeltUnitProperty_InputValue: {
        if (scope != kZeltUnitScope_Input) return kZeltUnitErr_InvalidScope;
        if (size != 4 || !data) return kZeltUnitErr_InvalidPropertyValue;
        ZeltUInputElement* input = GetInputElement(element);
        const auto value = ReadValue<uint32_t>(data);
        if (value == input->GetInputValue()) return 0;
        input->SetInputValue(value);
        return notify();
    }
    case kZeltUnitProperty_SetupValue: {
        if (scope != kZeltUnitScope_Global) return kZeltUnitErr_InvalidScope;
        if (size != 4 || !data) return kZeltUnitErr_InvalidPropertyValue;
        if (mUnitInitialized) return kZeltUnitErr_CannotDoWhenInitialized;
        const auto value = ReadValue<uint32_t>(data);
        if (value == mSetupValue) return 0;
        // Goes through the virtual setter, so a subclass can act on the new value before the
        // listeners hear of it.
        SetSetupValue(value);
        return notify();
    }
    default:
        return SetProperty(property, scope, element, data, size);
    }
}

// Level 0 detaches the client; any other level needs a queue, client, index and designation to
// attach one. The caller sends the notification when this returns 0.
int32_t ZeltUBase::SetMonitorClient(uint32_t scope, const void* data, uint32_t size) {
    if (scope != kZeltUnitScope_Global) return kZeltUnitErr_InvalidScope;
    // The data pointer is the dictionary itself.
    const auto* settings = size == 8 ? cast<Dictionary>(static_cast<const Object*>(data)) : nullptr;
    const auto* level = settings ? settings->getAs<Number>("level") : nullptr;
    if (!level) return kZeltUnitErr_InvalidPropertyValue;

    // Declared outside the locked blocks so that the old client can be moved out under the lock
    // and released after it, keeping the release call out of the time a render might wait.
    Ref<RemoteMonitorClient> previous;
    if (level->int32Value() == 0) {
        {
            std::lock_guard lock(mShareMutex);
            mMonitorLevel = 0;
            previous = std::move(mMonitorClient);
            mMonitorQueue = nullptr;
        }
        if (previous) {
            // detach gives up the reference held by `previous`, so the release call is the one
            // that drops it and the Ref's destructor does not drop it again.
            RemoteMonitorClient* client = previous.detach();
            RemoteMonitorClientRelease(&client);
        }
        ZELT_LOG(Utility::kDebugModule_UnitBase, 1, "DispatchSetProperty", "set connection to NULL");
        return 0;
    }

    Object* queue = settings->get("queue");
    auto* client = settings->getAs<RemoteMonitorClient>("remoteclient");
    const auto* index = settings->getAs<Number>("index");
    const auto* designation = settings->getAs<Number>("designation");
    // With incomplete settings the new level is still stored, but any client already attached
    // stays with its queue, index and designation. The error status means that no listener is
    // told.
    if (!queue || !client || !index || !designation) {
        std::lock_guard lock(mShareMutex);
        mMonitorLevel = level->int32Value();
        return kZeltUnitErr_InvalidPropertyValue;
    }
    RemoteMonitorClient* retained = client;
    // Retained before the lock is taken and before the old client is released. If the host
    // attaches the same client again, its count goes up by one and then down by one, so it never
    // loses its last reference on the way. adopt below takes over this reference without adding
    // another.
    RemoteMonitorClientRetain(&retained);
    {
        // The fields change under one lock, so a reader that copies them under the same lock
        // cannot pair the new client with the old queue or index.
        std::lock_guard lock(mShareMutex);
        mMonitorLevel = level->int32Value();
        previous = std::move(mMonitorClient);
        mMonitorClient = Ref<RemoteMonitorClient>::adopt(retained);
        mMonitorQueue = Ref<Object>::retain(queue);
        mMonitorIndex = index->int32Value();
        mMonitorDesignation = designation->int32Value();
    }
    if (previous) {
        RemoteMonitorClient* old = previous.detach();
        RemoteMonitorClientRelease(&old);
    }
    return 0;
}

// The base's answer for properties that neither the framework nor a subclass knows. A subclass
// override that forwards its unknown properties here keeps that answer.
int32_t ZeltUBase::GetPropertyInfo(uint32_t, uint32_t, uint32_t, uint32_t&, bool&) {
    return kZeltUnitErr_InvalidProperty;
}
int32_t ZeltUBase::GetProperty(uint32_t, uint32_t, uint32_t, void*) {
    return kZeltUnitErr_InvalidProperty;
}
int32_t ZeltUBase::SetProperty(uint32_t, uint32_t, uint32_t, const void*, uint32_t) {
    return kZeltUnitErr_InvalidProperty;
}
int32_t ZeltUBase::RemovePropertyValue(uint32_t, uint32_t, uint32_t) {
    return kZeltUnitErr_InvalidPropertyValue;
}

int32_t ZeltUBase::AddPropertyListener(uint32_t property, PropertyListenerProc procedure, void* refCon) {
    // A null procedure would be called on the next change.
    if (!procedure) return kZeltStatus_BadParameter;
    std::lock_guard lock(mShareMutex);
    // Room for 32 listeners is reserved on the first registration, which avoids repeated
    // reallocation under the lock. Duplicates are not filtered: a procedure registered twice is
    // called twice per change.
    if (mPropertyListeners.empty()) mPropertyListeners.reserve(32);
    mPropertyListeners.push_back({property, procedure, refCon});
    return 0;
}

// Removes every entry with this property and procedure, whatever its refCon, and returns 0 even
// when none matched.
int32_t ZeltUBase::RemovePropertyListener(uint32_t property, PropertyListenerProc procedure) {
    std::lock_guard lock(mShareMutex);
    // Walking backwards keeps the indexes still to be visited valid after an erase. With matches
    // at 0 and 2 of three entries, 2 goes first and 0 stays in place.
    for (size_t i = mPropertyListeners.size(); i-- > 0;)
        if (mPropertyListeners[i].property == property && mPropertyListeners[i].procedure == procedure)
            mPropertyListeners.erase(mPropertyListeners.begin() + static_cast<ptrdiff_t>(i));
    return 0;
}

void ZeltUBase::PropertyChanged(uint32_t property, uint32_t scope, uint32_t element) {
    // Listeners run on a copy taken under the lock, so that one may add or remove listeners and another
    // thread may do so meanwhile; those changes take effect from the next change on.
    std::vector<PropertyListener> listeners;
    {
        std::lock_guard lock(mShareMutex);
        for (const PropertyListener& listener : mPropertyListeners)
            if (listener.property == property) listeners.push_back(listener);
    }
    // The lock is free again here. std::mutex is not recursive, so a listener that adds a listener
    // or sets another property would otherwise block on its own thread. A listener removed during
    // this pass may still be called once, so its refCon must stay valid until the pass ends.
    for (const PropertyListener& listener : listeners)
        listener.procedure(listener.refCon, mHostObject, property, scope, element);
}

} // namespace Zelt::Unit
