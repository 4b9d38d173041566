/*
 * Finds ports and outputs by key and words a binding for messages. A patch's ports and the
 * document's outputs are searched from the front, while findInput() relies on inputIndex having
 * been built over the inputs as they now stand.
 */
#include "Platform/Composition/Document/CompositionModel.h"

namespace Zelt::Platform {

namespace {
template <class Ports>
const CompositionPort* findPort(const Ports& ports, std::string_view key, size_t* index) noexcept {
    for (size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].key == key) {
            // The index is written on a match alone; after a miss the caller's variable keeps its
            // old value.
            if (index) *index = i;
            return &ports[i];
        }
    }
    return nullptr;
}
} // namespace

std::string InputBinding::describe() const {
    switch (kind) {
    case Kind::PublishedInput:
        return "@" + key;
    case Kind::Connection:
        return key + "." + port;
    case Kind::Literal:
        break;
    }
    // Literal is handled after the switch, so a return is reached for any value of kind.
    return describeCompositionValue(literal.get());
}

const CompositionPort* PatchSpec::findInputPort(std::string_view key, size_t* index) const noexcept {
    return findPort(inputPorts, key, index);
}

const CompositionPort* PatchSpec::findOutputPort(std::string_view key, size_t* index) const noexcept {
    return findPort(outputPorts, key, index);
}

const CompositionPort* CompositionDocument::findInput(std::string_view key, size_t* index) const noexcept {
    const std::optional<size_t> found = inputIndex.find(key);
    if (!found) return nullptr;
    if (index) *index = *found;
    return &inputs[*found];
}

const PublishedOutput* CompositionDocument::findOutput(std::string_view key) const noexcept {
    for (const auto& output : outputs)
        if (output.port.key == key) return &output;
    return nullptr;
}

} // namespace Zelt::Platform
