#pragma once
// A loaded composition: a checked document (a JSON ".tessel" file or a bare ISF ".fs" shader),
// its published inputs and outputs, its protocols, its patch tree, and the order its patches
// render in. Immutable; it holds no GL objects and may be shared between threads.
//
// Loading checks everything once: JSON syntax (with line and column), keys, classes and ports,
// value types, references and cycles, that every file named lies inside the composition's folder,
// and that the shaders of Shader and ISF patches compile and link (in a private GL context that
// lives for the check only; compositions of built-in patches alone need no GL to load).

#include "Platform/Composition/Document/CompositionPort.h"
#include "Platform/Core/Array.h"
#include "Platform/Core/Dictionary.h"
#include "Platform/Core/Ref.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Zelt::Platform {

struct CompositionDocument;
class Patch;
class RenderPlan;

// Listed by compositions that publish an image input "inputImage" and an image output
// "outputImage".
inline constexpr std::string_view kCompositionProtocolImageFilter = "image-filter";
// The published input through which an image filter takes its image.
inline constexpr std::string_view kCompositionInputImageKey = "inputImage";
// The published output a renderer draws into its context's drawable.
inline constexpr std::string_view kCompositionOutputImageKey = "outputImage";

class Composition final : public Object {
public:
    ZELT_DECLARE_TYPE();

    // The composition in the file, or null with `error` set to one line that names the file and
    // the fault.
    [[nodiscard]] static Ref<Composition> load(const std::string& path, std::string* error = nullptr);
    // The same without compiling shaders, for a renderer that compiles them in its own context.
    [[nodiscard]] static Ref<Composition> loadWithoutShaderCheck(const std::string& path,
                                                                 std::string* error = nullptr);
    // The root patch of the file's composition (class name "Root"), or null when the file does
    // not load. Shaders are not compiled for this.
    [[nodiscard]] static Ref<Patch> loadPatchGraph(const std::string& path, std::string* error = nullptr);

    const std::string& path() const noexcept;
    const std::string& description() const noexcept;

    // Borrowed arrays of String: the protocols ("image-filter" or none), the published input
    // keys in order, the published output keys in order.
    const Array* protocols() const noexcept { return mProtocols.get(); }
    const Array* inputKeys() const noexcept { return mInputKeys.get(); }
    // Whether `key` is one of inputKeys(), found in constant time.
    bool hasInputKey(std::string_view key) const noexcept;
    const Array* outputKeys() const noexcept { return mOutputKeys.get(); }
    bool isImageFilter() const noexcept { return mImageFilter; }

    // Published inputs with their types, defaults and ranges, in order.
    const std::vector<CompositionPort>& inputPorts() const noexcept;
    const CompositionPort* inputPort(std::string_view key) const noexcept;
    // A description per published input, in order: a Dictionary with "key" and "type" (Strings),
    // "default" (absent for images), "min" and "max" (when given). One reference for the caller.
    [[nodiscard]] Ref<Array> copyInputDescriptions() const;

    // The patch tree (borrowed).
    Patch* rootPatch() const noexcept { return mRoot.get(); }

    const CompositionDocument& document() const noexcept { return *mDocument; }
    const RenderPlan& plan() const noexcept { return *mPlan; }

private:
    Composition(std::unique_ptr<CompositionDocument> document, std::unique_ptr<RenderPlan> plan);
    ~Composition() override;
    static Ref<Composition> loadChecked(const std::string& path, bool checkShaders, std::string* error);

    std::unique_ptr<CompositionDocument> mDocument;
    std::unique_ptr<RenderPlan> mPlan;
    Ref<Array> mProtocols;
    Ref<Array> mInputKeys;
    Ref<Array> mOutputKeys;
    Ref<Patch> mRoot;
    bool mImageFilter = false;
};

} // namespace Zelt::Platform
