// The ISF reader on arbitrary shader files: the JSON header, the GLSL rewriting and translation,
// imported images and the pass size expressions. An input may carry a companion vertex shader
// after a line "//@vertex"; imported files resolve in a private folder that holds a small PNG.
// No GL is needed: the document is only parsed and translated.

#include "fuzz/FuzzSupport.h"

#include "Platform/Composition/ISF/Document.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace Zelt::Platform;

namespace {

Zelt::Fuzz::FuzzFolder* gFolder = nullptr;
Zelt::Fuzz::LiveObjectsBaseline* gBaseline = nullptr;

constexpr std::string_view kVertexMarker = "\n//@vertex\n";

void evaluatePasses(const Isf::Document& document) {
    // The variables are WIDTH, HEIGHT and then one per input; odd sizes and zero included.
    std::vector<double> values(document.expressionVariables().size(), 0.0);
    for (const double size : {0.0, 1.0, 1920.0, -7.5}) {
        for (double& value : values)
            value = size;
        for (const Isf::Pass& pass : document.passes()) {
            if (pass.target >= static_cast<int32_t>(document.targets().size())) __builtin_trap();
            if (pass.width) (void)pass.width->evaluate(values);
            if (pass.height) (void)pass.height->evaluate(values);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gFolder = new Zelt::Fuzz::FuzzFolder();
    gFolder->write("image.png", Zelt::Fuzz::SmallPng());
    gFolder->write("sub/image.png", Zelt::Fuzz::SmallPng());
    gFolder->write("broken.png", Zelt::Fuzz::SmallPng().substr(0, 40));
    gBaseline = new Zelt::Fuzz::LiveObjectsBaseline();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string_view fragment = text;
    std::string_view vertex;
    if (const size_t marker = text.find(kVertexMarker); marker != std::string_view::npos) {
        fragment = text.substr(0, marker);
        vertex = text.substr(marker + kVertexMarker.size());
    }
    {
        std::string error;
        Ref<Isf::Document> document =
            Isf::Document::createFromSource(fragment, vertex, gFolder->path().string(), &error, "input.fs");
        if (document) {
            if (document->fragmentShader().empty() || document->vertexShader().empty()) __builtin_trap();
            for (const Isf::ImportedImage& image : document->imported())
                if (image.rgba.size() != size_t(image.width) * size_t(image.height) * 4) __builtin_trap();
            evaluatePasses(*document);
        } else if (error.empty()) {
            __builtin_trap(); // a refusal always says why
        }
        // Without a folder, imports are refused but everything else reads the same.
        std::string noFolderError;
        Ref<Isf::Document> withoutFolder =
            Isf::Document::createFromSource(fragment, vertex, std::string(), &noFolderError, "input.fs");
        if (withoutFolder && !document) __builtin_trap();
    }
    gBaseline->check("ISF document");
    return 0;
}
