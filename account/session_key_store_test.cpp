/*
 * Drives SessionKeyStore against an in-memory store that can be told to refuse or throw at a given
 * operation and service. The table tests seed the two items, run one load or delete, and compare
 * both the answer and what is left behind. Later tests follow the generation through overlapping
 * sign-ins and a failed removal.
 */
#include "account/session_key_store.hpp"

#include <gtest/gtest.h>

#include "account/memory_credential_store.hpp"

namespace trelvo {
namespace {

using Op = MemoryCredentialStore::Op;
const std::string kCur = kSessionItem.service;
const std::string kOld = kLegacySessionItem.service;

// Keeps a raw pointer to the fake for seeding and inspection once the store owns it. fake must
// stay declared before store: members are initialised in that order, and f.get() has to run before
// f is moved from.
struct Fixture {
  MemoryCredentialStore* fake;
  SessionKeyStore store;
  Fixture() : Fixture(std::make_unique<MemoryCredentialStore>()) {}
  explicit Fixture(std::unique_ptr<MemoryCredentialStore> f) : fake(f.get()), store(std::move(f)) {}
  // Folds the three results into one string that a table row can name: the key, NONE, or ERR with
  // the message.
  std::string load() {
    auto r = store.load_session_token();
    if (!r) return "ERR " + r.error();
    return r->key ? std::string(r->key->view()) : "NONE";
  }
  // Current item, then former item, with a dash for an absent one: "k1|-" means that only the
  // current item exists.
  std::string items() const {
    return fake->get(kCur).value_or("-") + "|" + fake->get(kOld).value_or("-");
  }
};

TEST(SessionKeyStore, LoadStates) {
  // failing and failing_service pick the operation to refuse; loaded and after hold the expected
  // answer and the items() text afterwards.
  struct Case {
    const char* name;
    std::optional<std::string> current, legacy;
    std::optional<Op> failing;
    std::string failing_service;
    std::string loaded, after;
  } cases[] = {
      {"empty", {}, {}, {}, "", "NONE", "-|-"},
      {"current only", "k1", {}, {}, "", "k1", "k1|-"},
      {"legacy migrates", {}, "old", {}, "", "old", "old|-"},
      {"both: current wins, legacy left", "k1", "old", {}, "", "k1", "k1|old"},
      {"migration write refused", {}, "old", Op::Write, kCur, "ERR " + std::string(kStoreUnavailable), "-|old"},
      {"legacy delete fails after copy", {}, "old", Op::Remove, kOld, "old", "old|old"},
      {"current unreadable", "k1", {}, Op::Read, kCur, "ERR " + std::string(kStoreUnavailable), "k1|-"},
      {"legacy unreadable", {}, "old", Op::Read, kOld, "ERR " + std::string(kStoreUnavailable), "-|old"},
      {"store cannot open", "k1", {}, Op::Open, kCur, "ERR " + std::string(kStoreUnavailable), "k1|-"},
      {"secret not UTF-8", "\xff\xfe", {}, {}, "", "ERR " + std::string(kStoreUnavailable), "\xff\xfe|-"},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh store, so a refusal set up for one cannot reach the next.
    Fixture f;
    if (c.current) f.fake->put(kCur, *c.current);
    if (c.legacy) f.fake->put(kOld, *c.legacy);
    if (c.failing) f.fake->fail(*c.failing, c.failing_service);
    EXPECT_EQ(f.load(), c.loaded) << c.name;
    EXPECT_EQ(f.items(), c.after) << c.name;
  }
}

TEST(SessionKeyStore, SecondLoadAfterMigrationReadsTheCurrentItem) {
  Fixture f;
  f.fake->put(kOld, "old");
  EXPECT_EQ(f.load(), "old");
  // The first load has already written the migrated copy; an unchanged count shows that the second
  // did not migrate again.
  int writes = f.fake->calls(Op::Write);
  EXPECT_EQ(f.load(), "old");
  EXPECT_EQ(f.fake->calls(Op::Write), writes);
}

// The rows separate the phases of removal: a failed open leaves both items, while a failed removal
// of the former item comes after the current one is gone.
TEST(SessionKeyStore, DeleteStates) {
  struct Case {
    const char* name;
    std::optional<std::string> current, legacy;
    std::optional<Op> failing;
    std::string failing_service;
    bool ok;
    std::string after;
  } cases[] = {
      {"nothing stored", {}, {}, {}, "", true, "-|-"},
      {"both removed", "k1", "old", {}, "", true, "-|-"},
      {"current fails: legacy not attempted", "k1", "old", Op::Remove, kCur, false, "k1|old"},
      {"legacy fails", "k1", "old", Op::Remove, kOld, false, "-|old"},
      {"legacy cannot open: nothing deleted", "k1", "old", Op::Open, kOld, false, "k1|old"},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.current) f.fake->put(kCur, *c.current);
    if (c.legacy) f.fake->put(kOld, *c.legacy);
    if (c.failing) f.fake->fail(*c.failing, c.failing_service);
    auto r = f.store.delete_session_token();
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (!r) {
      EXPECT_EQ(r.error(), kStoreUnavailable);
    }
    EXPECT_EQ(f.items(), c.after) << c.name;
  }
}

TEST(SessionKeyStore, StoreReplacesAndRefusalKeepsThePreviousKey) {
  Fixture f;
  ASSERT_TRUE(f.store.store_session_token(Secret::copy_of("k1")));
  ASSERT_TRUE(f.store.store_session_token(Secret::copy_of("k2")));
  EXPECT_EQ(f.items(), "k2|-");
  f.fake->fail(Op::Write, kCur);
  auto r = f.store.store_session_token(Secret::copy_of("k3"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kStoreUnavailable);
  EXPECT_EQ(f.items(), "k2|-");
}

TEST(SessionKeyStore, ACrashedTaskIsReportedAsSuch) {
  Fixture f;
  // A throw inside the task must surface as kStoreTaskFailed, distinct from the kStoreUnavailable
  // of an ordinary refusal.
  f.fake->throw_on(Op::Read, kCur);
  EXPECT_EQ(f.load(), "ERR " + std::string(kStoreTaskFailed));
  f.fake->throw_on(Op::Remove, kCur);
  auto r = f.store.delete_session_token();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kStoreTaskFailed);
}

TEST(SessionKeyStore, RevokeTouchesOnlyTheSessionItWasGiven) {
  Fixture f;
  std::atomic<bool> flag{false};
  ASSERT_TRUE(f.store.store_and_activate(Secret::copy_of("k1"), flag));
  EXPECT_TRUE(flag.load());
  auto first = f.store.load_session_token();
  ASSERT_TRUE(first);
  // A new sign-in lands before the refusal of the first key arrives.
  ASSERT_TRUE(f.store.store_and_activate(Secret::copy_of("k2"), flag));
  // first carries generation 1, but the second sign-in has made it 2, so this late call must leave
  // k2 and the flag alone.
  auto late = f.store.revoke(first->generation, flag);
  ASSERT_TRUE(late);
  EXPECT_EQ(*late, Revoke::Superseded);
  EXPECT_TRUE(flag.load());
  EXPECT_EQ(f.items(), "k2|-");

  auto second = f.store.load_session_token();
  auto now = f.store.revoke(second->generation, flag);
  ASSERT_TRUE(now);
  EXPECT_EQ(*now, Revoke::Removed);
  EXPECT_FALSE(flag.load());
  EXPECT_EQ(f.items(), "-|-");
}

TEST(SessionKeyStore, FailedRevokeKeepsTheGeneration) {
  Fixture f;
  std::atomic<bool> flag{false};
  ASSERT_TRUE(f.store.store_and_activate(Secret::copy_of("k1"), flag));
  auto loaded = f.store.load_session_token();
  f.fake->fail(Op::Remove, kCur);
  // The flag is cleared before the removal is refused and the generation stays at 1, so the number
  // from the load still works below.
  auto r = f.store.revoke(loaded->generation, flag);
  ASSERT_FALSE(r);
  EXPECT_FALSE(flag.load());
  EXPECT_TRUE(f.store.set_flag_if_current(loaded->generation, flag, true));
  EXPECT_TRUE(flag.load());
}

}  // namespace
}  // namespace trelvo
