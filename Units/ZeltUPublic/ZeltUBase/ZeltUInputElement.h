#pragma once
// An input element: it gets its samples either from an upstream unit (through that unit's direct
// render entry) or from a callback, and agrees on a media type with the upstream when connected.

#include "Units/ZeltUPublic/ZeltUBase/ZeltUElement.h"

namespace Zelt::Unit {

enum ConnectionKind : uint32_t {
    kConnectionKind_None = 0,
    kConnectionKind_Upstream = 1,
    kConnectionKind_Callback = 2,
};

class ZeltUInputElement final : public ZeltUIOElement {
public:
    using ZeltUIOElement::ZeltUIOElement;

    // Connects to (or, with a null upstream, disconnects from) an upstream unit. Returns 0 or the
    // reason for refusal.
    int32_t SetConnection(const Connection& connection);
    // A non-null procedure makes the input pull from it; null removes it and disconnects.
    void SetCallback(Platform::RenderProc procedure, void* refCon) noexcept;
    // Pulls one sample from the connection or callback. On 0 `outSample` holds the sample, if
    // any (the caller owns it); on failure it is null.
    int32_t PullInput(uint32_t number, uint32_t renderFlags, uint32_t* actionFlags,
                      Platform::Ref<Platform::SampleBuffer>& outSample);

    ConnectionKind GetConnectionKind() const noexcept { return mConnectionKind; }
    const Connection& GetConnection() const noexcept { return mConnection; }
    Platform::RenderProc GetUpstreamDirectRender() const noexcept { return mUpstreamDirectRender; }
    void* GetUpstreamUnit() const noexcept { return mUpstreamUnit; }
    uint32_t GetInputValue() const noexcept { return mInputValue; }
    void SetInputValue(uint32_t value) noexcept { mInputValue = value; }

private:
    void Disconnect() noexcept;

    ConnectionKind mConnectionKind = kConnectionKind_None;
    Platform::RenderProc mCallbackProc = nullptr;
    void* mCallbackRefCon = nullptr;
    Connection mConnection{}; // the upstream host object is not retained
    Platform::RenderProc mUpstreamDirectRender = nullptr;
    void* mUpstreamUnit = nullptr;
    uint32_t mInputValue = 0;
};

} // namespace Zelt::Unit
