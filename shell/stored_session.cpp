/*
 * Reads the session key store on a worker and keeps only whether a key was there, for callers on
 * other threads to wait for. The task shares ownership of the probe, so a caller may drop its
 * pointer before the read ends. The result and `done_` change together under `mu_`, and each wait
 * tests `done_`, so a wait begun after settling returns at once.
 */
#include "shell/stored_session.hpp"

#include <chrono>

#include "util/task_pool.hpp"

namespace trelvo {

std::shared_ptr<StoredSessionProbe> StoredSessionProbe::start(SessionKeyStore& keys) {
  auto probe = std::make_shared<StoredSessionProbe>();
  // Not on the blocking pool: the read itself runs there and is awaited.
  TaskPool::workers().spawn([probe, &keys] {
    auto loaded = keys.load_session_token();
    // Unknown stays when the load failed, so an unreadable store is not mistaken for an empty one.
    StoredSession value = StoredSession::Unknown;
    if (loaded) value = loaded->key ? StoredSession::Stored : StoredSession::None;
    if (loaded) loaded->key.reset();
    probe->settle(value);
  });
  return probe;
}

void StoredSessionProbe::settle(StoredSession value) {
  {
    std::lock_guard lock(mu_);
    value_ = value;
    done_ = true;
  }
  cv_.notify_all();
}

StoredSession StoredSessionProbe::answer(int wait_ms) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return done_; });
  // A timeout changes nothing in the probe; a later call can still get the real answer.
  return done_ ? value_ : StoredSession::Unknown;
}

void StoredSessionProbe::wait_until_settled() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return done_; });
}

bool StoredSessionProbe::wait_until_settled(int wait_ms) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return done_; });
}

std::string shell_info_script(bool automation, StoredSession stored) {
  std::string facts = "desktop: true";
  if (automation) facts += ", automation: true";
  // An unknown state leaves the field out, so the page can tell it from false.
  if (stored != StoredSession::Unknown)
    facts += stored == StoredSession::Stored ? ", sessionStored: true" : ", sessionStored: false";
  return "window.__TRELVO_SHELL__ = Object.freeze({ " + facts + " });";
}

}  // namespace trelvo
