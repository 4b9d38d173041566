#pragma once
// GL objects every part of one renderer shares: the empty vertex array that full-frame passes
// draw with, a 1x1 transparent texture for images connected to nothing, and programs made on first
// use (the upload decoders, the final copy into the drawable). Created and destroyed with the
// renderer's context current.

#include "Platform/Composition/Render/ShaderProgram.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Zelt::Platform {

class RenderResources {
public:
    RenderResources();
    ~RenderResources();
    RenderResources(const RenderResources&) = delete;
    RenderResources& operator=(const RenderResources&) = delete;

    uint32_t vertexArray() const noexcept { return mVertexArray; }
    uint32_t transparentTexture() const noexcept { return mTransparent; }
    // A sampler object that reads the nearest texel, clamped to the edges.
    uint32_t nearestSampler() const noexcept { return mNearest; }

    // A program with the full-frame vertex shader and this fragment source, compiled on first use
    // and kept under `key`. Null, with `error` set, when it does not compile.
    const ShaderProgram* program(std::string_view key, std::string_view fragmentSource, std::string* error);
    // The program kept under `key`, or null when none was made yet.
    const ShaderProgram* findProgram(std::string_view key) const noexcept;

    // Programs made so far.
    size_t programCount() const noexcept { return mPrograms.size(); }

    // Sets the viewport for full-frame drawing into a target of width x height pixels: twice its
    // size where the driver allows, so that drawFullFrame's triangle needs no clipping.
    void setFullFrameViewport(int32_t width, int32_t height);
    // Binds the vertex array and draws the full-frame triangle for the last setFullFrameViewport.
    void drawFullFrame() const;

private:
    int32_t mLargestViewport[2] = {0, 0};
    bool mDoubledViewport = false;
    uint32_t mVertexArray = 0;
    uint32_t mTransparent = 0;
    uint32_t mNearest = 0;
    std::map<std::string, std::unique_ptr<ShaderProgram>, std::less<>> mPrograms;
};

} // namespace Zelt::Platform
