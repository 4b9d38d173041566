#pragma once
// Records, per thread, which serial or main queues the thread is running blocks of right now, so
// that a synchronous submission that could never return is recognised (internal to the facility).

namespace Zelt::Platform {

class DispatchQueue;

class DispatchDrainFrame {
public:
    explicit DispatchDrainFrame(const DispatchQueue* queue) noexcept;
    ~DispatchDrainFrame();
    DispatchDrainFrame(const DispatchDrainFrame&) = delete;
    DispatchDrainFrame& operator=(const DispatchDrainFrame&) = delete;

    // Whether the calling thread is inside a block of `queue`.
    static bool isRunning(const DispatchQueue* queue) noexcept;

private:
    const DispatchQueue* mQueue;
    DispatchDrainFrame* mOuter;
};

} // namespace Zelt::Platform
