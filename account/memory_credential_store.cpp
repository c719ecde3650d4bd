/*
 * Holds secrets in a map behind one mutex and lets a test choose which operations fail or throw. A
 * store operation takes the lock, passes through should_fail(), and only then touches the items.
 * The test controls take the same lock but skip should_fail(), so they are neither counted nor
 * made to fail.
 */
#include "account/memory_credential_store.hpp"

#include <stdexcept>

#include "account/strict_json.hpp"

namespace trelvo {

// Call with mu_ held: it takes no lock itself, and the mutex is not recursive. The count goes up
// first, so calls that throw or fail are counted too.
bool MemoryCredentialStore::should_fail(Op op, const std::string& service) {
  ++calls_[op];
  auto t = throws_.find({op, service});
  if (t != throws_.end() && t->second) {
    // Disarmed before throwing, so one throw_on() crashes one call. If a fault is also set for the
    // same operation, the next call reports that fault.
    t->second = false;
    throw std::runtime_error("credential store task crashed");
  }
  auto it = faults_.find({op, service});
  // Unlike a throw, a fault stays in force until fail() switches it off.
  return it != faults_.end() && it->second;
}

bool MemoryCredentialStore::open(const CredentialItem& item) {
  std::lock_guard lock(mu_);
  return !should_fail(Op::Open, item.service);
}

StoreRead MemoryCredentialStore::read(const CredentialItem& item) {
  std::lock_guard lock(mu_);
  if (should_fail(Op::Read, item.service)) return {StoreOutcome::Failed, {}};
  auto it = items_.find(item.service);
  if (it == items_.end()) return {StoreOutcome::Missing, {}};
  if (!is_valid_utf8(it->second)) return {StoreOutcome::Failed, {}};
  return {StoreOutcome::Done, Secret::copy_of(it->second)};
}

bool MemoryCredentialStore::write(const CredentialItem& item, const Secret& secret) {
  std::lock_guard lock(mu_);
  if (should_fail(Op::Write, item.service)) return false;
  items_[item.service] = std::string(secret.view());
  return true;
}

StoreOutcome MemoryCredentialStore::remove(const CredentialItem& item) {
  std::lock_guard lock(mu_);
  if (should_fail(Op::Remove, item.service)) return StoreOutcome::Failed;
  return items_.erase(item.service) ? StoreOutcome::Done : StoreOutcome::Missing;
}

void MemoryCredentialStore::put(const std::string& service, const std::string& value) {
  std::lock_guard lock(mu_);
  items_[service] = value;
}

std::optional<std::string> MemoryCredentialStore::get(const std::string& service) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(service);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void MemoryCredentialStore::fail(Op op, const std::string& service, bool on) {
  std::lock_guard lock(mu_);
  faults_[{op, service}] = on;
}

void MemoryCredentialStore::throw_on(Op op, const std::string& service) {
  std::lock_guard lock(mu_);
  throws_[{op, service}] = true;
}

int MemoryCredentialStore::calls(Op op) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(op);
  // An operation that was never called has no entry; find() reports 0 without inserting one, which
  // a const method could not do.
  return it == calls_.end() ? 0 : it->second;
}

int MemoryCredentialStore::total_calls() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (auto& [op, c] : calls_) n += c;
  return n;
}

}  // namespace trelvo
