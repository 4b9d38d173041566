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

void InputMedia::setAllPicturesTaken() {
    std::lock_guard lock(mMutex);
    mAllPicturesTaken = true;
}

bool InputMedia::allPicturesTaken() const {
    std::lock_guard lock(mMutex);
    return mAllPicturesTaken;
}

} // namespace Zelt::Tessel
