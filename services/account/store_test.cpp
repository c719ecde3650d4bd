/*
 * Exercises the account store through its public calls against a real SQLite file. The fixture
 * gives each of its tests a new temporary folder and an open store, and the helpers add users and
 * sessions to it. Time is passed in as a number, so expiry is tested without waiting. Tests that
 * read, alter or replace the file themselves release the store first.
 */
#include "services/account/store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "services/account/secrets.hpp"

namespace trelvo::account_service {
namespace {

// Calls that depend on the time take it as an argument, so a test moves the clock by adding to
// kNow.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kLife = 3600;

class AccountStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "trelvo-store-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so dir_ can only be taken from pattern
    // after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    reopen();
  }
  void TearDown() override {
    // The store is destroyed before its folder is deleted, so that it does not outlive its own
    // file.
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  void reopen() {
    // The old store goes before the new one opens. Otherwise both would hold the file at once, and
    // a failed open would leave the old store in place.
    store_.reset();
    auto opened = Store::open(dir_ / "accounts.sqlite3");
    ASSERT_TRUE(opened.ok()) << opened.error();
    store_ = std::move(*opened);
  }
  User make_user(const std::string& name) {
    // Two answers are checked: ok() says the call worked, and the inner optional says the name was
    // free. Hence also the double dereference below.
    auto u = store_->create_user(name, hash_proof(random_token(32)), kNow);
    EXPECT_TRUE(u.ok() && *u);
    return **u;
  }
  // The store gets only the hash of the key, so a test finds this session again with sha256_hex of
  // the same key.
  Session make_session(const User& u, const std::string& key, std::string kind = "desktop") {
    auto s = store_->create_session(u.id, sha256_hex(key), kind, "Trelvo on linux", kNow, kLife);
    EXPECT_TRUE(s.ok());
    return *s;
  }

  std::filesystem::path dir_;
  std::unique_ptr<Store> store_;
};

TEST_F(AccountStore, UsersSurviveReopeningAndNamesAreUnique) {
  auto alice = make_user("alice");
  EXPECT_EQ(alice.id.size(), 22u);
  EXPECT_EQ(alice.role, "user");
  // A taken name is not an error: the call succeeds and its optional is empty.
  auto again = store_->create_user("alice", hash_proof(random_token(32)), kNow);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  // After reopening, the lookup can only be answered from the file.
  reopen();
  auto found = store_->user_by_name("alice");
  ASSERT_TRUE(found.ok() && *found);
  EXPECT_EQ((*found)->id, alice.id);
  EXPECT_EQ((*found)->created_at, kNow);
}

TEST_F(AccountStore, SeedIsIssuedOnceAndFindsItsUser) {
  auto alice = make_user("alice");
  auto first = store_->issue_seed(alice.id, sha256_hex("one"));
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(*first);
  auto second = store_->issue_seed(alice.id, sha256_hex("two"));
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);
  auto by_seed = store_->user_by_seed(sha256_hex("one"));
  ASSERT_TRUE(by_seed.ok() && *by_seed);
  EXPECT_EQ((*by_seed)->id, alice.id);
  EXPECT_TRUE((*by_seed)->seed_issued);
  // The refused second seed must leave no trace, so its hash finds nobody.
  auto none = store_->user_by_seed(sha256_hex("two"));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
}

TEST_F(AccountStore, RenameRefusesATakenName) {
  auto alice = make_user("alice");
  make_user("bob");
  auto taken = store_->rename_user(alice.id, "bob", hash_proof(random_token(32)));
  ASSERT_TRUE(taken.ok());
  EXPECT_FALSE(*taken);
  auto renamed = store_->rename_user(alice.id, "alicia", hash_proof(random_token(32)));
  ASSERT_TRUE(renamed.ok());
  EXPECT_TRUE(*renamed);
  // The star unwraps only the Result, so the expectation is about the optional: the old name must
  // no longer find anyone.
  EXPECT_FALSE(*store_->user_by_name("alice"));
  EXPECT_TRUE(*store_->user_by_name("alicia"));
}

TEST_F(AccountStore, SessionsWorkUntilTheyExpireAndSlideOnUse) {
  auto alice = make_user("alice");
  auto s = make_session(alice, "key-1");
  EXPECT_EQ(s.id.size(), 43u);
  // The session first runs until kNow + 3600. This use at kNow + 100 moves the end to kNow + 3700,
  // which is why the next use at kNow + 3650 still works.
  auto used = store_->use_session(sha256_hex("key-1"), kNow + 100, kLife);
  ASSERT_TRUE(used.ok() && *used);
  EXPECT_EQ((*used)->user.id, alice.id);
  EXPECT_EQ((*used)->session.last_active_at, kNow + 100);
  // The use extended the lifetime.
  EXPECT_TRUE(*store_->use_session(sha256_hex("key-1"), kNow + kLife + 50, kLife));
  // The use at kNow + 3650 moved the end to kNow + 7250, and this one comes at kNow + 10800.
  EXPECT_FALSE(*store_->use_session(sha256_hex("key-1"), kNow + 3 * kLife, kLife));
  EXPECT_FALSE(*store_->use_session(sha256_hex("other"), kNow, kLife));
}

TEST_F(AccountStore, EndingSessionsStaysWithinTheAccount) {
  auto alice = make_user("alice");
  auto bob = make_user("bob");
  auto a1 = make_session(alice, "a1");
  auto a2 = make_session(alice, "a2", "browser");
  auto b1 = make_session(bob, "b1");
  // Naming another account's session answers false, not an error, and the session must stay
  // usable.
  auto foreign = store_->end_session_of(alice.id, b1.id, kNow);
  ASSERT_TRUE(foreign.ok());
  EXPECT_FALSE(*foreign);
  EXPECT_TRUE(*store_->use_session(sha256_hex("b1"), kNow, kLife));
  EXPECT_TRUE(*store_->end_session_of(alice.id, a2.id, kNow));
  EXPECT_EQ(store_->live_sessions(alice.id, kNow)->size(), 1u);
  make_session(alice, "a3");
  auto ended = store_->end_other_sessions(alice.id, a1.id);
  ASSERT_TRUE(ended.ok());
  // Only a3 counts: a2 was ended above, and a1 is the one to keep.
  EXPECT_EQ(*ended, 1);
  auto left = store_->live_sessions(alice.id, kNow);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().id, a1.id);
  EXPECT_EQ(store_->live_sessions(bob.id, kNow)->size(), 1u);
}

TEST_F(AccountStore, ExpireAndRevokeBySelector) {
  auto alice = make_user("alice");
  auto bob = make_user("bob");
  auto a1 = make_session(alice, "a1");
  make_session(alice, "a2");
  make_session(bob, "b1");
  SessionSelector by_id{a1.id, std::nullopt, std::nullopt};
  EXPECT_EQ(*store_->expire_sessions(by_id, kNow), 1);
  // Expiry and use carry the same kNow, so the key must fail from that very second on.
  EXPECT_FALSE(*store_->use_session(sha256_hex("a1"), kNow, kLife));
  // Live sessions leave out the expired a1, so a2 alone remains for the revocation by key.
  EXPECT_EQ(store_->live_sessions(alice.id, kNow)->size(), 1u);
  SessionSelector by_key{std::nullopt, sha256_hex("a2"), std::nullopt};
  EXPECT_EQ(*store_->revoke_sessions(by_key), 1);
  EXPECT_TRUE(store_->live_sessions(alice.id, kNow)->empty());
  SessionSelector by_user{std::nullopt, std::nullopt, std::string("bob")};
  EXPECT_EQ(*store_->expire_sessions(by_user, kNow), 1);
  EXPECT_FALSE(*store_->use_session(sha256_hex("b1"), kNow, kLife));
}

TEST_F(AccountStore, RolesChangeForKnownUsersOnly) {
  make_user("alice");
  EXPECT_TRUE(*store_->set_role("alice", "superadmin"));
  EXPECT_EQ((*store_->user_by_name("alice"))->role, "superadmin");
  EXPECT_FALSE(*store_->set_role("nobody", "admin"));
}

TEST_F(AccountStore, TheFileHoldsNoSecretInTheClear) {
  auto proof = random_token(32);
  auto user = store_->create_user("alice", hash_proof(proof), kNow);
  auto key = random_token(32);
  ASSERT_TRUE(store_->create_session((*user)->id, sha256_hex(key), "desktop", std::nullopt, kNow, kLife).ok());
  auto seed = new_seed_phrase();
  ASSERT_TRUE(*store_->issue_seed((*user)->id, sha256_hex(seed)));
  // Releasing the store first lets it finish with its files before they are read.
  store_.reset();
  std::string all;
  // The whole folder is read, not just the database, so that side files SQLite may leave there,
  // such as a journal, are searched too.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    all += bytes.str();
  }
  EXPECT_EQ(all.find(proof), std::string::npos);
  EXPECT_EQ(all.find(key), std::string::npos);
  // Searching for the first 17 characters also finds a phrase that was stored only in part.
  EXPECT_EQ(all.find(seed.substr(0, 17)), std::string::npos);
}

TEST_F(AccountStore, AFileFromANewerServiceIsRefused) {
  store_.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "accounts.sqlite3").c_str(), &db), SQLITE_OK);
  // SetUp has already created a valid file, so the raised user_version is the reason for the
  // refusal.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto opened = Store::open(dir_ / "accounts.sqlite3");
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().find("newer"), std::string::npos);
}

TEST_F(AccountStore, AFileThatIsNotADatabaseIsRefusedAndKept) {
  store_.reset();
  auto file = dir_ / "accounts.sqlite3";
  std::filesystem::remove(file);
  const std::string garbage(4096, '\x5a');
  // The temporary stream is destroyed at the end of this statement, which writes the bytes out
  // before the store opens the file.
  std::ofstream(file, std::ios::binary) << garbage;
  auto opened = Store::open(file);
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().find("account store"), std::string::npos);
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // A refused file must stay byte for byte as it was, neither overwritten nor created anew.
  EXPECT_EQ(bytes.str(), garbage);
}

// No fixture is needed, as no store ever opens. Folders cannot be created under /proc, even by
// root, so the open fails whoever runs the test.
TEST(AccountStoreOpen, AnUnwritablePlaceIsASentence) {
  auto opened = Store::open("/proc/no-such-folder/accounts.sqlite3");
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().find("could not be opened"), std::string::npos);
}

}  // namespace
}  // namespace trelvo::account_service
