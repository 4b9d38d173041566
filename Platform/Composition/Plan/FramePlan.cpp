/*
 * Plans a frame in three stages held by a single-use Planner: it decides which nodes run and which
 * images need a texture of their own, emits the steps in an order that satisfies every read, then
 * marks after which step each pooled target is free. FramePlan::build tries the fused plan first
 * and plans again without fusing when a pass would need too many texture units. A fused plan is
 * finally checked for whether it can be drawn wide. The planning relies throughout on plan nodes
 * standing after the nodes they read.
 */
#include "Platform/Composition/Plan/FramePlan.h"

#include "Platform/Composition/Document/PatchClass.h"
#include "Platform/Composition/Plan/PointwiseKernels.h"

#include <algorithm>
#include <optional>

namespace Zelt::Platform {

namespace {

// Texture units every GL 3.3 implementation has for a fragment shader.
constexpr size_t kTextureUnits = 16;

// Pointwise nodes can be computed inside another pass, a blur can read a raw upload or draw into
// the drawable, and the rest get a step and a target of their own.
enum class Role { Pointwise, Blur, Other };

// A class that is not found counts as Other, the role for which nothing is fused or skipped.
Role roleOf(const PlanNode& node) {
    const PatchClass* patchClass = findPatchClass(node.patch->className);
    if (!patchClass) return Role::Other;
    if (isPointwiseClass(patchClass->kind)) return Role::Pointwise;
    return patchClass->kind == PatchClassKind::GaussianBlur ? Role::Blur : Role::Other;
}

// Ports and inputs run in parallel, so `port` indexes both node.patch->inputPorts and node.inputs.
bool isImagePort(const PlanNode& node, size_t port) {
    return node.patch->inputPorts[port].type == CompositionValueType::Image;
}

// Serves one build() call, which moves the result out. It keeps references to the plan and the
// inputs, so both must outlive it.
class Planner {
public:
    Planner(const RenderPlan& plan, size_t output, const std::vector<FrameInput>& inputs, int32_t width,
            int32_t height, bool swapRedBlue, bool fuse)
        : mNodes(plan.nodes()), mInputs(inputs), mWidth(width), mHeight(height), mSwapRedBlue(swapRedBlue),
          mFuse(fuse), mOutput(plan.outputs()[output]) {}

    // False when a pass would need more texture units than GL promises.
    bool build(FramePlan& result) {
        // The order matters: schedule() reads the decisions made by classify(), and
        // assignReleases() needs the finished list because it works with step positions.
        classify();
        schedule();
        // `result` is still untouched here, so the caller can hand the same object to a second
        // Planner.
        if (!mFits) return false;
        assignReleases();
        result = std::move(mResult);
        return true;
    }

private:
    void classify() {
        const size_t count = mNodes.size();
        mRoles.resize(count);
        for (size_t n = 0; n < count; ++n)
            mRoles[n] = roleOf(mNodes[n]);

        // Nodes to render: those the output image depends on, and every other needed node that
        // is not pointwise (it may hold state or fail, as it always did), with what they read.
        mActive.assign(count, false);
        if (mOutput.kind == PlanSource::Kind::NodeOutput) mActive[mOutput.index] = true;
        for (size_t n = 0; n < count; ++n)
            if (mNodes[n].needed && mRoles[n] != Role::Pointwise) mActive[n] = true;
        // One walk from the back marks indirect dependencies too, since a node's inputs have lower
        // indices: if 5 reads 3 and 3 reads 1, visiting 5 marks 3 before 3 is visited, and that
        // marks 1.
        for (size_t n = count; n-- > 0;)
            if (mActive[n])
                for (const PlanSource& source : mNodes[n].inputs)
                    if (source.kind == PlanSource::Kind::NodeOutput) mActive[source.index] = true;

        // Only image ports of active nodes count from here on; a node read through two ports has
        // two consumers.
        mConsumers.assign(count, 0);
        mReadAsTexture.assign(count, false);
        const size_t inputCount = mInputs.size();
        mReadByPointwise.assign(inputCount, false);
        mReadByBlur.assign(inputCount, false);
        mReadByOther.assign(inputCount, false);
        for (size_t n = 0; n < count; ++n) {
            if (!mActive[n]) continue;
            for (size_t port = 0; port < mNodes[n].inputs.size(); ++port) {
                if (!isImagePort(mNodes[n], port)) continue;
                const PlanSource& source = mNodes[n].inputs[port];
                if (source.kind == PlanSource::Kind::NodeOutput) {
                    ++mConsumers[source.index];
                    // Blurs and other patches sample their input, so a pointwise node they read
                    // cannot stay a mere expression inside a pass.
                    if (mRoles[n] != Role::Pointwise) mReadAsTexture[source.index] = true;
                } else if (source.kind == PlanSource::Kind::PublishedInput && hasImage(source.index)) {
                    (mRoles[n] == Role::Pointwise ? mReadByPointwise
                     : mRoles[n] == Role::Blur    ? mReadByBlur
                                                  : mReadByOther)[source.index] = true;
                }
            }
        }
        const bool outputIsInput =
            mOutput.kind == PlanSource::Kind::PublishedInput && hasImage(mOutput.index);
        mDecodeToTexture.assign(inputCount, false);
        for (size_t i = 0; i < inputCount; ++i) {
            if (!hasImage(i)) continue;
            const bool inline8 = inlineable(i);
            // A texture is made if one reader cannot do without it: another kind of patch always
            // needs it, a pointwise patch or the output only when the image cannot be decoded
            // inline, and a blur unless the image is inlineable and its decoder just reorders
            // channels. In a 1920x1080 frame, a 1280x720 image read by a pointwise patch is
            // decoded to a texture, while a 1920x1080 one is not.
            mDecodeToTexture[i] = mReadByOther[i] || (mReadByPointwise[i] && !inline8) ||
                                  (mReadByBlur[i] && !(inline8 && mInputs[i].reorders)) ||
                                  (outputIsInput && mOutput.index == i && !inline8);
        }
        mMaterialized.assign(count, true);
        // A pointwise node gets a target only when fusing is off or something samples it;
        // otherwise the passes that read it compute it.
        for (size_t n = 0; n < count; ++n)
            if (mRoles[n] == Role::Pointwise) mMaterialized[n] = !mFuse || mReadAsTexture[n];
        // With consumers the blur needs its target anyway, and the output is then copied from it.
        if (mFuse && mOutput.kind == PlanSource::Kind::NodeOutput && mRoles[mOutput.index] == Role::Blur &&
            mConsumers[mOutput.index] == 0)
            mMaterialized[mOutput.index] = false; // it draws into the drawable itself
    }

    bool hasImage(size_t input) const { return input < mInputs.size() && mInputs[input].image; }
    // Decoded inside the passes that read it: a pixel of the image is a pixel of the frame.
    bool inlineable(size_t input) const {
        // Without fusing this is false for every input, which sends all images through textures.
        return mFuse && hasImage(input) && mInputs[input].width == mWidth && mInputs[input].height == mHeight;
    }
    // Once a texture exists for one reader, the passes sample it as well instead of decoding the
    // image again.
    bool decodedInline(size_t input) const { return inlineable(input) && !mDecodeToTexture[input]; }

    // Uploads and decodes come first, then the nodes in plan order, then whatever the output still
    // needs. Each step thus finds the images it reads already made.
    void schedule() {
        for (size_t i = 0; i < mInputs.size(); ++i) {
            const bool outputReads = mOutput.kind == PlanSource::Kind::PublishedInput && mOutput.index == i;
            // An image that no active node and no output reads is not uploaded at all.
            if (!hasImage(i) || !(mReadByPointwise[i] || mReadByBlur[i] || mReadByOther[i] || outputReads))
                continue;
            add({FrameStep::Kind::Upload, i});
            if (mDecodeToTexture[i]) add({FrameStep::Kind::Decode, i});
        }
        for (size_t n = 0; n < mNodes.size(); ++n) {
            if (!mActive[n]) continue;
            switch (mRoles[n]) {
            case Role::Pointwise:
                // One that is not materialized gets no step here; addPass() pulls it into each
                // pass that reads it, so two such passes both compute it.
                if (mMaterialized[n]) addPass(n, false);
                break;
            case Role::Blur: {
                FrameStep step{FrameStep::Kind::Blur, n};
                step.toDrawable = !mMaterialized[n];
                size_t port = 0;
                if (mNodes[n].patch->findInputPort("inputImage", &port)) {
                    const PlanSource& source = mNodes[n].inputs[port];
                    // Must agree with the blur condition in classify(): no decoded texture exists
                    // in this case, so the blur has to start from the raw one.
                    step.blurFromRaw = source.kind == PlanSource::Kind::PublishedInput &&
                                       decodedInline(source.index) && mInputs[source.index].reorders;
                }
                add(std::move(step));
                break;
            }
            case Role::Other:
                add({FrameStep::Kind::Node, n});
                break;
            }
        }
        switch (mOutput.kind) {
        case PlanSource::Kind::NodeOutput: {
            const size_t m = mOutput.index;
            // Three outcomes: a pointwise node without a target draws its pass into the drawable,
            // a node with a target is copied, and a blur without a target has already drawn there,
            // so nothing is added.
            if (mRoles[m] == Role::Pointwise && !mMaterialized[m])
                addPass(m, true);
            else if (mMaterialized[m])
                addCopy({mOutput.kind, mOutput.index});
            break;
        }
        case PlanSource::Kind::PublishedInput:
            if (!hasImage(mOutput.index)) {
                add({FrameStep::Kind::ClearDrawable});
            } else if (decodedInline(mOutput.index)) {
                // A pass without stages that only decodes the image. SIZE_MAX stands for no plan
                // node, as the pass fills no pooled target.
                PassLayout layout;
                layout.decodedOutput = mOutput.index;
                layout.swapRedBlue = mSwapRedBlue;
                addPassStep(std::move(layout), {}, SIZE_MAX, true);
            } else {
                addCopy({mOutput.kind, mOutput.index});
            }
            break;
        default:
            add({FrameStep::Kind::ClearDrawable});
            break;
        }
    }

    void add(FrameStep step) { mResult.steps.push_back(std::move(step)); }

    void addCopy(const ImageSource& source) {
        FrameStep step{FrameStep::Kind::Copy};
        step.source = source;
        add(std::move(step));
    }

    // The pass of pointwise node `root` with the pointwise nodes it reads that have no texture.
    void addPass(size_t root, bool toDrawable) {
        // Grows while it is walked, which collects chains of any depth; hence the loop by index,
        // as push_back may move the elements. The search keeps a node read along two paths from
        // being added twice.
        std::vector<size_t> members{root};
        for (size_t i = 0; i < members.size(); ++i) {
            const PlanNode& node = mNodes[members[i]];
            for (size_t port = 0; port < node.inputs.size(); ++port) {
                const PlanSource& source = node.inputs[port];
                if (!isImagePort(node, port) || source.kind != PlanSource::Kind::NodeOutput) continue;
                const size_t m = source.index;
                if (mRoles[m] == Role::Pointwise && !mMaterialized[m] &&
                    std::find(members.begin(), members.end(), m) == members.end())
                    members.push_back(m);
            }
        }
        // Ascending order puts each stage after those it reads and the root last, where FusedPass
        // takes the result from. Root 7 reading 4 and 2, with 4 reading 2, becomes 2, 4, 7.
        std::sort(members.begin(), members.end());

        PassLayout layout;
        // Channels are swapped only on the way into the drawable; a pooled target is read again by
        // later steps, which expect the usual order.
        layout.swapRedBlue = toDrawable && mSwapRedBlue;
        layout.writesTexture = !toDrawable;
        SlotSources slots;
        // Gives equal sources the same slot, so an image read by several stages takes one texture
        // unit.
        auto slotFor = [&](const PlanSource& source) {
            const ImageSource wanted{source.kind, source.index};
            for (size_t s = 0; s < slots.size(); ++s)
                if (slots[s] == wanted) return s;
            slots.push_back(wanted);
            return slots.size() - 1;
        };
        for (size_t member : members) {
            PassStage stage;
            stage.node = member;
            const PlanNode& node = mNodes[member];
            for (size_t port = 0; port < node.inputs.size(); ++port) {
                if (!isImagePort(node, port)) continue;
                const PlanSource& source = node.inputs[port];
                PassImage image;
                if (source.kind == PlanSource::Kind::NodeOutput) {
                    // A node outside the members has a pooled target from an earlier step, so it
                    // is sampled through a slot.
                    const bool inPass = source.index != member && std::find(members.begin(), members.end(),
                                                                            source.index) != members.end();
                    image = inPass ? PassImage{PassImage::Kind::Stage, source.index}
                                   : PassImage{PassImage::Kind::Texture, slotFor(source)};
                } else if (source.kind == PlanSource::Kind::PublishedInput && hasImage(source.index)) {
                    image = decodedInline(source.index)
                                ? PassImage{PassImage::Kind::Decoded, source.index}
                                : PassImage{PassImage::Kind::Texture, slotFor(source)};
                }
                // Added even when the port has no image, because the kernel's arguments are passed
                // by position.
                stage.images.push_back(image);
            }
            layout.stages.push_back(std::move(stage));
        }
        layout.textureSlots = slots.size();
        addPassStep(std::move(layout), std::move(slots), toDrawable ? SIZE_MAX : root, toDrawable);
    }

    void addPassStep(PassLayout layout, SlotSources slots, size_t node, bool toDrawable) {
        // Planning carries on after this; build() then drops the whole plan.
        if (layout.textureUnits() > kTextureUnits) mFits = false;
        FrameStep step{FrameStep::Kind::Pass, node};
        // Passes and slots are appended together, so this one index serves both lists.
        step.pass = mResult.passes.size();
        step.toDrawable = toDrawable;
        mResult.passes.push_back(std::move(layout));
        mResult.slots.push_back(std::move(slots));
        add(std::move(step));
    }

    // Each pooled target goes back after the last step that reads it, or after its own step when
    // nothing reads it.
    void assignReleases() {
        std::vector<size_t> lastReader(mNodes.size(), SIZE_MAX);
        std::vector<size_t> producer(mNodes.size(), SIZE_MAX);
        auto reads = [&](size_t step, PlanSource::Kind kind, size_t index) {
            // Steps are visited in order, so the last write is the last reader. Published inputs
            // have no pooled target and are left out.
            if (kind == PlanSource::Kind::NodeOutput) lastReader[index] = step;
        };
        for (size_t s = 0; s < mResult.steps.size(); ++s) {
            const FrameStep& step = mResult.steps[s];
            switch (step.kind) {
            // Only the slots count as reads: nodes computed inside the pass have no target to give
            // back.
            case FrameStep::Kind::Pass:
                for (const ImageSource& slot : mResult.slots[step.pass])
                    reads(s, slot.kind, slot.index);
                if (!step.toDrawable) producer[step.index] = s;
                break;
            case FrameStep::Kind::Node:
            case FrameStep::Kind::Blur: {
                const PlanNode& node = mNodes[step.index];
                for (size_t port = 0; port < node.inputs.size(); ++port)
                    if (isImagePort(node, port)) reads(s, node.inputs[port].kind, node.inputs[port].index);
                if (!step.toDrawable) producer[step.index] = s;
                break;
            }
            case FrameStep::Kind::Copy:
                reads(s, step.source.kind, step.source.index);
                break;
            default:
                break;
            }
        }
        for (size_t n = 0; n < mNodes.size(); ++n) {
            if (producer[n] == SIZE_MAX) continue;
            // A target made by step 3 and read by steps 4 and 6 is released by step 6; one that
            // nobody reads is released by step 3 itself.
            const size_t at = lastReader[n] != SIZE_MAX ? std::max(lastReader[n], producer[n]) : producer[n];
            mResult.steps[at].releases.push_back(n);
        }
    }

    const std::vector<PlanNode>& mNodes;
    const std::vector<FrameInput>& mInputs;
    int32_t mWidth;
    int32_t mHeight;
    bool mSwapRedBlue;
    bool mFuse;
    const PlanSource& mOutput;
    bool mFits = true;

    std::vector<Role> mRoles;
    // By node: rendered in this frame, by a step of its own or inside a pass.
    std::vector<bool> mActive;
    std::vector<size_t> mConsumers;
    std::vector<bool> mReadAsTexture;
    // By node: has a pooled target of its own. It is false for fused pointwise nodes and for a
    // blur that draws into the drawable.
    std::vector<bool> mMaterialized;
    std::vector<bool> mReadByPointwise;
    std::vector<bool> mReadByBlur;
    std::vector<bool> mReadByOther;
    // By published input: gets a Decode step, and its readers sample the decoded texture.
    std::vector<bool> mDecodeToTexture;
    FramePlan mResult;
};

// Whether the plan can be drawn wide: wide uploads of the images it reads, then one pass or blur
// into the drawable that reads them, pixel for pixel, and nothing else.
bool drawsWide(const FramePlan& result, const RenderPlan& plan, const std::vector<FrameInput>& inputs,
               int32_t width, int32_t height) {
    if (!isWideWidth(width) || result.steps.empty()) return false;
    const FrameStep& last = result.steps.back();
    // A plan that ends in a copy or a clear fails here, as those steps leave toDrawable false.
    if (!last.toDrawable) return false;
    // The published input a last blur reads, which it decodes itself when drawn wide.
    std::optional<size_t> blurred;
    if (last.kind == FrameStep::Kind::Blur) {
        const PlanNode& node = plan.nodes()[last.index];
        size_t port = 0;
        if (!node.patch->findInputPort("inputImage", &port) ||
            node.inputs[port].kind != PlanSource::Kind::PublishedInput)
            return false;
        blurred = node.inputs[port].index;
    }
    for (size_t s = 0; s + 1 < result.steps.size(); ++s) {
        const FrameStep& step = result.steps[s];
        // `blurred` is empty when the last step is a pass, and an empty optional equals no index,
        // so a Decode step then rules out the wide form.
        const bool decodesForBlur = step.kind == FrameStep::Kind::Decode && step.index == blurred;
        if ((step.kind != FrameStep::Kind::Upload && !decodesForBlur) || step.index >= inputs.size())
            return false;
        const FrameInput& input = inputs[step.index];
        // Sizes must match exactly, since a wide texel of the image has to cover the same pixels
        // as a wide texel of the frame.
        if (!ImageUploader::widensPixelFormat(input.pixelFormat) || input.width != width ||
            input.height != height)
            return false;
    }
    if (last.kind == FrameStep::Kind::Blur) return true;
    if (last.kind != FrameStep::Kind::Pass) return false;
    const PassLayout& layout = result.passes[last.pass];
    // A slot means the pass samples a texture, while the wide form of a pass reads nothing but
    // wide uploads.
    if (layout.textureSlots != 0) return false;
    // Kernels that read the fragment's place compute one pixel only.
    return std::none_of(layout.stages.begin(), layout.stages.end(), [&](const PassStage& stage) {
        const PatchClass* patchClass = findPatchClass(plan.nodes()[stage.node].patch->className);
        return !patchClass || patchClass->kind == PatchClassKind::Crop ||
               patchClass->kind == PatchClassKind::LinearGradient;
    });
}

} // namespace

FramePlan FramePlan::build(const RenderPlan& plan, size_t output, const std::vector<FrameInput>& inputs,
                           int32_t width, int32_t height, bool swapRedBlue, bool fuse, bool wideAllowed) {
    FramePlan result;
    if (Planner(plan, output, inputs, width, height, swapRedBlue, fuse).build(result)) {
        // Checked on the fused plan alone; the fallback below leaves `wide` false.
        result.wide = wideAllowed && fuse && drawsWide(result, plan, inputs, width, height);
        return result;
    }
    // A pass too wide for the texture units: every patch on its own then.
    Planner(plan, output, inputs, width, height, swapRedBlue, false).build(result);
    return result;
}

} // namespace Zelt::Platform
