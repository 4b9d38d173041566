/*
 * Chooses how a patch is drawn from the kind of its class. ISF, blur and document shader patches
 * go to their own create functions; the remaining kinds become a ShaderNode over built-in fragment
 * source.
 */
#include "Platform/Composition/Render/RenderNode.h"

#include "Platform/Composition/Render/BuiltinShaders.h"
#include "Platform/Composition/Render/IsfNode.h"
#include "Platform/Composition/Document/PatchClass.h"
#include "Platform/Composition/Render/ShaderNode.h"
#include "Platform/Composition/Render/ShaderSource.h"

namespace Zelt::Platform {

std::unique_ptr<RenderNode> RenderNode::create(const PatchSpec& patch, RenderResources& resources,
                                               std::string* error) {
    const PatchClass* patchClass = findPatchClass(patch.className);
    // An unknown class name and a Macro fail alike, so patchClass is not null from here on.
    if (!patchClass || patchClass->kind == PatchClassKind::Macro) {
        if (error)
            *error = "patch \"" + patch.qualifiedId + "\": class " + patch.className + " does not render";
        return nullptr;
    }
    switch (patchClass->kind) {
    case PatchClassKind::Isf:
        return IsfNode::create(patch, error);
    case PatchClassKind::GaussianBlur:
        return GaussianBlurNode::create(patch);
    case PatchClassKind::Shader:
        return ShaderNode::create(patch, "patch:" + patch.qualifiedId, patch.shaderSource, resources, error);
    default:
        break;
    }
    std::string log;
    auto source = buildShaderFragmentSource(builtinShaderSource(patchClass->kind), &log);
    if (!source) {
        if (error) *error = "patch \"" + patch.qualifiedId + "\": " + log;
        return nullptr;
    }
    // The class name is the cache key, so patches of one class share a compiled program; a
    // document's shader is keyed by its own patch id above.
    return ShaderNode::create(patch, patch.className, *source, resources, error);
}

} // namespace Zelt::Platform
