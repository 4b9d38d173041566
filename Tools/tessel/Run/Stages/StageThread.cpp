/*
 * Runs a stage's body on its own thread, records what it throws, and joins before the thread is
 * replaced or destroyed.
 */
#include "Tools/tessel/Run/Stages/StageThread.h"

#include <utility>

namespace Zelt::Tessel {

StageThread::StageThread(StageFailure& failure, std::function<void()> body, std::function<void()> onExit)
    : mThread([&failure, body = std::move(body), onExit = std::move(onExit)] {
          try {
              body();
          } catch (...) {
              // An exception leaving the thread function would call std::terminate.
              failure.record(std::current_exception());
          }
          if (onExit) onExit();
      }) {}

StageThread::~StageThread() {
    join();
}

StageThread& StageThread::operator=(StageThread&& other) noexcept {
    if (this != &other) {
        // Assigning over a joinable std::thread would call std::terminate.
        join();
        mThread = std::move(other.mThread);
    }
    return *this;
}

void StageThread::join() {
    if (mThread.joinable()) mThread.join();
}

} // namespace Zelt::Tessel
