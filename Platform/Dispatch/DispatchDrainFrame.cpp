#include "Platform/Dispatch/DispatchDrainFrame.h"

#include "Platform/Dispatch/DispatchWorkItem.h"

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
    // Only a drain left without finishing its item has any; nobody must miss its wake-up.
    for (DispatchBlock& completion : mHandedIn)
        runDispatchCompletion(completion);
}

bool DispatchDrainFrame::isRunning(const DispatchQueue* queue) noexcept {
    for (const DispatchDrainFrame* frame = tInnermostFrame; frame; frame = frame->mOuter)
        if (frame->mQueue == queue) return true;
    return false;
}

void DispatchDrainFrame::finishItem(DispatchBlock& completion, bool ending) noexcept {
    if (ending && mOuter) {
        try {
            if (completion) mOuter->mHandedIn.push_back(std::move(completion));
            for (DispatchBlock& handed : mHandedIn)
                mOuter->mHandedIn.push_back(std::move(handed));
            mHandedIn.clear();
            return;
        } catch (...) {
            // Out of memory: waking the waiters early beats not waking them.
        }
    }
    runDispatchCompletion(completion);
    for (DispatchBlock& handed : mHandedIn)
        runDispatchCompletion(handed);
    mHandedIn.clear();
}

} // namespace Zelt::Platform
