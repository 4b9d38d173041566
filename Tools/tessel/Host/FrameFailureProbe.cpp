/*
 * Draws one frame of a composition offscreen and returns the renderer's reason if that fails. It
 * sets up a drawable and a context, then a renderer, gives it a new input image and the settings,
 * and renders once. An empty result means either that the frame rendered or that the setup for the
 * test could not be made.
 */
#include "Tools/tessel/Host/FrameFailureProbe.h"

#include "Platform/Composition/CompositionRenderer.h"
#include "Platform/Core/String.h"
#include "Platform/GL/GLContext.h"
#include "Platform/GL/GLPixelBuffer.h"
#include "Platform/GL/GLPixelFormat.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelFormats.h"

namespace Zelt::Tessel {

using namespace Zelt::Platform;

namespace {

// The drawable the unit renders into: an offscreen pixel buffer of a rectangle texture, RGBA.
constexpr uint32_t kPixelFormatAttributes[] = {90, 72, 73, 12, 24, 0};
constexpr uint32_t kTextureRectangle = 0x84F5;
constexpr uint32_t kInternalFormatRGBA = 0x1908;

} // namespace

std::string probeFrameFailure(const std::string& compositionPath, const Dictionary* settings, int32_t width,
                              int32_t height) {
    // Also protects the casts to unsigned below, where -1 would become 4294967295.
    if (width <= 0 || height <= 0) return {};
    const Ref<GLPixelFormat> format = GLPixelFormat::create(kPixelFormatAttributes);
    if (!format) return {};
    const Ref<GLPixelBuffer> drawable =
        GLPixelBuffer::create(kTextureRectangle, kInternalFormatRGBA, 0, static_cast<uint32_t>(width),
                              static_cast<uint32_t>(height));
    const Ref<GLContext> context = GLContext::create(format.get());
    if (!drawable || !context ||
        !context->attachPixelBuffer(drawable.get(), 0, 0, context->currentVirtualScreen()))
        return {};
    std::string reason;
    {
        // The inner block drops this reference to the renderer before the drawable is detached
        // from its context. If no renderer is made, the reason is whatever create wrote.
        const Ref<CompositionRenderer> renderer =
            CompositionRenderer::create(context.get(), format.get(), compositionPath, &reason);
        if (renderer) {
            PixelBuffer* raw = nullptr;
            if (PixelBuffer::create(nullptr, width, height, kPixelFormat_BGRA32, 0, &raw) != 0) return {};
            // Takes over the reference handed back through `raw`, so that the buffer is released
            // with `input`.
            const Ref<PixelBuffer> input = adopt(raw);
            if (!renderer->setValueForInputKey(input.get(), kCompositionInputImageKey)) {
                reason = "the composition takes no input image";
            } else {
                if (settings)
                    for (const auto& entry : *settings)
                        if (const auto* key = cast<String>(entry.key.get()))
                            renderer->setValueForInputKey(entry.value.get(), key->view());
                // Success clears the reason, including anything left in it when the renderer was
                // created.
                reason = renderer->renderFrame({}, nullptr) ? std::string() : renderer->lastError();
            }
        }
    }
    context->detachDrawable();
    return reason;
}

} // namespace Zelt::Tessel
