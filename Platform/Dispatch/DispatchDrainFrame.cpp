#include "Platform/Dispatch/DispatchDrainFrame.h"

namespace Zelt::Platform {
namespace {

thread_local DispatchDrainFrame* tInnermostFrame = nullptr;

} // namespace

DispatchDrainFrame::DispatchDrainFrame(const DispatchQueue* queue) noexcept
    : mQueue(queue), mOuter(tInnermostFrame) {
    tInnermostFrame = this;
}

DispatchDrainFrame::~DispatchDrainFrame() {
    tInnermostFrame = mOuter;
}

bool DispatchDrainFrame::isRunning(const DispatchQueue* queue) noexcept {
    for (const DispatchDrainFrame* frame = tInnermostFrame; frame; frame = frame->mOuter)
        if (frame->mQueue == queue) return true;
    return false;
}

} // namespace Zelt::Platform
