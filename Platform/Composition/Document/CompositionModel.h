#pragma once
// The parsed form of a composition document, as the loader checked it: published ports, patches
// with their class ports and input bindings, nested Macro bodies. It holds no GL objects; the
// renderer builds its nodes from it. Immutable once the loader hands it over.

#include "Platform/Composition/Document/CompositionPort.h"
#include "Platform/Composition/Document/PortIndex.h"
#include "Platform/Composition/ISF/Document.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Zelt::Platform {

// Where a patch input (or a published output) takes its value from.
struct InputBinding {
    enum class Kind {
        Literal,        // `literal`
        PublishedInput, // "@key": a published input of the enclosing scope (document or Macro)
        Connection,     // "patch.port": an output of a patch of the same scope
    };
    Kind kind = Kind::Literal;
    Ref<Object> literal;
    std::string key;  // published key, or the source patch id
    std::string port; // Connection: the output port of the source patch

    InputBinding() = default;
    InputBinding(const InputBinding& other)
        : kind(other.kind), literal(other.literal.share()), key(other.key), port(other.port) {}
    InputBinding& operator=(const InputBinding& other) {
        if (this != &other) *this = InputBinding(other);
        return *this;
    }
    InputBinding(InputBinding&&) noexcept = default;
    InputBinding& operator=(InputBinding&&) noexcept = default;
    ~InputBinding() = default;

    // "@key", "patch.port" or a description of the literal, for messages.
    std::string describe() const;
};

struct PublishedOutput {
    CompositionPort port;
    InputBinding source;
};

struct PatchSpec {
    std::string id;
    std::string className;
    std::string qualifiedId; // ids from the root down, joined by "/", for messages ("live/camera")

    // Class ports. Inputs in the class's order; every class has the one output "outputImage".
    std::vector<CompositionPort> inputPorts;
    std::vector<CompositionPort> outputPorts;
    // Bindings given in the document, by input port index (unbound ports take their default).
    struct Binding {
        size_t port;
        InputBinding source;
    };
    std::vector<Binding> bindings;

    // Shader: the complete GLSL 3.30 fragment source and where it came from ("inline" or the file
    // name), for messages.
    std::string shaderSource;
    std::string sourceName;
    // ISF (and bare .fs compositions): the parsed document.
    Ref<Isf::Document> isf;

    // Macro: its published outputs and its own patches (its published inputs are inputPorts).
    std::vector<PublishedOutput> macroOutputs;
    std::vector<PatchSpec> children;

    const CompositionPort* findInputPort(std::string_view key, size_t* index = nullptr) const noexcept;
    const CompositionPort* findOutputPort(std::string_view key, size_t* index = nullptr) const noexcept;
};

struct CompositionDocument {
    std::string path; // as given to the loader
    std::filesystem::path folder;
    std::string description;
    std::vector<CompositionPort> inputs;
    std::vector<PublishedOutput> outputs;
    std::vector<PatchSpec> patches;
    bool isBareIsf = false;
    // Over `inputs`, made by the loader once they are complete; findInput uses it.
    PortIndex inputIndex;

    const CompositionPort* findInput(std::string_view key, size_t* index = nullptr) const noexcept;
    const PublishedOutput* findOutput(std::string_view key) const noexcept;
};

} // namespace Zelt::Platform
