/*
 * Counts each name's holders and waiters under the map's mutex, so that the last user erases the
 * entry.
 */
#include "workspace/key_lock.hpp"

namespace trelvo::workspace {

KeyLocks::Guard::Guard(KeyLocks& owner, std::string key) : owner_(owner), key_(std::move(key)) {
  {
    std::lock_guard lock(owner_.mu_);
    Entry& e = owner_.entries_[key_];
    ++e.users;
    held_ = &e.mutex;
  }
  // Waits with mu_ released, so a busy name does not hold up the others.
  held_->lock();
}

KeyLocks::Guard::~Guard() {
  held_->unlock();
  std::lock_guard lock(owner_.mu_);
  auto it = owner_.entries_.find(key_);
  if (--it->second.users == 0) owner_.entries_.erase(it);
}

KeyLocks& object_locks() {
  static KeyLocks locks;
  return locks;
}

KeyLocks& media_locks() {
  static KeyLocks locks;
  return locks;
}

}  // namespace trelvo::workspace
