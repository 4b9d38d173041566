/*
 * Gives the stress tests a numbered stream of frames, the loops that pull a unit's outputs, and a
 * check that the outputs explain what became of those frames. A frame's index fixes its sequence
 * number, time and shade, so the accounting needs only the outputs in order and the number of
 * inputs. Run lengths shrink with the build or an environment variable, and a timer thread aborts
 * a run that hangs.
 */
#include "tests/Stress/StressSupport.h"

#include "Unit/Units/TesselPatch/ZeltTesselPatchProperties.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace Zelt::Test {

using namespace Zelt::Platform;

namespace {

// GCC defines the __SANITIZE_ macros, Clang answers through __has_feature. That test sits in a
// nested #if because a preprocessor without __has_feature could not parse the call.
double BuildScale() {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return 0.5;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
    return 0.5;
#else
    return 1.0;
#endif
#else
    return 1.0;
#endif
}

} // namespace

double StressScale() {
    if (const char* text = std::getenv("ZELT_STRESS_SCALE")) {
        const double value = std::strtod(text, nullptr);
        // Text that is no number parses as 0, so it falls back to the build's scale just as zero
        // or a negative value does.
        if (value > 0) return value;
    }
    return BuildScale();
}

int Scaled(int count, int minimum) {
    // The cast truncates: 3000 at scale 0.5 gives 1500, while at 0.01 it gives 30 and a minimum of
    // 300 wins.
    const int scaled = static_cast<int>(count * StressScale());
    return scaled < minimum ? minimum : scaled;
}

Watchdog::Watchdog(std::string what, std::chrono::seconds limit) {
    mThread = std::thread([this, what = std::move(what), limit] {
        std::unique_lock lock(mMutex);
        // The predicate ignores spurious wakeups and returns at once if the destructor disarmed
        // before this thread got here.
        if (mDone.wait_for(lock, limit, [this] { return mDisarmed; })) return;
        std::fprintf(stderr, "watchdog: %s did not finish within %lld s; deadlock?\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::abort();
    });
}

Watchdog::~Watchdog() {
    {
        // Set under the mutex, so the change cannot slip between the timer's check of the flag and
        // its sleep, which would lose the notification and make the join last the whole limit.
        std::lock_guard lock(mMutex);
        mDisarmed = true;
    }
    mDone.notify_all();
    mThread.join();
}

Ref<SampleBuffer> StressFrame(uint64_t index, int32_t width, int32_t height) {
    // The remainder fits a byte, and shades repeat every 251 frames: frame 252 looks like frame 1.
    const uint32_t shade = static_cast<uint32_t>(index % 251);
    const FrameTiming timing{static_cast<int64_t>(index) * kFrameDuration, kFrameDuration, kTimescale};
    return MakeBGRADataSample(width, height, index, timing, [shade](int32_t, int32_t) {
        return PackBGRA(uint8_t(shade), 0x40, 0x80, 0xFF);
    });
}

// Walks the outputs with `expected` as the boundary of what is explained. With expected 3, an
// output of sequence 5 lasting 2002 has one drop, so it covers 4 and 5, frame 3 is a gap, and
// expected becomes 6.
StreamAccount AccountFor(const std::vector<Ref<SampleBuffer>>& outputs, uint64_t inputs) {
    StreamAccount account;
    // Keeps the first text only, as later faults often follow from the first.
    const auto problem = [&](uint64_t& counter, uint64_t amount, const std::string& text) {
        counter += amount;
        if (account.firstProblem.empty()) account.firstProblem = text;
    };
    uint64_t expected = 0; // the first input no output has covered yet
    for (size_t i = 0; i < outputs.size(); ++i) {
        const SampleBuffer& output = *outputs[i];
        SampleTimingInfo timing{};
        if (output.getSampleTimingInfo(0, &timing) != 0) {
            problem(account.misplaced, 1, "output " + std::to_string(i) + " has no timing");
            // A refused output leaves `expected` alone, so its frames count as a gap before the
            // next accepted output, or as tail.
            continue;
        }
        const MediaTime duration = timing.duration;
        const uint64_t sequence = output.sequenceNumber();
        // At least one whole frame is required, otherwise the subtraction of 1 below could wrap.
        if (duration.timescale != kTimescale || duration.value < kFrameDuration ||
            duration.value % kFrameDuration != 0) {
            problem(account.misplaced, 1,
                    "output " + std::to_string(i) + " lasts " + std::to_string(duration.value) + "/" +
                        std::to_string(duration.timescale));
            continue;
        }
        const uint64_t drops = static_cast<uint64_t>(duration.value / kFrameDuration) - 1;
        const uint64_t first = sequence - drops;
        // When drops exceed the sequence, `first` has wrapped, so that test comes before the
        // comparison with `expected`.
        if (drops > sequence || first < expected) {
            problem(account.misplaced, 1,
                    "output " + std::to_string(i) + " (sequence " + std::to_string(sequence) +
                        ") covers frames already covered");
            continue;
        }
        // A wrong start time is counted, but the output still covers its frames because its
        // sequence and duration are usable.
        if (timing.presentationTimeStamp.timescale != kTimescale ||
            timing.presentationTimeStamp.value != static_cast<int64_t>(first) * kFrameDuration)
            problem(account.misplaced, 1,
                    "output " + std::to_string(i) + " starts at " +
                        std::to_string(timing.presentationTimeStamp.value) + " instead of " +
                        std::to_string(first * kFrameDuration));
        if (first > expected && account.outputs == 0) {
            // The first output is checked against nothing, so a loss before it shows nowhere.
            account.leadingLost += first - expected;
        } else if (first > expected) {
            const uint32_t flags = output.discontinuityFlags();
            if (flags & (Unit::kDiscontinuityFlag_ProcessingError | Unit::kDiscontinuityFlag_FramesMissing))
                account.flaggedLost += first - expected;
            else
                problem(account.unflaggedLost, first - expected,
                        "frames " + std::to_string(expected) + " to " + std::to_string(first - 1) +
                            " are lost and output " + std::to_string(i) + " carries no flag");
        }
        ++account.outputs;
        account.stretched += drops;
        expected = sequence + 1;
    }
    // Guards the unsigned subtraction when the outputs run past the number of inputs.
    account.tail = inputs > expected ? inputs - expected : 0;
    return account;
}

void PrintAccount(const char* what, uint64_t inputs, const StreamAccount& account) {
    std::printf(
        "[ stress   ] %s: %llu frames in, %zu out, %llu stretched into others, %llu lost and flagged, "
        "%llu lost before the first output, %llu unflagged (scale %.2f)\n",
        what, static_cast<unsigned long long>(inputs), account.outputs,
        static_cast<unsigned long long>(account.stretched),
        static_cast<unsigned long long>(account.flaggedLost),
        static_cast<unsigned long long>(account.leadingLost),
        static_cast<unsigned long long>(account.unflaggedLost), StressScale());
}

Ref<SampleBuffer> RenderUntilOutput(UnitHarness& harness, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        Ref<SampleBuffer> out;
        uint32_t flags = 0;
        // The status is ignored, so a failing render looks like one without output and is retried
        // until the limit.
        harness.render(out, flags);
        if (out) return out;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return nullptr;
}

bool Drain(UnitHarness& harness, std::vector<Ref<SampleBuffer>>& outputs, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        Ref<SampleBuffer> out;
        uint32_t flags = 0;
        harness.render(out, flags);
        // Kept before the end test, since the call that reports the end may also hand out a frame.
        if (out) outputs.push_back(std::move(out));
        // The stream has ended when the unit says so and holds nothing more.
        if ((flags & Unit::kZeltRenderFlag_EndOfData) && !(flags & Unit::kZeltRenderFlag_MoreOutput))
            return true;
        // Sleeps only when nothing came, so waiting outputs are collected without delay.
        if (!out) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

} // namespace Zelt::Test
