// Worker mode seen from the graph's thread: admission onto the worker's queue, the drop that
// stretches the last queued frame, and the render call while a real composition keeps the worker
// busy (its latency percentiles are the point, not its mean).

#include "Unit/Units/TesselPatch/ZeltTesselPatchProperties.h"
#include "bench/framework/RepeatingInput.h"
#include "tests/Support/RenderGate.h"
#include "tests/Support/UnitHarness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace Zelt;
using Platform::Ref;
using Platform::SampleBuffer;
using Clock = std::chrono::steady_clock;

Ref<SampleBuffer> smallFrame() {
    return Test::MakeBGRADataSample(64, 36, 1, {0, 1001, 30000},
                                    [](int32_t, int32_t) { return 0xFF336699u; });
}

// A started worker unit over the identity composition, with its worker held by `gate`.
bool startGatedWorker(Test::UnitHarness& harness, Bench::RepeatingInput& input, Test::RenderGate& gate,
                      uint32_t limit) {
    const Unit::TesselCompositionCallbacks callbacks{Test::RenderGate::preRender, nullptr, &gate};
    const uint8_t drops = 1;
    gate.close();
    return input.attach(harness) && harness.setPath(Test::CompositionPath("identity.tessel")) == 0 &&
           harness.set(Unit::kZeltUnitProperty_CoprocessingQueueSize, limit) == 0 &&
           harness.set(Unit::kZeltUnitProperty_CoprocessingAllowedToDropFrames, drops) == 0 &&
           harness.set(Unit::kZeltUnitProperty_TesselCompositionCallbacks, callbacks) == 0 &&
           harness.initialize() == 0 && harness.start() == 0;
}

int32_t renderOnce(Test::UnitHarness& harness) {
    Ref<SampleBuffer> out;
    uint32_t flags = 0;
    return harness.render(out, flags);
}

void stopWorker(Test::UnitHarness& harness, Test::RenderGate& gate) {
    gate.release();
    harness.stop();
    harness.uninitialize();
}

// Every call admits: the queue's limit is far above the number of calls.
void BM_WorkerAdmission(benchmark::State& state) {
    Test::UnitHarness harness;
    Bench::RepeatingInput input(smallFrame());
    Test::RenderGate gate;
    if (!startGatedWorker(harness, input, gate, 1u << 30) || renderOnce(harness) != 0 ||
        !gate.waitEntered(1)) {
        state.SkipWithError("the worker does not start");
        stopWorker(harness, gate);
        return;
    }
    for (auto _ : state) {
        if (renderOnce(harness) != 0) {
            state.SkipWithError("admission failed");
            break;
        }
    }
    state.counters["queued"] = static_cast<double>(harness.unit().ToBeProcessedCountForTesting());
    stopWorker(harness, gate);
}
BENCHMARK(BM_WorkerAdmission)->Iterations(200000);

// Every call drops: the queue is full (limit 2) and its last frame's duration is stretched.
void BM_WorkerDrop(benchmark::State& state) {
    Test::UnitHarness harness;
    Bench::RepeatingInput input(smallFrame());
    Test::RenderGate gate;
    bool ready = startGatedWorker(harness, input, gate, 2) && renderOnce(harness) == 0 && gate.waitEntered(1);
    for (int i = 0; ready && i < 2; ++i)
        ready = renderOnce(harness) == 0;
    if (!ready || harness.unit().ToBeProcessedCountForTesting() != 2) {
        state.SkipWithError("the worker's queue does not fill");
        stopWorker(harness, gate);
        return;
    }
    for (auto _ : state) {
        if (renderOnce(harness) != 0) {
            state.SkipWithError("the drop failed");
            break;
        }
    }
    if (harness.unit().ToBeProcessedCountForTesting() != 2)
        state.SkipWithError("frames were queued, not dropped");
    stopWorker(harness, gate);
}
BENCHMARK(BM_WorkerDrop);

// The graph thread's render call while the worker renders a 1920x1080 colour matrix and falls
// behind: calls come back to back (arg 0) or at 240 a second (arg 240). Reports the call's
// latency percentiles in microseconds and the frames that came out.
void BM_WorkerRenderCallUnderOverload(benchmark::State& state) {
    const int64_t rate = state.range(0);
    Test::UnitHarness harness;
    Bench::RepeatingInput input(
        Test::MakeBGRADataSample(1920, 1080, 1, {0, 1001, 30000}, [](int32_t x, int32_t y) {
            return 0xFF000000u | uint32_t(x & 255) << 16 | uint32_t(y & 255) << 8 | uint32_t((x + y) & 255);
        }));
    const uint32_t limit = 3;
    const uint8_t drops = 1;
    if (!input.attach(harness) || harness.setPath(Test::CompositionPath("sepia.tessel")) != 0 ||
        harness.set(Unit::kZeltUnitProperty_CoprocessingQueueSize, limit) != 0 ||
        harness.set(Unit::kZeltUnitProperty_CoprocessingAllowedToDropFrames, drops) != 0 ||
        harness.initialize() != 0 || harness.start() != 0) {
        state.SkipWithError("the worker does not start");
        return;
    }
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(state.max_iterations));
    int64_t framesOut = 0;
    const auto period = rate > 0 ? std::chrono::nanoseconds(1000000000 / rate) : std::chrono::nanoseconds(0);
    auto next = Clock::now();
    for (auto _ : state) {
        Ref<SampleBuffer> out;
        uint32_t flags = 0;
        const auto begin = Clock::now();
        const int32_t status = harness.render(out, flags);
        const auto end = Clock::now();
        latencies.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
        if (status != 0) {
            state.SkipWithError("the render call failed");
            break;
        }
        if (out) ++framesOut;
        out.reset();
        if (rate > 0) {
            next += period;
            std::this_thread::sleep_until(next);
        }
    }
    harness.stop();
    harness.uninitialize();
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
        return latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()))];
    };
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["max_us"] = latencies.back();
    state.counters["frames_out"] = static_cast<double>(framesOut);
}
BENCHMARK(BM_WorkerRenderCallUnderOverload)->Arg(0)->Iterations(5000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorkerRenderCallUnderOverload)->Arg(240)->Iterations(1200)->Unit(benchmark::kMicrosecond);

} // namespace
