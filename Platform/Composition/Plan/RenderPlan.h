#pragma once
// The order in which a composition's patches render, made once at load. Macros dissolve: every
// binding is followed through Macro ports to where its value comes from (a literal, a published
// input of the document, or the output of a rendering patch), the patches are sorted so that each
// comes after those it reads, and a cycle is refused with the patches on it.

#include "Platform/Composition/Document/CompositionModel.h"

#include <optional>
#include <string>
#include <vector>

namespace Zelt::Platform {

struct PlanSource {
    enum class Kind {
        None,           // an image input connected to nothing: transparent black
        Literal,        // `literal`
        PublishedInput, // the document's published input number `index`
        NodeOutput,     // output `port` of plan node `index`
    };
    Kind kind = Kind::None;
    Ref<Object> literal;
    size_t index = 0;
    size_t port = 0;
};

struct PlanNode {
    const PatchSpec* patch = nullptr; // never a Macro
    std::vector<PlanSource> inputs;   // one per patch->inputPorts
    bool needed = false;              // some published output depends on it
    size_t lastUse = 0;               // position in the order of the last node that reads it;
                                      // nodes().size() when a published output shows it
};

class RenderPlan {
public:
    // Nothing, and `error` set (prefixed with the document's path), when the graph has a cycle.
    static std::optional<RenderPlan> build(const CompositionDocument& document, std::string* error);

    // Rendering patches, each after every patch it reads.
    const std::vector<PlanNode>& nodes() const noexcept { return mNodes; }
    // One per published output of the document, in its order.
    const std::vector<PlanSource>& outputs() const noexcept { return mOutputs; }

private:
    RenderPlan() = default;
    friend class RenderPlanBuilder;
    std::vector<PlanNode> mNodes;
    std::vector<PlanSource> mOutputs;
};

} // namespace Zelt::Platform
