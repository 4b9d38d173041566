/*
 * Loads an ISF shader from disk or from text and answers simple questions about the result.
 * Loading from a file only gathers the fragment text, the optional vertex text and the folder;
 * createFromSource then makes an empty document and lets DocumentParser fill its private fields. A
 * document is handed out only after the whole parse has succeeded, so callers do not see a
 * half-filled one. The queries read the finished input list.
 */
#include "Platform/Composition/ISF/Document.h"

#include "Platform/Composition/Document/CompositionFolder.h"
#include "Platform/Composition/ISF/DocumentParser.h"
#include "Platform/Core/RegularFile.h"

#include <filesystem>

namespace Zelt::Platform::Isf {

ZELT_DEFINE_TYPE(Document, "IsfDocument")

namespace {

// Reads a whole file without blocking; anything but a regular file, or one larger than limit, is
// refused.
bool readFile(const std::filesystem::path& path, size_t limit, bool refuseLink, std::string& text,
              std::string* error) {
    RegularFileOptions options;
    options.maximumSize = limit;
    options.refuseSymbolicLink = refuseLink;
    std::optional<std::string> bytes = readRegularFile(path.string(), options, error);
    if (!bytes) return false;
    text = std::move(*bytes);
    return true;
}

} // namespace

const char* inputTypeName(InputType type) noexcept {
    switch (type) {
    case InputType::Event:
        return "event";
    case InputType::Bool:
        return "bool";
    case InputType::Long:
        return "long";
    case InputType::Float:
        return "float";
    case InputType::Point2D:
        return "point2D";
    case InputType::Color:
        return "color";
    case InputType::Image:
        return "image";
    case InputType::Audio:
        return "audio";
    case InputType::AudioFFT:
        return "audioFFT";
    }
    // Reached only by a value outside the enumeration, since the switch returns for each named
    // type.
    return "unknown";
}

bool isSamplerType(InputType type) noexcept {
    return type == InputType::Image || type == InputType::Audio || type == InputType::AudioFFT;
}

Document::Document() : Object(staticType()) {}
Document::~Document() = default;

Ref<Document> Document::createFromFile(const std::string& path, std::string* error, ImportBudget* budget) {
    namespace fs = std::filesystem;
    const fs::path file(path);
    std::string fragment;
    if (!readFile(file, DocumentParser::kMaxSourceSize, false, fragment, error)) return nullptr;
    fs::path folder = file.parent_path();
    // A bare name such as blur.fs has no parent path, and an empty folder would make the parser
    // refuse IMPORTED, so the current directory is named explicitly.
    if (folder.empty()) folder = ".";
    // The companion vertex shader is a file of the shader's folder like any other it reads: a
    // link to somewhere else is refused, not followed.
    std::string vertex;
    fs::path companion = file.filename();
    // blur.fs looks for blur.vs. A file that itself ends in .vs gets its own name back, and the
    // comparison below keeps it from being read as its own companion.
    companion.replace_extension(".vs");
    std::error_code failure;
    // symlink_status looks at the link itself, so a dangling link counts as present and leads to
    // an error instead of being passed over.
    if (companion != file.filename() && fs::exists(fs::symlink_status(folder / companion, failure))) {
        std::string message;
        const auto resolved =
            CompositionFolder::forFolder(folder, "the shader's folder").resolve(companion.string(), &message);
        if (!resolved || !readFile(*resolved, DocumentParser::kMaxSourceSize, true, vertex, &message)) {
            if (error) *error = file.filename().string() + ": the companion vertex shader: " + message;
            return nullptr;
        }
    }
    return createFromSource(fragment, vertex, folder.string(), error, file.filename().string(), budget);
}

Ref<Document> Document::createFromSource(std::string_view fragmentSource, std::string_view vertexSource,
                                         const std::string& folder, std::string* error, std::string_view name,
                                         ImportBudget* budget) {
    Ref<Document> document = adopt(new Document());
    // Used when the caller shares no budget: the pixel limit then covers this shader's images
    // alone.
    ImportBudget own;
    DocumentParser parser(name, folder, budget ? *budget : own);
    if (!parser.parse(fragmentSource, vertexSource, *document, error)) return nullptr;
    return document;
}

const Input* Document::findInput(std::string_view name) const noexcept {
    const ptrdiff_t index = inputIndex(name);
    // The result points into mInputs, so it is valid only as long as the document lives.
    return index < 0 ? nullptr : &mInputs[static_cast<size_t>(index)];
}

ptrdiff_t Document::inputIndex(std::string_view name) const noexcept {
    for (size_t i = 0; i < mInputs.size(); ++i)
        if (mInputs[i].name == name) return static_cast<ptrdiff_t>(i);
    return -1;
}

bool Document::isImageFilter() const noexcept {
    // The type must match too: a float input called inputImage does not make a filter.
    const Input* image = findInput("inputImage");
    return image && image->type == InputType::Image;
}

bool Document::isTransition() const noexcept {
    const Input* start = findInput("startImage");
    const Input* end = findInput("endImage");
    const Input* progress = findInput("progress");
    return start && start->type == InputType::Image && end && end->type == InputType::Image && progress &&
           progress->type == InputType::Float;
}

} // namespace Zelt::Platform::Isf
