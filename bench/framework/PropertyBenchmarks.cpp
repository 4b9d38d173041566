// Property reads and writes through the host table: the dispatch from the table entry through the
// unit base to the effect unit's own properties.

#include "Unit/Units/TesselPatch/ZeltTesselPatchProperties.h"
#include "tests/Support/UnitHarness.h"

#include <benchmark/benchmark.h>

namespace {

using namespace Zelt;

void BM_PropertyGetQueueSize(benchmark::State& state) {
    Test::UnitHarness harness;
    for (auto _ : state) {
        uint32_t size = 0;
        if (harness.get(Unit::kZeltUnitProperty_CoprocessingQueueSize, size) != 0) {
            state.SkipWithError("the property cannot be read");
            break;
        }
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_PropertyGetQueueSize);

void BM_PropertyGetDimensions(benchmark::State& state) {
    Test::UnitHarness harness;
    for (auto _ : state) {
        Unit::TesselDimensions dimensions{};
        if (harness.get(Unit::kZeltUnitProperty_Dimensions, dimensions) != 0) {
            state.SkipWithError("the property cannot be read");
            break;
        }
        benchmark::DoNotOptimize(dimensions);
    }
}
BENCHMARK(BM_PropertyGetDimensions);

// Writing the value already held: no log line, no notification.
void BM_PropertySetSameValue(benchmark::State& state) {
    Test::UnitHarness harness;
    const uint8_t keep = 1;
    harness.set(Unit::kZeltUnitProperty_MaintainSourcePixelAspectRatio, keep);
    for (auto _ : state) {
        if (harness.set(Unit::kZeltUnitProperty_MaintainSourcePixelAspectRatio, keep) != 0) {
            state.SkipWithError("the property cannot be written");
            break;
        }
    }
}
BENCHMARK(BM_PropertySetSameValue);

// Every write changes the value and is announced to the (absent) listeners.
void BM_PropertySetChangedValue(benchmark::State& state) {
    Test::UnitHarness harness;
    uint8_t keep = 0;
    for (auto _ : state) {
        keep ^= 1;
        if (harness.set(Unit::kZeltUnitProperty_MaintainSourcePixelAspectRatio, keep) != 0) {
            state.SkipWithError("the property cannot be written");
            break;
        }
    }
}
BENCHMARK(BM_PropertySetChangedValue);

} // namespace
