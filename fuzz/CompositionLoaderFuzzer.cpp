// The composition loader on arbitrary documents. Each input is written into a private folder as a
// composition file (a bare ISF shader when it starts like one, else a .tessel document), next to a
// few files that documents may name, and loaded: checked, as a patch graph, and read the way the
// effect unit reads it (protocols, input keys and their current values, the live-input walk).
// Among those files are the ones the folder must hold off: symbolic links that lead out of it and
// one that stays inside, FIFOs in the place of a shader, an image and a companion vertex shader,
// and ISF files with companions (valid, linked outside, a FIFO). A load that waits on a FIFO
// hangs, which the fuzzer reports as a timeout.

#include "fuzz/FuzzSupport.h"

#include "Platform/Composition/Composition.h"
#include "Platform/Composition/CompositionInstance.h"
#include "Platform/Composition/Document/Patch.h"
#include "Platform/Core/DeferredRelease.h"
#include "Platform/Core/String.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

using namespace Zelt::Platform;

namespace {

Zelt::Fuzz::FuzzFolder* gFolder = nullptr;
Zelt::Fuzz::FuzzFolder* gOutside = nullptr;
Zelt::Fuzz::LiveObjectsBaseline* gBaseline = nullptr;

bool looksLikeIsf(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text.substr(first, 2) == "/*";
}

// With ZELT_FUZZ_SUMMARY set, the process tells at exit how often a load was refused for each of
// the folder's guards, so that a run shows it reached them.
struct GuardCounts {
    size_t fifo = 0;
    size_t outside = 0;
    size_t companion = 0;
    size_t limit = 0;
} gGuards;

void countGuard(const std::string& error) {
    if (error.find("FIFO") != std::string::npos || error.find("not a regular file") != std::string::npos)
        ++gGuards.fifo;
    if (error.find("outside") != std::string::npos ||
        error.find("leaves the shader's folder") != std::string::npos)
        ++gGuards.outside;
    if (error.find("companion vertex shader") != std::string::npos) ++gGuards.companion;
    if (error.find("limit") != std::string::npos || error.find("at most") != std::string::npos)
        ++gGuards.limit;
}

void printGuards() {
    std::fprintf(stderr,
                 "composition loader refusals: not a regular file %zu, outside the folder %zu, companion "
                 "%zu, limits %zu\n",
                 gGuards.fifo, gGuards.outside, gGuards.companion, gGuards.limit);
}

void countPatches(Patch*, void* context) {
    ++*static_cast<size_t*>(context);
}

void readLikeTheUnit(Composition& composition) {
    const Array* protocols = composition.protocols();
    if (protocols)
        for (const auto& protocol : *protocols)
            if (!cast<String>(protocol.get())) __builtin_trap();
    Ref<CompositionInstance> instance = CompositionInstance::create(&composition);
    if (const Array* keys = composition.inputKeys())
        for (const auto& entry : *keys)
            if (const auto* key = cast<String>(entry.get())) (void)instance->valueForInputKey(key->view());
    Ref<Array> descriptions = composition.copyInputDescriptions();
    (void)descriptions;
    size_t patches = 0;
    if (Patch* root = composition.rootPatch()) walkSubpatches(root, countPatches, &patches, true);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gFolder = new Zelt::Fuzz::FuzzFolder();
    gFolder->copyFromSource("Compositions/invert.frag", "invert.frag");
    gFolder->copyFromSource("Compositions/vignette.fs", "vignette.fs");
    gFolder->copyFromSource("Compositions/identity.tessel", "identity.tessel");
    gFolder->write("image.png", Zelt::Fuzz::SmallPng());
    gFolder->write("sub/shader.frag", "void main() { fragColor = vec4(1.0); }\n");
    // What lies outside, behind links: a secret and a shader that would compile.
    gOutside = new Zelt::Fuzz::FuzzFolder();
    const std::string secret = gOutside->write("secret", "root:x:0:0:secret\n");
    const std::string outsideShader =
        gOutside->write("shader.frag", "void main() { fragColor = vec4(1.0); }\n");
    const std::string outsideVertex = gOutside->write("paired.vs", "void main() { isf_vertShaderInit(); }\n");
    gFolder->link("outside.frag", outsideShader);
    gFolder->link("secret.frag", secret);
    gFolder->link("climb.frag", "../" + gOutside->path().filename().string() + "/shader.frag");
    gFolder->link("inside.frag", "sub/shader.frag");
    gFolder->link("outside.png", secret);
    gFolder->link("linked-folder", gOutside->path());
    gFolder->fifo("fifo.frag");
    gFolder->fifo("fifo.png");
    gFolder->fifo("fifo.fs");
    // ISF files with companion vertex shaders: one of the folder, one linked outside, a FIFO.
    const std::string isf = "/*{\"ISFVSN\": \"2\", \"INPUTS\": [{\"NAME\": \"inputImage\", \"TYPE\": "
                            "\"image\"}]}*/\nvarying vec2 uv;\nvoid main() { gl_FragColor = "
                            "IMG_NORM_PIXEL(inputImage, uv); }\n";
    const std::string vertex =
        "varying vec2 uv;\nvoid main() { isf_vertShaderInit(); uv = isf_FragNormCoord; }\n";
    gFolder->write("paired.fs", isf);
    gFolder->write("paired.vs", vertex);
    gFolder->write("linked.fs", isf);
    gFolder->link("linked.vs", outsideVertex);
    gFolder->write("secret-companion.fs", isf);
    gFolder->link("secret-companion.vs", secret);
    gFolder->write("fifo-companion.fs", isf);
    gFolder->fifo("fifo-companion.vs");
    // A first load makes whatever the loader keeps for the whole process, so that the baseline
    // below holds it.
    { Ref<Composition> warm = Composition::load(gFolder->file("identity.tessel")); }
    { Ref<Composition> warm = Composition::load(gFolder->file("vignette.fs")); }
    gBaseline = new Zelt::Fuzz::LiveObjectsBaseline();
    if (std::getenv("ZELT_FUZZ_SUMMARY")) std::atexit(printGuards);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string path = gFolder->write(looksLikeIsf(text) ? "input.fs" : "input.tessel", text);
    {
        DeferredReleaseScope scope;
        std::string error;
        Ref<Composition> composition = Composition::load(path, &error);
        if (composition)
            readLikeTheUnit(*composition);
        else if (error.empty())
            __builtin_trap(); // a refusal always says why
        else
            countGuard(error);
        Ref<Composition> unchecked = Composition::loadWithoutShaderCheck(path);
        if (composition && !unchecked) __builtin_trap(); // the shader check only refuses more
        if (unchecked) readLikeTheUnit(*unchecked);
        if (Ref<Patch> root = Composition::loadPatchGraph(path)) {
            size_t patches = 0;
            walkSubpatches(root.get(), countPatches, &patches, true);
        }
    }
    gBaseline->check("composition loader");
    return 0;
}
