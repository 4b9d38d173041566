/*
 * Copies the nested patch specs of a document into a tree of reference-counted nodes, and walks
 * such a tree depth first.
 */
#include "Platform/Composition/Document/Patch.h"

#include "Platform/Composition/Document/CompositionModel.h"

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(Patch, "Patch")

Ref<Patch> Patch::createNode(const PatchSpec& spec) {
    // Recursion goes as deep as the specs nest, and children keep their order.
    auto patch = Ref<Patch>::adopt(new Patch(spec.id, spec.className));
    for (const auto& child : spec.children)
        patch->mSubpatches.push_back(createNode(child));
    return patch;
}

Ref<Patch> Patch::createTree(const CompositionDocument& document) {
    auto root = Ref<Patch>::adopt(new Patch("", "Root"));
    for (const auto& spec : document.patches)
        root->mSubpatches.push_back(createNode(spec));
    return root;
}

// With A (holding B) and C under the root, the order is A, B, C, or A, C when not recursive.
void walkSubpatches(Patch* root, PatchVisitor visitor, void* context, bool recursive) {
    if (!root || !visitor) return;
    for (size_t i = 0; i < root->subpatchCount(); ++i) {
        Patch* subpatch = root->subpatchAt(i);
        visitor(subpatch, context);
        if (recursive) walkSubpatches(subpatch, visitor, context, true);
    }
}

} // namespace Zelt::Platform
