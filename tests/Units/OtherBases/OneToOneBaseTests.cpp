/*
 * Drives a unit with one input and one output through its function table and checks how samples,
 * flags and statuses travel between the upstream callback, the DoOneToOne hook and the caller. A
 * test queues pulls in Upstream or answers in ScriptedUnit, connects the callback, renders, and
 * then compares the result with the number of pulls and with what the hook recorded. Empty queues
 * fall back to defaults that let samples flow, so a test scripts just the calls it cares about.
 * The state under test is what the unit remembers between renders: more output pending, or the end
 * of the stream.
 */
#include "Units/ZeltUPublic/OtherBases/ZeltUOneToOneBase.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Units/ZeltUBase/UnitTestKit.h"

#include <deque>
#include <functional>

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using Zelt::Test::HostedUnit;

namespace {

// What DoOneToOne answers on one call: the flags it sets, whether it emits a sample, its status.
struct Answer {
    // The defaults let a test write just the leading fields: {kZeltRenderFlag_MoreOutput} still
    // emits with status 0, while {kZeltRenderFlag_EndOfData, false} emits nothing.
    uint32_t flags = 0;
    bool emit = true;
    int32_t status = 0;
};

// The flags are those the hook received, taken before its answer replaces them.
struct Seen {
    bool hadInput;
    uint32_t flags;
};

class ScriptedUnit : public ZeltUOneToOneBase {
public:
    using ZeltUOneToOneBase::ZeltUOneToOneBase;
    std::deque<Answer> answers; // empty: hand the input through
    std::vector<Seen> seen;

    int32_t DoOneToOne(SampleBuffer* input, uint32_t, uint32_t& flags, Ref<SampleBuffer>& out) override {
        // Record first: flags is both input and output here, and the answer overwrites it a few
        // lines below.
        seen.push_back({input != nullptr, flags});
        Answer answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        flags = answer.flags;
        // A failing answer emits nothing even when emit is true. Retaining the input gives out a
        // reference of its own, apart from the one the pull delivered. Without input the hook
        // makes sample 900, which a test can tell from the upstream samples counted from 1.
        if (answer.emit && answer.status == 0)
            out = input ? Ref<SampleBuffer>::retain(input) : Zelt::Test::MakeSample(nullptr, 900);
        return answer.status;
    }
    using ZeltUOneToOneBase::mEndOfInput;
};

// The upstream: an input callback that answers each pull as scripted (by default: a sample).
struct Pull {
    int32_t status = 0;
    uint32_t flags = 0;
    bool sample = true;
};

struct Upstream {
    std::deque<Pull> pulls;
    int calls = 0;
    uint64_t next = 1;

    // Registered with the Upstream itself as refCon, so the static function can reach the queue
    // and the counter. Each call is counted, including those scripted to fail.
    static int32_t Proc(void* refCon, uint32_t, uint32_t, uint32_t* actionFlags, SampleBuffer** sample) {
        auto* self = static_cast<Upstream*>(refCon);
        ++self->calls;
        Pull pull;
        if (!self->pulls.empty()) {
            pull = self->pulls.front();
            self->pulls.pop_front();
        }
        *actionFlags = pull.flags;
        // detach hands the reference to the puller. The sample is delivered even beside an error
        // status, which lets a test check that a failed pull does not leak it.
        if (pull.sample) *sample = Zelt::Test::MakeSample(nullptr, self->next++).detach();
        return pull.status;
    }
};

template <class T>
class OneToOneFixture : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests use hosted.unit
    // without checking it again.
    void SetUp() override { ASSERT_NE(hosted.unit, nullptr); }
    // Call this before rendering; a test that leaves it out exercises the unconnected input.
    void ConnectUpstream() {
        const InputCallback callback{&Upstream::Proc, &upstream};
        ASSERT_EQ(hosted.table()->setProperty(hosted.get(), kZeltUnitProperty_InputCallback,
                                              kZeltUnitScope_Input, 0, &callback, sizeof callback),
                  0);
    }
    struct Result {
        int32_t status;
        uint32_t flags;
        Ref<SampleBuffer> sample;
    };
    Result Render(uint32_t output = 0) {
        // The flags start as 0xFFFF, so a render that returns without writing them fails the
        // comparison with 0 instead of passing by chance.
        Result result{0, 0xFFFF, nullptr};
        SampleBuffer* sample = nullptr;
        result.status = hosted.table()->render(hosted.get(), output, 0, &result.flags, &sample);
        // Takes over the reference that render handed out without adding one, which keeps the
        // retain counts seen by the tests exact.
        result.sample = Ref<SampleBuffer>::adopt(sample);
        return result;
    }

    // First member, so that it checks the counters after the units are gone.
    Zelt::Test::LiveObjectsGuard guard;
    Upstream upstream;
    // Declared after upstream and therefore destroyed before it, because the connected callback
    // holds a pointer to upstream.
    HostedUnit<T> hosted;
};

using PlainOneToOne = OneToOneFixture<ZeltUOneToOneBase>;
using OneToOne = OneToOneFixture<ScriptedUnit>;

} // namespace

TEST_F(PlainOneToOne, WithoutAHookEveryRenderConsumesOneInputAndEmitsNothing) {
    ConnectUpstream();
    for (int i = 1; i <= 3; ++i) {
        auto result = Render();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.sample, nullptr);
        EXPECT_EQ(result.flags, 0u);
        EXPECT_EQ(upstream.calls, i);
        // The result is still in scope but holds no sample, so a count of 0 shows that the pulled
        // sample was released within the render itself.
        EXPECT_EQ(LiveObjects::count("SampleBuffer"), 0);
    }
}

TEST_F(OneToOne, AnUnconnectedInputPullsNothing) {
    for (int i = 0; i < 2; ++i) {
        auto result = Render();
        EXPECT_EQ(result.status, kZeltUnitErr_NoConnection);
        EXPECT_EQ(result.flags, 0u);
    }
    // The hook is not called at all here, unlike after a pull that fails on a connected input.
    EXPECT_TRUE(hosted.unit->seen.empty());
    EXPECT_FALSE(hosted.unit->IsInputConnected(0));
    EXPECT_FALSE(hosted.unit->IsInputConnected(3));
}

TEST_F(OneToOne, SamplesPassThroughTheHook) {
    ConnectUpstream();
    auto result = Render();
    ASSERT_EQ(result.status, 0);
    ASSERT_NE(result.sample, nullptr);
    // Number 1 is the first upstream sample; 900 would mean that the hook ran without input.
    EXPECT_EQ(result.sample->sequenceNumber(), 1u);
    EXPECT_EQ(result.sample->retainCount(), 1); // the pulled reference was released
    EXPECT_TRUE(hosted.unit->IsInputConnected(0));
}

TEST_F(OneToOne, MoreOutputSkipsThePullUntilTheHookStopsAskingForIt) {
    ConnectUpstream();
    hosted.unit->answers = {{kZeltRenderFlag_MoreOutput}, {kZeltRenderFlag_MoreOutput}, {0}, {0}};
    const uint32_t expectedFlags[] = {kZeltRenderFlag_MoreOutput, kZeltRenderFlag_MoreOutput, 0, 0};
    // Call 1 pulls and answers more output, so call 2 does not pull. Call 2 asks again, so call 3
    // does not pull either. Call 3 answers 0, and call 4 pulls for the second time.
    const int expectedPulls[] = {1, 1, 1, 2};
    for (int i = 0; i < 4; ++i) {
        auto result = Render();
        EXPECT_EQ(result.status, 0) << i;
        EXPECT_EQ(result.flags, expectedFlags[i]) << i;
        EXPECT_EQ(upstream.calls, expectedPulls[i]) << i;
        // Calls 2 and 3 have no input, yet a sample comes out because the hook makes its own.
        EXPECT_NE(result.sample, nullptr) << i;
    }
    const auto& seen = hosted.unit->seen;
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[0].hadInput);
    EXPECT_FALSE(seen[1].hadInput);
    EXPECT_FALSE(seen[2].hadInput);
    EXPECT_TRUE(seen[3].hadInput);
}

TEST_F(OneToOne, EndOfDataEndsTheStreamUntilAResetOfAnyKind) {
    // Each entry is one way to lift the end of the stream. They run in turn on the same unit, so
    // an entry that failed to resume it would also disturb the rounds after it.
    const std::function<void(ScriptedUnit&, const Zelt::Test::HostedUnit<ScriptedUnit>&)> resets[] = {
        [](ScriptedUnit&, const auto& h) {
            ASSERT_EQ(h.table()->uninitialize(h.get()), 0);
            ASSERT_EQ(h.table()->initialize(h.get()), 0);
        },
        [](ScriptedUnit& u, const auto&) { u.Cleanup(); },
        [](ScriptedUnit&, const auto& h) {
            ASSERT_EQ(h.table()->reset(h.get(), kZeltUnitScope_Global, 0), 0);
        },
        [](ScriptedUnit&, const auto& h) {
            ASSERT_EQ(h.table()->reset(h.get(), kZeltUnitScope_Input, 0), 0);
        },
        [](ScriptedUnit&, const auto& h) {
            ASSERT_EQ(h.table()->reset(h.get(), kZeltUnitScope_Output, 0), 0);
        },
    };
    ConnectUpstream();
    ASSERT_EQ(hosted.table()->initialize(hosted.get()), 0);
    for (size_t i = 0; i < std::size(resets); ++i) {
        // One answer is queued, so the render after the reset finds the queue empty and hands its
        // input through with flags 0.
        hosted.unit->answers = {{kZeltRenderFlag_EndOfData, false}};
        auto ended = Render();
        EXPECT_EQ(ended.status, 0) << i;
        EXPECT_EQ(ended.flags, kZeltRenderFlag_EndOfData) << i;
        // Taken after the ending render, so that any later pull shows up as a difference.
        const int pulls = upstream.calls;
        for (int repeat = 0; repeat < 2; ++repeat) {
            auto after = Render();
            EXPECT_EQ(after.status, 0) << i;
            EXPECT_EQ(after.flags, kZeltRenderFlag_EndOfData) << i;
            EXPECT_EQ(after.sample, nullptr) << i;
        }
        EXPECT_EQ(upstream.calls, pulls) << i;
        // Past the end RenderBus answers before it looks at the output, so even one that does
        // not exist gets the end of data.
        uint32_t flags = 0;
        Ref<SampleBuffer> none;
        EXPECT_EQ(hosted.unit->RenderBus(4, 0, &flags, none), 0) << i;
        EXPECT_EQ(flags, kZeltRenderFlag_EndOfData) << i;

        resets[i](*hosted.unit, hosted);
        auto resumed = Render();
        EXPECT_EQ(resumed.status, 0) << i;
        EXPECT_EQ(resumed.flags, 0u) << i;
        EXPECT_EQ(upstream.calls, pulls + 1) << i;
    }
}

TEST_F(OneToOne, BothBitsMeanMoreOutputAndTheStreamGoesOn) {
    ConnectUpstream();
    hosted.unit->answers = {{kZeltRenderFlag_MoreOutput | kZeltRenderFlag_EndOfData}};
    // More output wins over end of data: the second bit is dropped from the returned flags and the
    // unit does not mark its input as ended.
    EXPECT_EQ(Render().flags, kZeltRenderFlag_MoreOutput);
    EXPECT_FALSE(hosted.unit->mEndOfInput);
    auto next = Render();
    EXPECT_EQ(next.flags, 0u);
    EXPECT_FALSE(hosted.unit->seen.back().hadInput);
}

TEST_F(OneToOne, TheUpstreamEndReachesTheHookOnceInputRunsOut) {
    ConnectUpstream();
    // The end flag arrives with the last sample. The hook first gets that sample with flags 0, and
    // gets the end flag on the next call, which has no input. The second pull carries no flags, so
    // the bit must have been kept from the first.
    upstream.pulls = {{0, kZeltRenderFlag_EndOfData, true}, {0, 0, false}};
    ASSERT_EQ(Render().status, 0);
    ASSERT_EQ(Render().status, 0);
    const auto& seen = hosted.unit->seen;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].hadInput);
    EXPECT_EQ(seen[0].flags, 0u);
    EXPECT_FALSE(seen[1].hadInput);
    EXPECT_EQ(seen[1].flags, kZeltRenderFlag_EndOfData);
}

TEST_F(OneToOne, TheMoreOutputBitOfThePullIsCarriedToTheCaller) {
    ConnectUpstream();
    // The hook answers 0, so the bit the caller sees can come from the pull alone. The extra bit
    // 0x40 is filtered out on the way.
    upstream.pulls = {{0, kZeltRenderFlag_MoreOutput | 0x40, true}};
    hosted.unit->answers = {{0}, {0}};
    EXPECT_EQ(Render().flags, kZeltRenderFlag_MoreOutput);
    upstream.pulls = {{0, 0, true}};
    EXPECT_EQ(Render().flags, 0u);
}

TEST_F(OneToOne, AFailedPullStillRunsTheHookWithoutInput) {
    ConnectUpstream();
    // The pull delivers a sample along with its error. The unit drops both: the hook sees no
    // input, and the caller gets the hook's status 0 rather than -12.
    upstream.pulls = {{-12, 0, true}};
    auto result = Render();
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(hosted.unit->seen.size(), 1u);
    EXPECT_FALSE(hosted.unit->seen[0].hadInput);
    EXPECT_EQ(LiveObjects::count("SampleBuffer"), 1); // the hook's own sample, held by `result`
}

TEST_F(OneToOne, AHookFailureReturnsItsStatusAndNoOutput) {
    ConnectUpstream();
    hosted.unit->answers = {{kZeltRenderFlag_MoreOutput, true, -44}};
    auto result = Render();
    EXPECT_EQ(result.status, -44);
    // The flags the hook set are cleared on failure, so the caller is not told to come back for
    // more output.
    EXPECT_EQ(result.flags, 0u);
    EXPECT_EQ(result.sample, nullptr);
    EXPECT_EQ(LiveObjects::count("SampleBuffer"), 0);
    // The failed call did not leave more output pending.
    Render();
    // One pull for the failed call and one for this render. Had more output stayed pending, the
    // second pull would have been skipped and the count would be 1.
    EXPECT_EQ(upstream.calls, 2);
}

TEST_F(OneToOne, AMissingOutputElementIsAnInvalidElement) {
    ConnectUpstream();
    EXPECT_EQ(Render(2).status, kZeltUnitErr_InvalidElement);
    // The output is checked before anything is pulled, so a bad index does not use up an upstream
    // sample.
    EXPECT_EQ(upstream.calls, 0);
}
