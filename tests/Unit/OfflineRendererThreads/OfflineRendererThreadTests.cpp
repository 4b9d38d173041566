// Offline renderers on several threads at once, as two chained units run them: the upstream one on
// its worker, the downstream one on the graph's thread, each with a context of its own, each
// rendering, reading back and now and then being remade at another size while the other renders.
// A third thread may load compositions all the while, whose shader check makes and drops a
// context of its own. The software rasterizer does not survive this unless the GL work takes
// turns.

#include "Unit/Units/TesselPatch/OfflineRenderer.h"

#include "Platform/Composition/Composition.h"
#include "Platform/Media/PixelFormats.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Zelt::Platform;
using Zelt::Unit::OfflineRenderer;

namespace {

const std::string kInvert = std::string(ZELT_SOURCE_DIR) + "/Compositions/invert.tessel";

Ref<PixelBuffer> filledImage(uint32_t width, uint32_t height, uint8_t shade) {
    PixelBuffer* raw = nullptr;
    EXPECT_EQ(PixelBuffer::create(nullptr, int32_t(width), int32_t(height), kPixelFormat_BGRA32, 0, &raw), 0);
    auto image = adopt(raw);
    for (uint32_t y = 0; y < height; ++y) {
        auto* row = static_cast<uint8_t*>(image->baseAddress()) + y * image->bytesPerRow();
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t pixel[4] = {shade, 0x40, 0x80, 0xFF};
            std::memcpy(row + 4 * x, pixel, 4);
        }
    }
    return image;
}

struct Sizes {
    uint32_t width;
    uint32_t height;
};

// One chain link's renders: `frames` frames through renderers of the given sizes in turn (a new
// renderer every `perSize` frames), each run of `perThread` frames on a thread of its own, as a
// worker pool moves a unit's work between its threads. Counts the frames whose picture is not
// the inverted input, and the renderers or frames that could not be made.
struct Link {
    int perSize;
    std::vector<Sizes> sizes;
    int wrong = 0;
    int failures = 0;
};

void renderLink(Link& link, int frames, int perThread) {
    std::unique_ptr<OfflineRenderer> renderer;
    for (int first = 0; first < frames; first += perThread) {
        std::thread([&, first] {
            for (int frame = first; frame < std::min(frames, first + perThread); ++frame) {
                const Sizes size = link.sizes[size_t(frame / link.perSize) % link.sizes.size()];
                if (frame % link.perSize == 0) {
                    renderer.reset();
                    renderer = OfflineRenderer::initWithCompositionPath(kInvert, size.width, size.height);
                }
                if (!renderer) {
                    ++link.failures;
                    continue;
                }
                const auto shade = uint8_t(frame % 251);
                auto input = filledImage(size.width, size.height, shade);
                CompositionRenderer::FrameTime time{};
                time.seconds = frame / 30.0;
                time.delta = 1 / 30.0;
                time.index = frame;
                auto output = renderer->bitmapImageForTime(time, input.get(), nullptr);
                if (!output) {
                    ++link.failures;
                    continue;
                }
                const auto* pixel =
                    static_cast<const uint8_t*>(output->baseAddress()) + output->bytesPerRow() * 2 + 8;
                if (pixel[0] != uint8_t(255 - shade) || pixel[1] != 0xBF || pixel[2] != 0x7F) ++link.wrong;
            }
        }).join();
    }
}

struct Case {
    const char* name;
    bool checkShadersAlongside;
};

class OfflineRendererThreads : public Zelt::Test::BalancedTest, public testing::WithParamInterface<Case> {};

TEST_P(OfflineRendererThreads, RenderersOnTwoThreadsRenderAndAreRemadeWhileTheOtherRenders) {
    constexpr int kFrames = 1500;
    Link upstream{250, {{32, 24}, {40, 22}}};
    Link downstream{300, {{40, 22}, {32, 24}, {48, 30}}};
    std::atomic<bool> done{false};
    int loads = 0;
    std::thread loader;
    if (GetParam().checkShadersAlongside)
        loader = std::thread([&] {
            const std::string blur = std::string(ZELT_SOURCE_DIR) + "/Compositions/blur.tessel";
            while (!done.load())
                if (Composition::load(loads % 2 ? kInvert : blur)) ++loads;
        });
    std::thread a([&] { renderLink(upstream, kFrames, 40); });
    std::thread b([&] { renderLink(downstream, kFrames, 1000000); });
    a.join();
    b.join();
    done = true;
    if (loader.joinable()) {
        loader.join();
        EXPECT_GT(loads, 0);
    }
    for (const Link* link : {&upstream, &downstream}) {
        EXPECT_EQ(link->failures, 0);
        EXPECT_EQ(link->wrong, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, OfflineRendererThreads,
                         testing::Values(Case{"RenderersOnly", false}, Case{"ShaderChecksAlongside", true}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
