#include "Platform/Composition/ISF/Document.h"

#include "Platform/Composition/ISF/DocumentParser.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace Zelt::Platform::Isf {

ZELT_DEFINE_TYPE(Document, "IsfDocument")

namespace {

// Reads a whole file; a file larger than limit is refused (limit + 1 bytes are read to tell).
bool readFile(const std::filesystem::path& path, size_t limit, std::string& text, std::string* error) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        if (error) *error = "cannot read '" + path.string() + "': " + std::strerror(errno);
        return false;
    }
    text.assign(limit + 1, '\0');
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(stream.gcount()));
    if (stream.bad()) {
        if (error) *error = "cannot read '" + path.string() + "'";
        return false;
    }
    if (text.size() > limit) {
        if (error)
            *error =
                path.filename().string() + ": the file is larger than " + std::to_string(limit) + " bytes";
        return false;
    }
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
    return "unknown";
}

bool isSamplerType(InputType type) noexcept {
    return type == InputType::Image || type == InputType::Audio || type == InputType::AudioFFT;
}

Document::Document() : Object(staticType()) {}
Document::~Document() = default;

Ref<Document> Document::createFromFile(const std::string& path, std::string* error) {
    namespace fs = std::filesystem;
    const fs::path file(path);
    std::string fragment;
    if (!readFile(file, DocumentParser::kMaxSourceSize, fragment, error)) return nullptr;
    std::string vertex;
    fs::path companion = file;
    companion.replace_extension(".vs");
    std::error_code failure;
    if (companion != file && fs::is_regular_file(companion, failure) &&
        !readFile(companion, DocumentParser::kMaxSourceSize, vertex, error))
        return nullptr;
    fs::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    return createFromSource(fragment, vertex, folder.string(), error, file.filename().string());
}

Ref<Document> Document::createFromSource(std::string_view fragmentSource, std::string_view vertexSource,
                                         const std::string& folder, std::string* error,
                                         std::string_view name) {
    Ref<Document> document = adopt(new Document());
    DocumentParser parser(name, folder);
    if (!parser.parse(fragmentSource, vertexSource, *document, error)) return nullptr;
    return document;
}

const Input* Document::findInput(std::string_view name) const noexcept {
    const ptrdiff_t index = inputIndex(name);
    return index < 0 ? nullptr : &mInputs[static_cast<size_t>(index)];
}

ptrdiff_t Document::inputIndex(std::string_view name) const noexcept {
    for (size_t i = 0; i < mInputs.size(); ++i)
        if (mInputs[i].name == name) return static_cast<ptrdiff_t>(i);
    return -1;
}

bool Document::isImageFilter() const noexcept {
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
