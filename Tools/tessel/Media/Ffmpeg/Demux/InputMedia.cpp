#include "Tools/tessel/Media/Ffmpeg/Demux/InputMedia.h"

namespace Zelt::Tessel {

void InputMedia::attach() {
    std::lock_guard lock(mMutex);
    mAttached = true;
}

bool InputMedia::attached() const {
    std::lock_guard lock(mMutex);
    return mAttached;
}

void InputMedia::push(CarriedPacket packet) {
    std::lock_guard lock(mMutex);
    // The reader runs at most the pipeline's few frames ahead of the writer, so these stay few.
    if (mAttached) mPackets.push_back(std::move(packet));
}

std::optional<CarriedPacket> InputMedia::tryPop() {
    std::lock_guard lock(mMutex);
    if (mPackets.empty()) return std::nullopt;
    std::optional<CarriedPacket> packet(std::move(mPackets.front()));
    mPackets.pop_front();
    return packet;
}

void InputMedia::finish() {
    std::lock_guard lock(mMutex);
    mFinished = true;
}

bool InputMedia::finished() const {
    std::lock_guard lock(mMutex);
    return mFinished;
}

} // namespace Zelt::Tessel
