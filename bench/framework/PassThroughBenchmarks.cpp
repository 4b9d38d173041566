// The render call through the host table of a unit without a composition: the sample the input
// callback hands over comes straight back out, so this is the framework's own cost per frame.

#include "bench/framework/RepeatingInput.h"
#include "tests/Support/UnitHarness.h"

#include <benchmark/benchmark.h>

namespace {

using namespace Zelt;
using Platform::Ref;
using Platform::SampleBuffer;

void BM_PassThroughRender(benchmark::State& state) {
    Test::UnitHarness harness;
    Bench::RepeatingInput input(Test::MakeBGRADataSample(64, 36, 1, {}, [](int32_t, int32_t) { return 0u; }));
    if (!input.attach(harness) || harness.initialize() != 0 || harness.start() != 0) {
        state.SkipWithError("the unit does not start");
        return;
    }
    const Platform::UnitClassTable& table = harness.table();
    Platform::HostObject* object = harness.object();
    for (auto _ : state) {
        uint32_t flags = 0;
        SampleBuffer* out = nullptr;
        const int32_t status = table.render(object, 0, 0, &flags, &out);
        if (status != 0 || out != input.sample()) {
            state.SkipWithError("the sample did not pass through");
            if (out) out->release();
            break;
        }
        out->release();
    }
    harness.stop();
    harness.uninitialize();
}
BENCHMARK(BM_PassThroughRender);

} // namespace
