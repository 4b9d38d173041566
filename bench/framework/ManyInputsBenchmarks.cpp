// A composition that publishes many inputs, each set through the unit's settings: loading with
// the first frame, and every later frame (the unit hands all settings to the renderer each
// frame). Finding an input by its key must not cost in proportion to their number, or both grow
// with its square.

#include "Platform/Core/Dictionary.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Platform/Media/PixelFormats.h"
#include "Unit/Units/TesselPatch/ZeltTesselPatchProperties.h"
#include "bench/framework/BenchFrames.h"
#include "bench/framework/RepeatingInput.h"
#include "tests/Support/UnitHarness.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace Zelt;
using Platform::Ref;
using Platform::SampleBuffer;

// An identity filter with `count` number inputs that nothing reads, written once per count.
std::string compositionWithInputs(int64_t count) {
    const auto path =
        std::filesystem::temp_directory_path() /
        ("zelt-bench-inputs-" + std::to_string(::getpid()) + "-" + std::to_string(count) + ".tessel");
    std::ofstream file(path);
    file << R"({"inputs": [{"key": "inputImage", "type": "image"})";
    for (int64_t i = 0; i < count; ++i)
        file << R"(, {"key": "k)" << i << R"(", "type": "number", "default": 0})";
    file << R"(], "outputs": [{"key": "outputImage", "source": "@inputImage"}]})";
    return path.string();
}

struct ManyInputs {
    Test::UnitHarness harness;
    Bench::RepeatingInput input{Bench::makeImageSample(64, 36, Platform::kPixelFormat_BGRA32)};
    std::string path;

    explicit ManyInputs(int64_t count) : path(compositionWithInputs(count)) {}
    ~ManyInputs() {
        harness.stop();
        harness.uninitialize();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }

    bool start() { return input.attach(harness) && harness.initialize() == 0 && harness.start() == 0; }

    // Sets the path and every input to 0.5, then renders one frame.
    bool loadAndRender(int64_t count) {
        if (harness.setPath(path) != 0) return false;
        auto settings = Platform::MutableDictionary::create();
        for (int64_t i = 0; i < count; ++i)
            settings->set("k" + std::to_string(i), Platform::Number::fromDouble(0.5));
        Platform::Dictionary* raw = settings.get();
        if (harness.set(Zelt::Unit::kZeltEffectUnitProperty_TesselPatchSettings, raw) != 0) return false;
        return render();
    }

    bool render() {
        uint32_t flags = 0;
        SampleBuffer* out = nullptr;
        const bool rendered = harness.table().render(harness.object(), 0, 0, &flags, &out) == 0 && out;
        if (out) out->release();
        return rendered;
    }
};

void BM_ManyInputsLoadAndFirstFrame(benchmark::State& state) {
    ManyInputs unit(state.range(0));
    if (!unit.start()) {
        state.SkipWithError("the unit does not start");
        return;
    }
    for (auto _ : state) {
        if (!unit.loadAndRender(state.range(0))) {
            state.SkipWithError("no frame came out");
            break;
        }
        // The next load must not find the path unchanged.
        state.PauseTiming();
        unit.harness.clearPath();
        state.ResumeTiming();
    }
}

void BM_ManyInputsFrame(benchmark::State& state) {
    ManyInputs unit(state.range(0));
    if (!unit.start() || !unit.loadAndRender(state.range(0))) {
        state.SkipWithError("the unit does not start");
        return;
    }
    for (auto _ : state) {
        if (!unit.render()) {
            state.SkipWithError("no frame came out");
            break;
        }
    }
}

BENCHMARK(BM_ManyInputsLoadAndFirstFrame)
    ->Arg(1000)
    ->Arg(40000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyInputsFrame)->Arg(1000)->Arg(40000)->Unit(benchmark::kMillisecond);

} // namespace
