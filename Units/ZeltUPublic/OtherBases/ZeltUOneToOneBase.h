#pragma once
// The base of units with one input and one output that turn each input sample into at most one
// output sample per render call. RenderBus pulls one sample from the input and hands it to
// DoOneToOne; a subclass emits several outputs for one input by asking to be called again
// (kZeltRenderFlag_MoreOutput) and ends its stream with kZeltRenderFlag_EndOfData.

#include "Units/ZeltUPublic/ZeltUBase/ZeltUBase.h"

namespace Zelt::Unit {

class ZeltUOneToOneBase : public ZeltUBase {
public:
    explicit ZeltUOneToOneBase(Platform::HostObject* hostObject);
    ~ZeltUOneToOneBase() override;

    int32_t Initialize() override;
    int32_t GlobalReset() override;
    int32_t RenderBus(uint32_t outputElement, uint32_t renderFlags, uint32_t* actionFlags,
                      Platform::Ref<Platform::SampleBuffer>& outSample) override;

    // Processes one input. `input` is lent for the call (null when none came, or when more output
    // was asked for). On entry `flags` is 0, or kZeltRenderFlag_EndOfData when there is no input
    // and the upstream has ended; the hook may set kZeltRenderFlag_MoreOutput and/or
    // kZeltRenderFlag_EndOfData. On 0 the caller owns `outSample`, if any; on failure it must be
    // null. The default consumes the input and produces nothing.
    virtual int32_t DoOneToOne(Platform::SampleBuffer* input, uint32_t renderFlags, uint32_t& flags,
                               Platform::Ref<Platform::SampleBuffer>& outSample);

    // Whether the input has an upstream unit or a callback; nothing escapes.
    bool IsInputConnected(uint32_t inputElement) noexcept;

protected:
    bool mMoreOutputPending = false;
    bool mInputEnded = false;
};

} // namespace Zelt::Unit
