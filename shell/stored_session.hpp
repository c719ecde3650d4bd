// Whether a session key is stored on this device, read once at process start while the window and
// its web view are made, so that the page's first screen needs no round trip to the backend to
// know that nobody is signed in. Only that fact leaves the probe, never the key.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "account/session_key_store.hpp"

namespace trelvo {

enum class StoredSession { Unknown, None, Stored };

class StoredSessionProbe {
 public:
  // Starts the read on the worker pool; `keys` must outlive it.
  static std::shared_ptr<StoredSessionProbe> start(SessionKeyStore& keys);

  // The answer, waiting at most `wait_ms` for it: Unknown when the store failed or has not
  // answered by then.
  StoredSession answer(int wait_ms);

  // Waits, without a limit, until the read has ended. The read holds the key store it was started
  // on, so whoever owns that store calls this before letting it go.
  void wait_until_settled();
  // The same, waiting at most `wait_ms`: whether the read has ended, and so let go of the store.
  bool wait_until_settled(int wait_ms);

 private:
  void settle(StoredSession value);

  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  StoredSession value_ = StoredSession::Unknown;
};

// The script that tells the page it runs in the desktop shell, before any of its own: whether
// WebDriver drives the window (test builds) and, when known, whether a session key is stored.
std::string shell_info_script(bool automation, StoredSession stored);

}  // namespace trelvo
