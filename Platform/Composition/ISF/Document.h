#pragma once
// A parsed ISF shader: the JSON header at the top of a .fs file (inputs, passes, imported images),
// the shader code after it, an optional companion vertex shader, and the GLSL 3.30 core sources
// translated from them. A document is immutable and needs no GL context; Program runs it.
//
// Version 1 files are read too: PERSISTENT_BUFFERS (array of names or dictionary of buffer
// descriptions) and the vv_ names of the shader code.

#include "Platform/Composition/Document/LoadLimits.h"
#include "Platform/Composition/ISF/Expression.h"
#include "Platform/Core/Object.h"
#include "Platform/Core/Ref.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Zelt::Platform::Isf {

enum class InputType { Event, Bool, Long, Float, Point2D, Color, Image, Audio, AudioFFT };

// The TYPE text of the header ("event", "point2D", "audioFFT", ...).
const char* inputTypeName(InputType type) noexcept;
// Image, audio and audioFFT inputs are samplers in the shader.
bool isSamplerType(InputType type) noexcept;

struct Input {
    std::string name;
    InputType type = InputType::Float;
    std::string label; // LABEL, empty when absent
    // Values as Number (float, long), Boolean (bool, event) or Array of Numbers (point2D: x, y;
    // color: r, g, b, a). defaultValue is the effective default and is set for every non-sampler
    // input (0, false, [0, 0], [0, 0, 0, 1], or the first of VALUES when the header gives none);
    // the others are null when the header does not give them. Samplers have none of these.
    Ref<Object> defaultValue;
    Ref<Object> minValue;
    Ref<Object> maxValue;
    Ref<Object> identityValue;
    // long: VALUES and LABELS, always of equal length (missing labels are the values as text).
    std::vector<int32_t> values;
    std::vector<std::string> labels;
    // audio, audioFFT: the number of samples the shader wants (MAX), 0 when the header gives none.
    int32_t audioSamples = 0;
};

// A buffer that passes render into. Several passes may share one.
struct Target {
    std::string name;
    bool persistent = false;  // kept across frames
    bool floatPixels = false; // RGBA32F instead of RGBA8
};

struct Pass {
    int32_t target = -1; // index into targets(), -1 when the pass has no TARGET
    // Size expressions; variables are those of Document::expressionVariables(). Absent: render size.
    std::optional<Expression> width;
    std::optional<Expression> height;
};

struct ImportedImage {
    std::string name;
    std::string path; // resolved, inside the document's folder
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba; // RGBA8, bottom row first (as GL wants it)
};

class Document final : public Object {
public:
    ZELT_DECLARE_TYPE();

    // Reads an .fs file, and the .vs file of the same base name next to it when there is one.
    // The companion and the IMPORTED paths must resolve, links followed, inside the file's folder
    // and be regular files; every file is read without blocking. Imported images take their
    // decoded pixels from budget (one of its own when none is given: a composition shares one
    // among its ISF patches). On failure returns null and sets error.
    [[nodiscard]] static Ref<Document> createFromFile(const std::string& path, std::string* error,
                                                      ImportBudget* budget = nullptr);
    // The same from texts. vertexSource may be empty (a vertex shader is generated). folder is
    // where IMPORTED paths resolve; empty refuses IMPORTED. name is used in messages.
    [[nodiscard]] static Ref<Document> createFromSource(std::string_view fragmentSource,
                                                        std::string_view vertexSource,
                                                        const std::string& folder, std::string* error,
                                                        std::string_view name = "shader",
                                                        ImportBudget* budget = nullptr);

    // Major ISF version: 1 when ISFVSN is absent, else its first number.
    int32_t version() const noexcept { return mVersion; }
    const std::string& isfVersion() const noexcept { return mIsfVersion; }   // ISFVSN text, may be empty
    const std::string& fileVersion() const noexcept { return mFileVersion; } // VSN text, may be empty
    const std::string& description() const noexcept { return mDescription; }
    const std::string& credit() const noexcept { return mCredit; }
    const std::vector<std::string>& categories() const noexcept { return mCategories; }

    // Inputs in the order of the header.
    const std::vector<Input>& inputs() const noexcept { return mInputs; }
    const Input* findInput(std::string_view name) const noexcept;
    ptrdiff_t inputIndex(std::string_view name) const noexcept; // -1 when absent
    // At least one pass: a header without PASSES has one pass without target.
    const std::vector<Pass>& passes() const noexcept { return mPasses; }
    const std::vector<Target>& targets() const noexcept { return mTargets; }
    const std::vector<ImportedImage>& imported() const noexcept { return mImported; }

    // Variables of the pass size expressions: "WIDTH", "HEIGHT", then every input name in order
    // (index 2 + input index). Sampler inputs read as 0.
    const std::vector<std::string>& expressionVariables() const noexcept { return mExpressionVariables; }

    // Conventions: an image filter has an image input "inputImage"; a transition has image inputs
    // "startImage" and "endImage" and a float input "progress"; a generator is neither.
    bool isImageFilter() const noexcept;
    bool isTransition() const noexcept;
    bool isGenerator() const noexcept { return !isImageFilter() && !isTransition(); }

    // GLSL 3.30 core sources ready to compile (attribute 0 is the vertex position "isf_position",
    // fragment output 0 the colour).
    const std::string& vertexShader() const noexcept { return mVertexShader; }
    const std::string& fragmentShader() const noexcept { return mFragmentShader; }
    bool hasCustomVertexShader() const noexcept { return mHasCustomVertexShader; }

private:
    friend class DocumentParser;
    Document();
    ~Document() override;

    int32_t mVersion = 1;
    std::string mIsfVersion;
    std::string mFileVersion;
    std::string mDescription;
    std::string mCredit;
    std::vector<std::string> mCategories;
    std::vector<Input> mInputs;
    std::vector<Pass> mPasses;
    std::vector<Target> mTargets;
    std::vector<ImportedImage> mImported;
    std::vector<std::string> mExpressionVariables;
    std::string mVertexShader;
    std::string mFragmentShader;
    bool mHasCustomVertexShader = false;
};

} // namespace Zelt::Platform::Isf
