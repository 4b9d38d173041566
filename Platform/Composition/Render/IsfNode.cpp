/*
 * Runs one patch's ISF program once per frame. Rendering walks the patch's input ports in step
 * with the `inputs` span: images are gathered into mImages, other values go straight to the
 * program, and a frame context then carries the images, the timing and the output framebuffer into
 * the program's own render. Errors from creation and drawing come back prefixed with the patch's
 * id.
 */
#include "Platform/Composition/Render/IsfNode.h"

namespace Zelt::Platform {

std::unique_ptr<IsfNode> IsfNode::create(const PatchSpec& patch, std::string* error) {
    std::string log;
    auto program = Isf::Program::create(patch.isf.get(), &log);
    if (!program) {
        if (error) *error = "patch \"" + patch.qualifiedId + "\": " + log;
        return nullptr;
    }
    return std::unique_ptr<IsfNode>(new IsfNode(patch, std::move(program)));
}

bool IsfNode::render(const NodeFrame& frame, std::span<const NodeInput> inputs, const RenderTarget& output,
                     std::string* error) {
    // Clearing keeps the vector's capacity; last frame's bindings must go, since a port may have
    // no image now.
    mImages.clear();
    for (size_t port = 0; port < mPatch.inputPorts.size(); ++port) {
        const std::string& key = mPatch.inputPorts[port].key;
        if (mPatch.inputPorts[port].type == CompositionValueType::Image) {
            const RenderTarget& image = inputs[port].image;
            if (image.texture) mImages.push_back({key, {image.texture, image.width, image.height}});
        } else if (inputs[port].value) {
            mProgram->setInput(key, inputs[port].value);
        }
    }
    Isf::FrameContext context;
    context.outputFramebuffer = output.framebuffer;
    context.outputWidth = output.width;
    context.outputHeight = output.height;
    context.time = frame.time;
    context.timeDelta = frame.timeDelta;
    context.frameIndex = frame.frameIndex;
    context.date = frame.date;
    context.images = mImages;
    std::string log;
    if (mProgram->render(context, &log)) return true;
    if (error) *error = "patch \"" + mPatch.qualifiedId + "\": " + log;
    return false;
}

} // namespace Zelt::Platform
