/*
 * Decides whether '2vuy' frames suit a composition by building its frame plan for the render size
 * and looking for steps that need the image decoded first. Nothing is drawn. Wherever the question
 * cannot be settled, the answer is true, which keeps '2vuy' under the automatic choice.
 */
#include "Tools/tessel/Commands/UnitInputFormat.h"

#include "Platform/Composition/Composition.h"
#include "Platform/Composition/Document/CompositionModel.h"
#include "Platform/Composition/Plan/FramePlan.h"
#include "Platform/Media/PixelFormats.h"
#include "Tools/tessel/ToolError.h"

namespace Zelt::Tessel {

using namespace Zelt::Platform;

UnitInputFormat parseUnitInputFormat(const std::string& text) {
    if (text == "auto") return UnitInputFormat::Automatic;
    if (text == "2vuy") return UnitInputFormat::YCbCr;
    if (text == "bgra") return UnitInputFormat::Bgra;
    throw ToolError("--unit-format " + text + ": expected auto, 2vuy or bgra");
}

bool compositionDecodesYCbCrInline(const std::string& compositionPath, int32_t width, int32_t height) {
    if (compositionPath.empty()) return true;
    const Ref<Composition> composition = Composition::loadWithoutShaderCheck(compositionPath);
    if (!composition) return true;
    const CompositionDocument& document = composition->document();
    std::vector<FrameInput> inputs(composition->inputPorts().size());
    // The number of inputs serves as the mark for "not found", being one past the last valid
    // index; the output search below works the same way.
    size_t image = inputs.size();
    for (size_t index = 0; index < inputs.size(); ++index)
        if (composition->inputPorts()[index].key == kCompositionInputImageKey) image = index;
    if (image == inputs.size()) return true;
    // The image input alone is described, as a '2vuy' frame of the render size; the others keep
    // their default values.
    inputs[image] = FrameInput{true, width, height, false, kPixelFormat_2vuy};
    size_t output = document.outputs.size();
    for (size_t index = 0; index < document.outputs.size(); ++index)
        if (document.outputs[index].port.key == kCompositionOutputImageKey) output = index;
    if (output == document.outputs.size()) return true;
    // The unit draws wide where the plan allows (its read-back takes wide frames): a wide blur
    // decodes '2vuy' in its first pass, with no pass of its own.
    const FramePlan plan =
        FramePlan::build(composition->plan(), output, inputs, width, height, false, true, true);
    // This must come before the steps are searched, since a blur reading the raw frame counts
    // against '2vuy' below but not in a wide plan.
    if (plan.wide) return true;
    for (const FrameStep& step : plan.steps) {
        // The index is compared so that decoding some other input does not count.
        if (step.kind == FrameStep::Kind::Decode && step.index == image) return false;
        if (step.kind == FrameStep::Kind::Blur && step.blurFromRaw) return false;
    }
    return true;
}

} // namespace Zelt::Tessel
