#pragma once
// The patch tree of a composition, for callers that look at its structure: each patch has its
// identifier and class name, and a Macro its sub-patches. The root stands for the document's own
// patch list (class name "Root").

#include "Platform/Core/Ref.h"

#include <string>
#include <vector>

namespace Zelt::Platform {

struct CompositionDocument;
struct PatchSpec;

class Patch final : public Object {
public:
    ZELT_DECLARE_TYPE();
    // The root patch of a checked document.
    [[nodiscard]] static Ref<Patch> createTree(const CompositionDocument& document);

    const std::string& identifier() const noexcept { return mIdentifier; }
    const std::string& className() const noexcept { return mClassName; }
    size_t subpatchCount() const noexcept { return mSubpatches.size(); }
    // Borrowed; null when the index is out of range.
    Patch* subpatchAt(size_t index) const noexcept {
        return index < mSubpatches.size() ? mSubpatches[index].get() : nullptr;
    }

private:
    Patch(std::string identifier, std::string className)
        : Object(staticType()), mIdentifier(std::move(identifier)), mClassName(std::move(className)) {}
    ~Patch() override = default;
    static Ref<Patch> createNode(const PatchSpec& spec);

    std::string mIdentifier;
    std::string mClassName;
    std::vector<Ref<Patch>> mSubpatches;
};

// Called with each sub-patch (borrowed) and the caller's context.
using PatchVisitor = void (*)(Patch* subpatch, void* context);

// Calls the visitor for every sub-patch of `root`, parents before their children; with recursive
// false only for the root's direct sub-patches. The root itself is not visited.
void walkSubpatches(Patch* root, PatchVisitor visitor, void* context, bool recursive);

} // namespace Zelt::Platform
