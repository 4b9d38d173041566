/*
 * Turns a file into an immutable composition in a fixed sequence: parse the document, build the
 * render plan from it, construct the object, then compile the shaders if asked. The first step
 * that fails ends the load with null. The public loaders all go through loadChecked, and the
 * accessors read from the document the object owns.
 */
#include "Platform/Composition/Composition.h"

#include "Platform/Composition/Document/CompositionModel.h"
#include "Platform/Composition/Document/CompositionParser.h"
#include "Platform/Composition/Document/Patch.h"
#include "Platform/Composition/Plan/RenderPlan.h"
#include "Platform/Composition/Render/RenderGraph.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(Composition, "Composition")

namespace {

// Keeps the order of the ports, so element i is the key of port i.
Ref<Array> keysOf(const std::vector<CompositionPort>& ports) {
    std::vector<Ref<Object>> keys;
    for (const auto& port : ports)
        keys.push_back(String::create(port.key));
    return Array::create(std::move(keys));
}

} // namespace

// Both pointers must be set. The body reads mDocument, since the parameter document is already
// empty after the move in the initialiser list.
Composition::Composition(std::unique_ptr<CompositionDocument> document, std::unique_ptr<RenderPlan> plan)
    : Object(staticType()), mDocument(std::move(document)), mPlan(std::move(plan)) {
    mInputKeys = keysOf(mDocument->inputs);
    // Published outputs wrap their port, so the ports are copied out to go through keysOf like the
    // inputs.
    std::vector<CompositionPort> outputs;
    for (const auto& output : mDocument->outputs)
        outputs.push_back(output.port);
    mOutputKeys = keysOf(outputs);
    const CompositionPort* input = mDocument->findInput(kCompositionInputImageKey);
    const PublishedOutput* output = mDocument->findOutput(kCompositionOutputImageKey);
    mImageFilter = input && input->type == CompositionValueType::Image && output;
    // A composition that is no image filter gets an empty array, not a null one.
    std::vector<Ref<Object>> protocols;
    if (mImageFilter) protocols.push_back(String::create(kCompositionProtocolImageFilter));
    mProtocols = Array::create(std::move(protocols));
    mRoot = Patch::createTree(*mDocument);
}

// Defined here because unique_ptr needs the complete document and plan types to delete them, and
// the header only declares those.
Composition::~Composition() = default;

bool Composition::hasInputKey(std::string_view key) const noexcept {
    return mDocument->findInput(key) != nullptr;
}

Ref<Composition> Composition::loadChecked(const std::string& path, bool checkShaders, std::string* error) {
    auto document = parseCompositionFile(path, error);
    if (!document) return nullptr;
    auto plan = RenderPlan::build(*document, error);
    if (!plan) return nullptr;
    auto composition = Ref<Composition>::adopt(
        new Composition(std::move(document), std::make_unique<RenderPlan>(std::move(*plan))));
    // Comes last because the check takes the finished composition; on failure the local Ref lets
    // go of it and the caller gets null.
    if (checkShaders && !checkCompositionShaders(*composition, error)) return nullptr;
    return composition;
}

Ref<Composition> Composition::load(const std::string& path, std::string* error) {
    return loadChecked(path, true, error);
}

Ref<Composition> Composition::loadWithoutShaderCheck(const std::string& path, std::string* error) {
    return loadChecked(path, false, error);
}

Ref<Patch> Composition::loadPatchGraph(const std::string& path, std::string* error) {
    auto composition = loadChecked(path, false, error);
    if (!composition) return nullptr;
    // The root is borrowed from the composition, which this function releases on return, so the
    // patch needs a reference of its own.
    return Ref<Patch>::retain(composition->rootPatch());
}

const std::string& Composition::path() const noexcept {
    return mDocument->path;
}
const std::string& Composition::description() const noexcept {
    return mDocument->description;
}
const std::vector<CompositionPort>& Composition::inputPorts() const noexcept {
    return mDocument->inputs;
}

const CompositionPort* Composition::inputPort(std::string_view key) const noexcept {
    return mDocument->findInput(key);
}

Ref<Array> Composition::copyInputDescriptions() const {
    std::vector<Ref<Object>> descriptions;
    for (const auto& port : mDocument->inputs) {
        auto description = MutableDictionary::create();
        description->set("key", String::create(port.key));
        description->set("type", String::create(compositionValueTypeName(port.type)));
        // What a port lacks is left out instead of stored as null, so readers must expect these
        // three keys to be absent.
        if (port.defaultValue) description->set("default", port.defaultValue.get());
        if (port.minimum) description->set("min", port.minimum.get());
        if (port.maximum) description->set("max", port.maximum.get());
        descriptions.push_back(std::move(description));
    }
    return Array::create(std::move(descriptions));
}

} // namespace Zelt::Platform
