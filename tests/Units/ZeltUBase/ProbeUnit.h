/*
 * Lets a test steer the unit base from outside: fields set before a call decide what the
 * overridden hooks answer, and counters read afterwards show which hooks ran. Cleanup, GlobalReset
 * and an Initialize not scripted to fail still run the base version, so real state changes take
 * place. ElementsChanged and InputConnected only count.
 */
#pragma once
// A unit base subclass whose hooks a test scripts and counts, with its protected state opened up.

#include "Units/ZeltUPublic/ZeltUBase/ZeltUBase.h"

#include <functional>

namespace Zelt::Test {

class ProbeUnit : public Unit::ZeltUBase {
public:
    explicit ProbeUnit(Platform::HostObject* hostObject, uint32_t inputs = 1, uint32_t outputs = 1,
                       uint32_t auxiliary = 0)
        : ZeltUBase(hostObject, inputs, outputs, auxiliary) {}

    using RenderBusHook =
        std::function<int32_t(uint32_t, uint32_t, uint32_t*, Platform::Ref<Platform::SampleBuffer>&)>;

    int32_t initializeStatus = 0;
    int32_t globalResetStatus = 0;
    bool busCountWritable = false;
    int initializeCalls = 0;
    int cleanupCalls = 0;
    int elementsChangedCalls = 0;
    int inputConnectedCalls = 0;
    bool acceptInputs = true;
    // Type offered in the latest CanConnectInput call, recorded even if the answer is a refusal.
    uint32_t offeredMediaType = 0;
    RenderBusHook renderBus;

    int32_t Initialize() override {
        ++initializeCalls;
        // A non-zero status skips the base Initialize altogether, though the call is still
        // counted.
        return initializeStatus ? initializeStatus : ZeltUBase::Initialize();
    }
    void Cleanup() override {
        ++cleanupCalls;
        ZeltUBase::Cleanup();
    }
    // The base reset runs first and its own result is dropped, so the scripted status changes what
    // is returned but not what is cleared.
    int32_t GlobalReset() override {
        (void)ZeltUBase::GlobalReset();
        return globalResetStatus;
    }
    void ElementsChanged() override { ++elementsChangedCalls; }
    bool BusCountWritable(uint32_t) override { return busCountWritable; }
    bool CanConnectInput(Platform::HostObject*, uint32_t, uint32_t mediaType, uint32_t) override {
        offeredMediaType = mediaType;
        return acceptInputs;
    }
    void InputConnected(Platform::HostObject*, uint32_t, uint32_t) override { ++inputConnectedCalls; }
    int32_t RenderBus(uint32_t output, uint32_t flags, uint32_t* actionFlags,
                      Platform::Ref<Platform::SampleBuffer>& sample) override {
        // Without a hook this succeeds and leaves the sample and action flags as they were.
        return renderBus ? renderBus(output, flags, actionFlags, sample) : 0;
    }

    using ZeltUBase::mEndOfInput;
    using ZeltUBase::mHeldInputs;
    using ZeltUBase::mInputPullFlags;
    using ZeltUBase::mInputScratchCount;
    using ZeltUBase::mMonitorInterval;
    using ZeltUBase::mNextMonitorTime;
    using ZeltUBase::mOutputByteFlags;
    using ZeltUBase::mOutputConnected;
    using ZeltUBase::mOutputScratchCount;
    using ZeltUBase::mRenderIntervalAverage;
};

} // namespace Zelt::Test
