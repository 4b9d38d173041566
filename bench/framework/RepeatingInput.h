#pragma once
// An input callback that hands the unit the same sample on every pull (a new reference each
// time), so a benchmark measures the unit and not a source.

#include "Platform/Media/SampleBuffer.h"
#include "tests/Support/UnitHarness.h"

namespace Zelt::Bench {

class RepeatingInput {
public:
    explicit RepeatingInput(Platform::Ref<Platform::SampleBuffer> sample) : mSample(std::move(sample)) {}

    // Makes this the unit's input callback; false when the unit refuses it.
    bool attach(Test::UnitHarness& harness);
    const Platform::SampleBuffer* sample() const noexcept { return mSample.get(); }

private:
    static int32_t pull(void* refCon, uint32_t, uint32_t, uint32_t* actionFlags,
                        Platform::SampleBuffer** sample);

    Platform::Ref<Platform::SampleBuffer> mSample;
};

} // namespace Zelt::Bench
