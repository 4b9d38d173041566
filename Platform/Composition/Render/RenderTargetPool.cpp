/*
 * Makes textures with a framebuffer attached and lends them out by index. mTargets and mInUse run
 * in parallel, and an index stays valid until clear, which a change of size in setSize also calls.
 * Releasing only marks a target as free, so the next acquire may hand it out with its old pixels.
 */
#include "Platform/Composition/Render/RenderTargetPool.h"

#include "Platform/GL/GLApi.h"

namespace Zelt::Platform {

RenderTarget RenderTarget::create(int32_t width, int32_t height, Texels texels) {
    RenderTarget target;
    target.width = width;
    target.height = height;
    const bool words = texels == Texels::Words;
    glGenTextures(1, &target.texture);
    glBindTexture(GL_TEXTURE_2D, target.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, words ? GL_RGBA32UI : GL_RGBA8, width, height, 0,
                 words ? GL_RGBA_INTEGER : GL_RGBA, words ? GL_UNSIGNED_INT : GL_UNSIGNED_BYTE, nullptr);
    // Integer textures are complete only unfiltered.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, words ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, words ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glGenFramebuffers(1, &target.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
    // The caller learns of a failure from texture 0. On success the new texture and framebuffer
    // stay bound, replacing whatever was bound before.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) target.destroy();
    return target;
}

void RenderTarget::destroy() noexcept {
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    if (texture) glDeleteTextures(1, &texture);
    // Zeroed names make a second destroy do nothing.
    framebuffer = texture = 0;
    width = height = 0;
}

void RenderTargetPool::setSize(int32_t width, int32_t height) {
    if (width == mWidth && height == mHeight) return;
    clear();
    mWidth = width;
    mHeight = height;
}

size_t RenderTargetPool::acquire() {
    // The lowest free index wins: with 0 and 2 in use, 1 is returned before a new target is made.
    for (size_t i = 0; i < mTargets.size(); ++i) {
        if (!mInUse[i]) {
            mInUse[i] = true;
            return i;
        }
    }
    RenderTarget target = RenderTarget::create(mWidth, mHeight);
    if (!target.texture) return SIZE_MAX;
    mTargets.push_back(target);
    mInUse.push_back(true);
    return mTargets.size() - 1;
}

void RenderTargetPool::release(size_t index) noexcept {
    // The bounds check also ignores the SIZE_MAX of a failed acquire.
    if (index < mInUse.size()) mInUse[index] = false;
}

void RenderTargetPool::releaseAll() noexcept {
    mInUse.assign(mInUse.size(), false);
}

void RenderTargetPool::clear() noexcept {
    for (auto& target : mTargets)
        target.destroy();
    mTargets.clear();
    mInUse.clear();
}

} // namespace Zelt::Platform
