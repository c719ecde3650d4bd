// In-process locks by name: one per object or media identifier, so that two read-modify-writes of
// the same file never interleave. A name's lock lives only while someone holds or awaits it.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

namespace trelvo::workspace {

class KeyLocks {
 public:
  class Guard {
   public:
    Guard(KeyLocks& owner, std::string key);
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    KeyLocks& owner_;
    std::string key_;
    std::mutex* held_;
  };

  Guard lock(std::string key) { return Guard(*this, std::move(key)); }

 private:
  struct Entry {
    std::mutex mutex;
    int users = 0;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;  // nodes stay put while the map changes
};

// The process's locks of knowledge objects and of canvas media, keyed by workspace and identifier.
KeyLocks& object_locks();
KeyLocks& media_locks();

}  // namespace trelvo::workspace
