#pragma once
// The unit base: every unit of the system derives from it. It owns the unit's four scopes and
// their elements, answers the framework's properties, keeps the property listeners and render
// notifications, saves and restores the class info, brackets the subclass's RenderBus with the
// render notifications and sends monitor data to an attached monitoring client.
//
// The virtual operations are declared in the order of the unit's slot table; subclasses override
// them and append their own after them.

#include "Platform/Core/Array.h"
#include "Platform/Core/Dictionary.h"
#include "Platform/Core/Ref.h"
#include "Platform/Core/String.h"
#include "Platform/Host/ClassTables.h"
#include "Platform/Host/RemoteMonitorClient.h"
#include "Platform/Media/SampleBuffer.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUElementCreator.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUInputElement.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUScope.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitContainerBase.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitStatus.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Zelt::Unit {

struct RenderNotification {
    Platform::RenderNotifyProc procedure;
    void* refCon;
    friend bool operator==(const RenderNotification&, const RenderNotification&) = default;
};

struct PropertyListener {
    uint32_t property;
    Platform::PropertyListenerProc procedure;
    void* refCon;
};

class ZeltUBase : public ZeltUnitContainerBase, public ZeltUElementCreator {
public:
    // The unit starts with its global element; CreateElements (run by PostConstruct) makes the
    // given numbers of input, output and auxiliary elements.
    ZeltUBase(Platform::HostObject* hostObject, uint32_t numInputs, uint32_t numOutputs,
              uint32_t numAuxiliary);

    // --- virtual operations, in slot order ---------------------------------------------------
    int32_t PostConstruct() override;
    void PreDestruct() override;
    ~ZeltUBase() override;
    virtual void ElementsChanged();
    virtual uint32_t GetReportedValue();
    virtual void SetSetupValue(uint32_t value);
    virtual int32_t Initialize();
    virtual void Cleanup();
    virtual int32_t Reset(uint32_t scope, uint32_t element);
    virtual int32_t Start();
    virtual int32_t Stop();
    virtual int32_t GlobalReset();
    virtual int32_t AddToStateDictionary(Platform::MutableDictionary* dictionary);
    virtual int32_t GetPropertyInfo(uint32_t property, uint32_t scope, uint32_t element, uint32_t& outSize,
                                    bool& outWritable);
    // `outData` has room for the size GetPropertyInfo reported.
    virtual int32_t GetProperty(uint32_t property, uint32_t scope, uint32_t element, void* outData);
    virtual int32_t SetProperty(uint32_t property, uint32_t scope, uint32_t element, const void* data,
                                uint32_t size);
    virtual int32_t RemovePropertyValue(uint32_t property, uint32_t scope, uint32_t element);
    virtual int32_t AddPropertyListener(uint32_t property, Platform::PropertyListenerProc procedure,
                                        void* refCon);
    virtual int32_t RemovePropertyListener(uint32_t property, Platform::PropertyListenerProc procedure);
    virtual int32_t AddRenderNotify(Platform::RenderNotifyProc procedure, void* refCon);
    virtual int32_t RemoveRenderNotify(Platform::RenderNotifyProc procedure, void* refCon);
    // Adds "index", "designation" and "render" to the monitor data.
    virtual int32_t AddMonitorData(Platform::MutableDictionary* data);
    // Produces the output of one render call. On return the caller owns `outSample`, if any.
    virtual int32_t RenderBus(uint32_t outputElement, uint32_t renderFlags, uint32_t* actionFlags,
                              Platform::Ref<Platform::SampleBuffer>& outSample);
    virtual bool BusCountWritable(uint32_t scope);
    virtual int32_t SetBusCount(uint32_t scope, uint32_t count);
    virtual int32_t GetElementMediaType(uint32_t scope, uint32_t element, uint32_t* outCode);
    virtual int32_t SetElementMediaType(uint32_t scope, uint32_t element, uint32_t code);
    virtual bool CanConnectInput(Platform::HostObject* upstream, uint32_t upstreamOutput,
                                 uint32_t upstreamMediaType, uint32_t inputElement);
    virtual void InputConnected(Platform::HostObject* upstream, uint32_t upstreamOutput,
                                uint32_t inputElement);
    virtual int32_t SetConnection(const Connection& connection);
    // Whether a render of this unit pulls, directly or through upstream units of this framework
    // (those reached through DirectRender), from `unit`, or is `unit` itself. A connection that
    // would make a unit pull from itself is refused with it, as its first render would recurse
    // without end.
    bool PullsFrom(const ZeltUBase* unit) const;
    virtual int32_t SetOutputConnected(uint32_t outputElement, bool inUse);
    virtual int32_t SetInputCallback(uint32_t property, uint32_t inputElement, Platform::RenderProc procedure,
                                     void* refCon);
    // The class-info dictionary; on 0 the caller owns `outState`.
    virtual int32_t SaveState(Platform::Ref<Platform::Dictionary>& outState);
    virtual int32_t RestoreState(const Platform::Object* state);
    // With a null `outValue` only says whether there is a value.
    virtual int32_t GetProvidedValue(uint64_t* outValue);
    virtual int32_t SelectState(const StateRecord& record);
    virtual uint32_t GetRecordCount();
    // Writes GetRecordCount() records of kZeltUnitRecordSize bytes.
    virtual void FillRecords(void* outData);
    virtual double GetReportedFloat();
    virtual double GetOptionalFloat();
    virtual bool SupportsOptionalFloat();
    std::unique_ptr<ZeltUElement> CreateElement(uint32_t scope, uint32_t index) override;
    virtual void RebuildOutputScratch();
    virtual void RebuildInputScratch();

    // --- lifecycle ---------------------------------------------------------------------------
    // Makes the input, output and auxiliary elements; later calls do nothing.
    void CreateElements();
    int32_t DoInitialize();
    void DoCleanup();
    void ClearRenderState() noexcept;
    void ReleaseHeldInputs() noexcept;
    bool IsInitialized() const noexcept { return mUnitInitialized; }

    // --- scopes ------------------------------------------------------------------------------
    // Throws kZeltUnitErr_InvalidScope for a scope of 4 or more.
    ZeltUScope& GetScope(uint32_t scope);
    const ZeltUScope& GetScope(uint32_t scope) const;
    // Throws kZeltUnitErr_InvalidElement when there is no such input element.
    ZeltUInputElement* GetInputElement(uint32_t index);
    ZeltUIOElement* GetOutputElement(uint32_t index) {
        return GetScope(kZeltUnitScope_Output).GetIOElement(index);
    }

    // --- properties --------------------------------------------------------------------------
    // Tells the listeners of `property`, in registration order.
    void PropertyChanged(uint32_t property, uint32_t scope, uint32_t element);
    int32_t DispatchGetPropertyInfo(uint32_t property, uint32_t scope, uint32_t element, uint32_t& outSize,
                                    bool& outWritable);
    int32_t DispatchGetProperty(uint32_t property, uint32_t scope, uint32_t element, void* outData);
    int32_t DispatchSetProperty(uint32_t property, uint32_t scope, uint32_t element, const void* data,
                                uint32_t size);

    // --- rendering ---------------------------------------------------------------------------
    // Both pointers must be present. On 0 the caller owns `*outSample` (null when nothing came).
    int32_t DoRender(uint32_t outputElement, uint32_t renderFlags, uint32_t* actionFlags,
                     Platform::SampleBuffer** outSample);
    // The unit's direct render entry (property kZeltUnitProperty_DirectRenderEntry); `unit` is the
    // ZeltUBase that the host object's get-unit-reference operation hands out.
    static int32_t DirectRender(void* unit, uint32_t outputElement, uint32_t renderFlags,
                                uint32_t* actionFlags, Platform::SampleBuffer** outSample) noexcept;

    // Test hook: the clock DoRender and the constructor read (null restores the host's uptime).
    using UptimeSource = uint64_t (*)();
    static void SetUptimeSourceForTesting(UptimeSource source) noexcept;
    static uint64_t Uptime() noexcept;

protected:
    using NotificationList = std::vector<RenderNotification>;

    bool mElementsCreated = false;
    bool mUnitInitialized = false;
    uint32_t mNumInputs;
    uint32_t mNumOutputs;
    uint32_t mNumAuxiliary;
    ZeltUScope mScopes[kZeltUnitScopeCount];
    // Replaced, never changed in place, so a render can walk the list it took while another
    // thread adds or removes a notification.
    std::shared_ptr<const NotificationList> mRenderNotifications;
    std::atomic<int32_t> mLastRenderError{0};
    int32_t mStateNumber = -1;
    Platform::Ref<Platform::String> mStateName;
    uint64_t mNextMonitorTime = 0;
    std::vector<PropertyListener> mPropertyListeners;
    bool mEndOfInput = false;
    uint32_t mInputScratchCount = 0;
    std::unique_ptr<Platform::Ref<Platform::SampleBuffer>[]> mHeldInputs;
    std::unique_ptr<uint8_t[]> mInputByteFlags;
    std::unique_ptr<uint32_t[]> mInputWords;
    std::unique_ptr<uint32_t[]> mInputPullFlags;
    uint32_t mOutputScratchCount = 0;
    std::unique_ptr<uint8_t[]> mOutputConnected;
    std::unique_ptr<uint8_t[]> mOutputByteFlags;
    Platform::Ref<Platform::MutableArray> mSetupArray;
    bool mSetupFlag = true;
    int32_t mMonitorLevel = 0;
    Platform::Ref<Platform::RemoteMonitorClient> mMonitorClient;
    Platform::Ref<Platform::Object> mMonitorQueue; // retained while attached
    int32_t mMonitorIndex = 0;
    int32_t mMonitorDesignation = 0;
    uint64_t mMonitorInterval = 1'000'000'000ull;
    uint64_t mLastRenderTime = 0;
    double mRenderIntervalAverage = 0.0;
    uint32_t mSetupValue = 0;
    // Guards the render notifications, the property listeners and the monitoring fields against
    // a render running on another thread. Held only to copy or swap them, never while calling
    // out, so no caller waits on it for longer than that.
    mutable std::mutex mShareMutex;

private:
    int32_t GetUnitDescription(Platform::UnitDescription& outDescription) const;
    int32_t SetMonitorClient(uint32_t scope, const void* data, uint32_t size);
    void SendMonitorData();
    void FreeInputScratch() noexcept;
    void FreeOutputScratch() noexcept;
};

} // namespace Zelt::Unit
