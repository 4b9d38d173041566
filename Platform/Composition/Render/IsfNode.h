#pragma once
// The node of ISF patches (and of bare .fs compositions): the ISF program with its passes and
// targets, fed the patch's inputs by name each frame and drawing its last pass into the output.

#include "Platform/Composition/ISF/Program.h"
#include "Platform/Composition/Render/RenderNode.h"

#include <vector>

namespace Zelt::Platform {

class IsfNode final : public RenderNode {
public:
    static std::unique_ptr<IsfNode> create(const PatchSpec& patch, std::string* error);

    bool render(const NodeFrame& frame, std::span<const NodeInput> inputs, const RenderTarget& output,
                std::string* error) override;

private:
    IsfNode(const PatchSpec& patch, std::unique_ptr<Isf::Program> program)
        : mPatch(patch), mProgram(std::move(program)) {}

    const PatchSpec& mPatch;
    std::unique_ptr<Isf::Program> mProgram;
    std::vector<Isf::ImageBinding> mImages; // kept so that frames do not allocate
};

} // namespace Zelt::Platform
