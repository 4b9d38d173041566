// What tessel's conversions of a 1080p frame cost: the unit's 'BGRA' into the encoder's yuv420p
// (fast and exact modes, on one thread and on the writer's slice threads) and a decoder's yuv420p
// into '2vuy' for the unit. Processor time a frame is the figure to read (the sliced cases count
// the slice threads' time too: run with --benchmark_filter and compare the cpu column).

#include "Tools/tessel/Media/Convert/ThreadedConverter.h"
#include "Tools/tessel/Media/Convert/YCbCrRepack.h"
#include "Tools/tessel/Media/ImageView.h"

#include <benchmark/benchmark.h>

#include <cstdint>

using namespace Zelt::Tessel;
using Zelt::Platform::YCbCrMatrix;

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

// Smooth ramps with a little pseudo-random grain, opaque, as a rendered frame looks to the scaler.
OwnedImage grainyPicture(AVPixelFormat format) {
    OwnedImage image = OwnedImage::allocate(kWidth, kHeight, format);
    const ImageView& view = image.view();
    uint32_t state = 12345;
    for (size_t plane = 0; plane < 4 && view.planes[plane]; ++plane) {
        const int32_t rows = plane == 0 || format != AV_PIX_FMT_YUV420P ? kHeight : kHeight / 2;
        for (int32_t row = 0; row < rows; ++row)
            for (int32_t byte = 0; byte < view.strides[plane]; ++byte) {
                state = state * 1664525u + 1013904223u;
                const bool alpha = format == AV_PIX_FMT_BGRA && byte % 4 == 3;
                view.planes[plane][row * view.strides[plane] + byte] =
                    alpha ? 255 : static_cast<uint8_t>((byte / 8 + row / 5 + (state >> 29)) & 255);
            }
    }
    return image;
}

void BM_BgraToYuv420p(benchmark::State& state) {
    const auto mode = state.range(0) ? PixelConverter::Mode::Exact : PixelConverter::Mode::Fast;
    const int threads = static_cast<int>(state.range(1));
    const OwnedImage source = grainyPicture(AV_PIX_FMT_BGRA);
    const OwnedImage target = OwnedImage::allocate(kWidth, kHeight, AV_PIX_FMT_YUV420P);
    ThreadedConverter converter(threads, mode);
    for (auto _ : state) {
        converter.convert(source.view(), target.view(), YCbCrMatrix::BT709);
        benchmark::DoNotOptimize(target.view().planes[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
// Fast and exact, on one thread and on the writer's threads for 1080p.
BENCHMARK(BM_BgraToYuv420p)
    ->ArgNames({"exact", "threads"})
    ->Args({0, 1})
    ->Args({0, converterThreadsFor(kHeight)})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_Yuv420pInto2vuy(benchmark::State& state) {
    const OwnedImage source = grainyPicture(AV_PIX_FMT_YUV420P);
    const OwnedImage target = OwnedImage::allocate(kWidth, kHeight, AV_PIX_FMT_UYVY422);
    for (auto _ : state) {
        repackInto2vuy(source.view(), target.view().planes[0], static_cast<size_t>(target.view().strides[0]),
                       0, kHeight);
        benchmark::DoNotOptimize(target.view().planes[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Yuv420pInto2vuy)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
