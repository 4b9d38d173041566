#pragma once
// Builds a Document from the texts of an ISF file: splits the JSON header from the shader code,
// reads the header into inputs, targets, passes and imported images, and translates the code.
// Used by Document's create functions (only there: the header is private to this folder);
// messages start with the document's name.

#include "Platform/Composition/ISF/Document.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace Zelt::Platform::Isf {

class DocumentParser {
public:
    // Imported images take their decoded pixels from budget.
    DocumentParser(std::string_view name, std::string folder, ImportBudget& budget)
        : mName(name), mFolder(std::move(folder)), mBudget(budget) {}

    // Fills document; on failure returns false and sets error.
    bool parse(std::string_view fragmentSource, std::string_view vertexSource, Document& document,
               std::string* error);

    // The largest .fs or .vs file read; anything bigger is not a shader.
    static constexpr size_t kMaxSourceSize = 4u << 20;
    // The largest PNG file imported (its decoded size is bounded by the budget).
    static constexpr size_t kMaxImportFileSize = 64u << 20;
    // The largest number of audio samples an input may ask for (MAX).
    static constexpr int32_t kMaxAudioSamples = 16384;

private:
    using Json = nlohmann::json;
    bool fail(std::string message);
    bool parseJson(std::string_view source, size_t start, size_t end, Json& json);
    bool parseHeader(const Json& json, Document& document);
    bool parseInput(const Json& json, size_t index, Document& document);
    bool parseTargetsAndPasses(const Json& json, Document& document);
    bool parseSize(const Json& value, const std::string& what, std::optional<Expression>& out,
                   const Document& document);
    bool parseImported(const Json& json, Document& document);
    bool importImage(const std::string& name, const std::string& path, Document& document);
    bool checkName(const std::string& name, const std::string& what, const Document& document);
    bool translate(std::string_view code, int firstLine, std::string_view vertexSource, Document& document);

    std::string mName;
    std::string mFolder;
    ImportBudget& mBudget;
    std::string mError;
};

} // namespace Zelt::Platform::Isf
