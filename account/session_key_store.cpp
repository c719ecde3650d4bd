/*
 * Keeps the stored session key, the session flag and a generation number in step by making their
 * changes under one mutex. Loading hands out the key with its generation; a caller gives that
 * number back to revoke the session or set the flag, and is turned away if a store or removal has
 * succeeded in between. Work on the credential store runs through run_blocking, and the task
 * itself takes the lock.
 */
#include "account/session_key_store.hpp"

#include <memory>

#include "util/task_pool.hpp"

namespace trelvo {

// Needs mu_ held. The former item is consulted only when the current one is Missing; a Failed read
// stops the load, because falling back could write an older key over a newer one.
Result<std::optional<Secret>> SessionKeyStore::load_locked() {
  CredentialStore& s = *backend_;
  if (!s.open(kSessionItem)) return Error(kStoreUnavailable);
  StoreRead current = s.read(kSessionItem);
  if (current.outcome == StoreOutcome::Done) return std::optional<Secret>(std::move(current.secret));
  if (current.outcome == StoreOutcome::Failed) return Error(kStoreUnavailable);

  if (!s.open(kLegacySessionItem)) return Error(kStoreUnavailable);
  StoreRead legacy = s.read(kLegacySessionItem);
  if (legacy.outcome == StoreOutcome::Missing) return std::optional<Secret>();
  if (legacy.outcome == StoreOutcome::Failed) return Error(kStoreUnavailable);
  // Copy first, then drop the former item; a failed copy leaves it for the next load to retry.
  if (!s.write(kSessionItem, legacy.secret)) return Error(kStoreUnavailable);
  if (!s.open(kLegacySessionItem)) return Error(kStoreUnavailable);
  (void)s.remove(kLegacySessionItem);
  return std::optional<Secret>(std::move(legacy.secret));
}

// Needs mu_ held. Both items are opened before either is removed, so one that cannot open leaves
// both in place. Missing is no failure, which lets a repeated delete succeed.
bool SessionKeyStore::remove_locked() {
  CredentialStore& s = *backend_;
  if (!s.open(kSessionItem) || !s.open(kLegacySessionItem)) return false;
  if (s.remove(kSessionItem) == StoreOutcome::Failed) return false;
  if (s.remove(kLegacySessionItem) == StoreOutcome::Failed) return false;
  return true;
}

Result<LoadedKey> SessionKeyStore::load_session_token() {
  return run_blocking(
      [this]() -> Result<LoadedKey> {
        std::lock_guard lock(mu_);
        TRELVO_TRY(auto key, load_locked());
        return LoadedKey{std::move(key), generation_.load()};
      },
      kStoreTaskFailed);
}

Status SessionKeyStore::store_session_token(Secret key) {
  // Secret cannot be copied; holding it through a shared pointer keeps the lambda copyable.
  auto owned = std::make_shared<Secret>(std::move(key));
  return run_blocking(
      [this, owned]() -> Status {
        std::lock_guard lock(mu_);
        bool ok = backend_->open(kSessionItem) && backend_->write(kSessionItem, *owned);
        owned->clear();
        if (!ok) return Error(kStoreUnavailable);
        // Counted only after a successful write, so a refused one leaves generations handed out
        // earlier valid.
        ++generation_;
        return ok_status();
      },
      kStoreTaskFailed);
}

Status SessionKeyStore::store_and_activate(Secret key, std::atomic<bool>& flag) {
  auto owned = std::make_shared<Secret>(std::move(key));
  return run_blocking(
      [this, owned, &flag]() -> Status {
        std::lock_guard lock(mu_);
        bool ok = backend_->open(kSessionItem) && backend_->write(kSessionItem, *owned);
        owned->clear();
        if (!ok) return Error(kStoreUnavailable);
        ++generation_;
        flag.store(true);
        return ok_status();
      },
      kStoreTaskFailed);
}

Status SessionKeyStore::delete_session_token() {
  return run_blocking(
      [this]() -> Status {
        std::lock_guard lock(mu_);
        if (!remove_locked()) return Error(kStoreUnavailable);
        ++generation_;
        return ok_status();
      },
      kStoreTaskFailed);
}

Result<Revoke> SessionKeyStore::revoke(std::uint64_t generation, std::atomic<bool>& flag) {
  return run_blocking(
      [this, generation, &flag]() -> Result<Revoke> {
        std::lock_guard lock(mu_);
        // With a key loaded in generation 1 and a new sign-in making it 2, revoke(1) ends here and
        // changes nothing.
        if (generation != generation_.load()) return Revoke::Superseded;
        // Cleared before the removal, so the flag is off even when the store refuses; the
        // generation then stays as it was.
        flag.store(false);
        if (!remove_locked()) return Error(kStoreUnavailable);
        ++generation_;
        return Revoke::Removed;
      },
      kStoreTaskFailed);
}

bool SessionKeyStore::set_flag_if_current(std::uint64_t generation, std::atomic<bool>& flag, bool value) {
  std::lock_guard lock(mu_);
  if (generation != generation_.load()) return false;
  flag.store(value);
  return true;
}

}  // namespace trelvo
