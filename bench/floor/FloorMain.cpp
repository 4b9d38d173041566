// tessel_floor: the least a frame of each benchmark effect can cost on this machine's OpenGL:
// one held frame read where it lies (or uploaded), the effect's passes and read-back into reused
// memory, nothing else.
//
//   tessel_floor --effect sepia|blur|2vuy [--size WxH] [--frames N] [--warmup N] [--radius R]
//                [--taps offset|fetched] [--pattern opaque|translucent] [--form classic|wide]
//                [--bytes near|exact] [--read in-place|upload] [--source FILE] [--result FILE]
//
// --read in-place (the default where the wide form is drawn and the driver takes client memory as
// a buffer's store) has the passes read the held frame's own memory through a buffer texture;
// upload (the default otherwise) copies it into a texture for every frame.
// --form wide (the default for a width that is a multiple of 4) takes four pixels a texel and a
// fragment in unsigned-integer textures; classic (the default otherwise) one pixel an RGBA8 texel.
// --bytes exact makes the wide form's bytes the classic form's exactly; near (the default), the
// fewer instructions, keeps them within 1.
// The built-in pattern is opaque unless translucent (a translucent frame takes the blend's and the
// blur's alpha-weighted programs). --source reads the held frame (BGRA, or '2vuy' for 2vuy, rows without
// padding) instead of the built-in pattern; --result writes the last frame's B, G, R, A rows without padding.
// Prints one line with the frames per second; exits 1 when GL fails or the result is wrong.

#include "bench/floor/EglSession.h"
#include "bench/floor/FloorFrames.h"
#include "bench/floor/FloorRenderer.h"

#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

namespace {

using namespace Zelt::Floor;

struct Options {
    Effect effect = Effect::Sepia;
    const char* effectName = "sepia";
    int32_t width = 1920;
    int32_t height = 1080;
    int64_t frames = 600;
    int64_t warmup = 30;
    float radius = 4.0f;
    BlurTaps taps = BlurTaps::Offset;
    bool translucent = false;
    const char* form = nullptr; // null: wide where the width allows it
    WideBytes wideBytes = WideBytes::Near;
    const char* read = nullptr; // null: in place where the form and the driver allow it
    std::string source;
    std::string result;
};

// Sets `out` to the choice named `value`; false when none is.
template <typename T>
bool choose(const char* value, std::initializer_list<std::pair<const char*, T>> choices, T& out) {
    for (const auto& [name, choice] : choices)
        if (std::strcmp(value, name) == 0) {
            out = choice;
            return true;
        }
    return false;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (name == "--effect") {
            options.effectName = value;
            if (!choose(value,
                        {{"sepia", Effect::Sepia}, {"blur", Effect::Blur}, {"2vuy", Effect::Unpack2vuy}},
                        options.effect))
                return false;
        } else if (name == "--size") {
            if (std::sscanf(value, "%dx%d", &options.width, &options.height) != 2) return false;
        } else if (name == "--frames") {
            options.frames = std::atoll(value);
        } else if (name == "--warmup") {
            options.warmup = std::atoll(value);
        } else if (name == "--radius") {
            options.radius = static_cast<float>(std::atof(value));
        } else if (name == "--taps") {
            if (!choose(value, {{"fetched", BlurTaps::Fetched}, {"offset", BlurTaps::Offset}}, options.taps))
                return false;
        } else if (name == "--pattern") {
            if (!choose(value, {{"translucent", true}, {"opaque", false}}, options.translucent)) return false;
        } else if (name == "--form") {
            if (std::strcmp(value, "classic") != 0 && std::strcmp(value, "wide") != 0) return false;
            options.form = value;
        } else if (name == "--bytes") {
            if (!choose(value, {{"exact", WideBytes::Exact}, {"near", WideBytes::Near}}, options.wideBytes))
                return false;
        } else if (name == "--read") {
            if (std::strcmp(value, "in-place") != 0 && std::strcmp(value, "upload") != 0) return false;
            options.read = value;
        } else if (name == "--source") {
            options.source = value;
        } else if (name == "--result") {
            options.result = value;
        } else {
            return false;
        }
    }
    return options.width >= 2 && options.height >= 2 && options.width <= 16384 && options.height <= 16384 &&
           options.frames > 0 && options.warmup >= 0 && options.radius > 0.0f && options.radius <= 100.0f;
}

// Page-aligned memory: the result rows, reused for every frame as the unit's pool does, and the
// held frame, which a buffer can then stand for.
class PageBlock {
public:
    explicit PageBlock(size_t size) : mSize(size) {
        void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        mBytes = memory == MAP_FAILED ? nullptr : static_cast<uint8_t*>(memory);
    }
    ~PageBlock() {
        if (mBytes) munmap(mBytes, mSize);
    }
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;
    uint8_t* bytes() const noexcept { return mBytes; }

private:
    size_t mSize;
    uint8_t* mBytes;
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: tessel_floor --effect sepia|blur|2vuy [--size WxH] [--frames N] "
                     "[--warmup N] [--radius R]\n"
                     "                    [--taps offset|fetched] [--pattern opaque|translucent] "
                     "[--form classic|wide]\n"
                     "                    [--bytes near|exact] [--read in-place|upload] [--source FILE] "
                     "[--result FILE]\n");
        return 2;
    }
    const bool widthFitsWide = options.width % 4 == 0;
    if (options.form && std::strcmp(options.form, "wide") == 0 && !widthFitsWide) {
        std::fprintf(stderr, "tessel_floor: --form wide needs a width that is a multiple of 4, not %d\n",
                     options.width);
        return 2;
    }
    const bool wide = options.form ? std::strcmp(options.form, "wide") == 0 : widthFitsWide;
    EglSession session;
    if (!session.ready()) {
        std::fprintf(stderr, "tessel_floor: %s\n", session.error().c_str());
        return 1;
    }
    std::string error;
    Frame source;
    if (options.source.empty()) {
        source = makeSourceFrame(options.effect, options.width, options.height, options.translucent);
    } else if (!readSourceFrame(options.source, options.effect, options.width, options.height, &source,
                                &error)) {
        std::fprintf(stderr, "tessel_floor: %s\n", error.c_str());
        return 1;
    }
    const size_t resultRowBytes = (size_t(options.width) * 4 + 63) / 64 * 64;
    PageBlock result(resultRowBytes * size_t(options.height));
    PageBlock held(source.bytes.size());
    if (!result.bytes() || !held.bytes()) {
        std::fprintf(stderr, "tessel_floor: no memory for the frames\n");
        return 1;
    }
    std::memcpy(held.bytes(), source.bytes.data(), source.bytes.size());
    const bool inPlace =
        options.read ? std::strcmp(options.read, "in-place") == 0 : wide && FloorRenderer::canReadInPlace();
    FloorSetup setup;
    setup.effect = options.effect;
    setup.width = options.width;
    setup.height = options.height;
    setup.blurRadius = options.radius;
    setup.blurTaps = options.taps;
    setup.form = wide ? Form::Wide : Form::Classic;
    setup.wideBytes = options.wideBytes;
    setup.sourceRowBytes = source.rowBytes;
    setup.resultRowBytes = resultRowBytes;
    setup.readInPlace = inPlace;
    auto renderer = FloorRenderer::create(setup, &error);
    if (!renderer) {
        std::fprintf(stderr, "tessel_floor: %s\n", error.c_str());
        return 1;
    }

    auto frame = [&] { return renderer->renderFrame(held.bytes(), result.bytes()); };
    for (int64_t i = 0; i < options.warmup; ++i)
        if (!frame()) {
            std::fprintf(stderr, "tessel_floor: GL reported an error\n");
            return 1;
        }
    const auto started = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < options.frames; ++i)
        if (!frame()) {
            std::fprintf(stderr, "tessel_floor: GL reported an error\n");
            return 1;
        }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (!options.result.empty() && !writeResultFrame(options.result, result.bytes(), resultRowBytes,
                                                     options.width, options.height, &error)) {
        std::fprintf(stderr, "tessel_floor: %s\n", error.c_str());
        return 1;
    }
    const std::string wrong =
        checkResult(options.effect, source, result.bytes(), resultRowBytes, options.radius);
    if (!wrong.empty()) {
        std::fprintf(stderr, "tessel_floor: wrong result: %s\n", wrong.c_str());
        return 1;
    }
    std::printf("floor %s %dx%d %s%s on %s: %lld frames in %.3f s, %.1f frames/s\n", options.effectName,
                options.width, options.height, wide ? "wide" : "classic", inPlace ? ", read in place" : "",
                session.renderer().c_str(), static_cast<long long>(options.frames), seconds,
                double(options.frames) / seconds);
    return 0;
}
