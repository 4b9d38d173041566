// Frames rendered through a composition on the graph's thread, counted for what the steady state
// costs besides time: heap allocations per frame (the output sample's own objects are all a
// frame should need; its pixels come from a pool) and resident memory, which must stay flat.

#include "Platform/Media/PixelFormats.h"
#include "bench/framework/AllocationCounter.h"
#include "bench/framework/BenchFrames.h"
#include "bench/framework/RepeatingInput.h"
#include "tests/Support/UnitHarness.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

using namespace Zelt;
using Platform::Ref;
using Platform::SampleBuffer;

// Frames before the counters start: the renderer, its textures and the output pool are made.
constexpr int64_t kWarmUpFrames = 200;

void steadyState(benchmark::State& state, const std::string& composition, uint32_t pixelFormat) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    Test::UnitHarness harness;
    Bench::RepeatingInput input(Bench::makeImageSample(width, height, pixelFormat));
    if (!input.sample() || !input.attach(harness) ||
        harness.setPath(Test::CompositionPath(composition)) != 0 || harness.initialize() != 0 ||
        harness.start() != 0) {
        state.SkipWithError("the unit does not start");
        return;
    }
    const Platform::UnitClassTable& table = harness.table();
    Platform::HostObject* object = harness.object();
    int64_t frame = 0;
    uint64_t allocationsAtStart = 0;
    int64_t residentAtStart = 0;
    auto startedAt = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (frame == kWarmUpFrames) {
            allocationsAtStart = Bench::heapAllocationCount();
            residentAtStart = Bench::residentKilobytes();
            startedAt = std::chrono::steady_clock::now();
        }
        uint32_t flags = 0;
        SampleBuffer* out = nullptr;
        if (table.render(object, 0, 0, &flags, &out) != 0 || !out) {
            state.SkipWithError("no frame came out");
            if (out) out->release();
            break;
        }
        out->release();
        ++frame;
    }
    const uint64_t allocations = Bench::heapAllocationCount() - allocationsAtStart;
    const int64_t resident = Bench::residentKilobytes();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    harness.stop();
    harness.uninitialize();
    if (frame <= kWarmUpFrames) return;
    const double counted = static_cast<double>(frame - kWarmUpFrames);
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / counted;
    state.counters["rss_growth_kB"] = static_cast<double>(resident - residentAtStart);
    // Wall time: the GL driver renders on threads of its own.
    state.counters["frames_per_s"] = counted / seconds;
}

void BM_SteadyStateIdentityBGRA(benchmark::State& state) {
    steadyState(state, "identity.tessel", Platform::kPixelFormat_BGRA32);
}
void BM_SteadyStateSepiaBGRA(benchmark::State& state) {
    steadyState(state, "sepia.tessel", Platform::kPixelFormat_BGRA32);
}
void BM_SteadyStateIdentity2vuy(benchmark::State& state) {
    steadyState(state, "identity.tessel", Platform::kPixelFormat_2vuy);
}

// 10,000 small frames, the span over which memory must stay flat; and 600 frames of 1920x1080
// for the frame rate of the unit without a host around it.
BENCHMARK(BM_SteadyStateIdentityBGRA)->Args({320, 180})->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SteadyStateSepiaBGRA)->Args({320, 180})->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SteadyStateIdentity2vuy)->Args({320, 180})->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SteadyStateSepiaBGRA)->Args({1920, 1080})->Iterations(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SteadyStateIdentity2vuy)->Args({1920, 1080})->Iterations(600)->Unit(benchmark::kMicrosecond);

} // namespace
