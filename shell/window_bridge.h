// The core's UserInterface as the window uses it on every platform.  The operation runs on a
// worker thread: it stores its progress here for the window's thread to show, and reads back
// the Cancel the window's thread set.  How a message reaches the window's thread is the
// platform window's part (ShowMessage).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/user_interface.h"

namespace velmora::shell {

class WindowBridge : public UserInterface {
 public:
  // Worker thread: records progress; false once the window asked to stop.
  bool Progress(std::uint64_t done, std::uint64_t total) override {
    permille_.store(total ? static_cast<int>(done * 1000 / total) : 0);
    return !cancelled_.load();
  }

  // Window's thread: before an operation starts, when the user cancels, and to show progress.
  void Reset() {
    permille_.store(0);
    cancelled_.store(false);
  }
  void Cancel() { cancelled_.store(true); }
  int permille() const { return permille_.load(); }

 private:
  std::atomic<int> permille_{0};
  std::atomic<bool> cancelled_{false};
};

}  // namespace velmora::shell
