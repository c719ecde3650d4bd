/*
 * Tests the probe against in-memory stores that hold a key, hold none, fail, or keep the read
 * waiting, and the script built from its answer. The held store makes the slow case repeatable:
 * its read blocks until the test releases it, so a short wait is certain to run out first. Tests
 * that release it then wait for the read to end, since the worker uses the key store by reference.
 */
#include "shell/stored_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "account/memory_credential_store.hpp"

namespace trelvo {
namespace {

using Op = MemoryCredentialStore::Op;

// A store whose reads wait until the test lets them go, as a keyring that asks to be unlocked.
class HeldStore : public MemoryCredentialStore {
 public:
  // Called on the probe's side, not the test's thread, so the test can go on while this blocks.
  StoreRead read(const CredentialItem& item) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return released_; });
    // The lock guards only the flag; the base class's read runs without it.
    lock.unlock();
    return MemoryCredentialStore::read(item);
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      // Never set back, so one release also lets through every read that comes later.
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

// One state of the store and the answer expected from it. A null key is not put into the store at
// all.
struct Case {
  const char* name;
  const char* current;  // the stored key, or none
  const char* legacy;   // the former product's key, or none
  bool fail_read;
  StoredSession expected;
};

class StoredSessionProbeTest : public ::testing::TestWithParam<Case> {};

TEST_P(StoredSessionProbeTest, AnswersWhatTheStoreHolds) {
  const Case& c = GetParam();
  auto backend = std::make_unique<MemoryCredentialStore>();
  if (c.current) backend->put(kSessionItem.service, c.current);
  if (c.legacy) backend->put(kLegacySessionItem.service, c.legacy);
  // The failing case also has a key stored, so Unknown can only come from the failure and not from
  // an empty store.
  if (c.fail_read) backend->fail(Op::Read, kSessionItem.service);
  SessionKeyStore keys(std::move(backend));
  // The limit of 10 seconds is for a slow machine; answer() returns as soon as the read has
  // settled.
  EXPECT_EQ(StoredSessionProbe::start(keys)->answer(10'000), c.expected);
}

// The last argument names each case after its `name`, which must be unique and made of characters
// allowed in a test name.
INSTANTIATE_TEST_SUITE_P(
    Stores, StoredSessionProbeTest,
    ::testing::Values(Case{"Empty", nullptr, nullptr, false, StoredSession::None},
                      Case{"Stored", "key-1", nullptr, false, StoredSession::Stored},
                      Case{"FormerProductsKey", nullptr, "key-0", false, StoredSession::Stored},
                      Case{"UnreadableStore", "key-1", nullptr, true, StoredSession::Unknown}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoredSessionProbe, AStoreThatHasNotAnsweredInTimeIsUnknownAndTheLaterAnswerStillCounts) {
  auto backend = std::make_unique<HeldStore>();
  // Taken before the move below, after which the key store owns the backend and the test has no
  // other way to reach it.
  HeldStore* held = backend.get();
  SessionKeyStore keys(std::move(backend));
  auto probe = StoredSessionProbe::start(keys);
  // Nothing has released the read yet, so the 20 ms must run out.
  EXPECT_EQ(probe->answer(20), StoredSession::Unknown);
  held->release();
  // The same probe, asked again: the earlier timeout did not fix its answer at Unknown. The store
  // is empty, hence None.
  EXPECT_EQ(probe->answer(10'000), StoredSession::None);
}

TEST(StoredSessionProbe, TheOwnerOfTheStoreWaitsUntilTheReadHasEnded) {
  auto backend = std::make_unique<HeldStore>();
  HeldStore* held = backend.get();
  auto keys = std::make_unique<SessionKeyStore>(std::move(backend));
  auto probe = StoredSessionProbe::start(*keys);
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Set before the release: the read cannot end until release() is called, so a wait that
    // returned while this was still false would have returned too early.
    released = true;
    held->release();
  });
  probe->wait_until_settled();
  // Only now may the store go: the read has let go of it.
  EXPECT_TRUE(released);
  keys.reset();
  releaser.join();
  // A wait of 0 is enough once the probe has settled, and the answer comes from the probe itself,
  // not from the store.
  EXPECT_EQ(probe->answer(0), StoredSession::None);
}

TEST(StoredSessionProbe, AnOwnerThatCannotWaitLearnsWhetherTheReadStillHoldsTheStore) {
  auto backend = std::make_unique<HeldStore>();
  HeldStore* held = backend.get();
  SessionKeyStore keys(std::move(backend));
  auto probe = StoredSessionProbe::start(keys);
  auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe->wait_until_settled(50));
  // The bound is far above the 50 ms asked for, so a busy machine passes, yet it shows that the
  // call does not wait for the store.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
  held->release();
  // Also keeps `keys` alive until the read is over, as it is destroyed when the test ends.
  EXPECT_TRUE(probe->wait_until_settled(10'000));
}

// Compares whole scripts, so the order of the facts and the spacing count as well. The rows with
// Unknown have no sessionStored, and automation appears only when it is true.
TEST(ShellInfoScript, TellsThePageOnlyTheFactsItHas) {
  struct Row {
    bool automation;
    StoredSession stored;
    const char* script;
  };
  for (const Row& row : {
           Row{false, StoredSession::Unknown, "window.__TRELVO_SHELL__ = Object.freeze({ desktop: true });"},
           Row{false, StoredSession::None,
               "window.__TRELVO_SHELL__ = Object.freeze({ desktop: true, sessionStored: false });"},
           Row{false, StoredSession::Stored,
               "window.__TRELVO_SHELL__ = Object.freeze({ desktop: true, sessionStored: true });"},
           Row{true, StoredSession::None,
               "window.__TRELVO_SHELL__ = Object.freeze({ desktop: true, automation: true, sessionStored: false });"},
           Row{true, StoredSession::Unknown,
               "window.__TRELVO_SHELL__ = Object.freeze({ desktop: true, automation: true });"},
       })
    EXPECT_EQ(shell_info_script(row.automation, row.stored), row.script);
}

}  // namespace
}  // namespace trelvo
