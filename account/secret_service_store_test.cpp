// Needs a session bus with an unlocked keyring (see scripts/with-test-env).
#include "account/secret_service_store.hpp"

#include <gtest/gtest.h>

#include "account/session_key_store.hpp"

namespace trelvo {
namespace {

TEST(SecretServiceStore, RoundTripThroughTheKeyring) {
  auto backend = make_secret_service_store();
  // A service name of its own keeps this test away from the item that holds the session key.
  CredentialItem item{"io.trelvo.editor.test", "roundtrip.v1"};
  ASSERT_TRUE(backend->open(item)) << "no Secret Service on the session bus";
  (void)backend->remove(item);
  // The removal before this clears what an interrupted run may have left, so the first read starts
  // from a known state.
  EXPECT_EQ(backend->read(item).outcome, StoreOutcome::Missing);
  ASSERT_TRUE(backend->write(item, Secret::copy_of("first key \xe2\x9c\x93")));
  // Writing under the same attributes must replace the first value, which the read below confirms.
  ASSERT_TRUE(backend->write(item, Secret::copy_of("second key")));
  auto read = backend->read(item);
  ASSERT_EQ(read.outcome, StoreOutcome::Done);
  EXPECT_EQ(read.secret.view(), "second key");
  EXPECT_EQ(backend->remove(item), StoreOutcome::Done);
  EXPECT_EQ(backend->remove(item), StoreOutcome::Missing);
  EXPECT_EQ(backend->read(item).outcome, StoreOutcome::Missing);
}

TEST(SecretServiceStore, SessionKeyMigratesFromTheFormerService) {
  auto backend = make_secret_service_store();
  // Used only to set up the items before the session key store takes ownership of the backend.
  CredentialStore* raw = backend.get();
  ASSERT_TRUE(raw->open(kSessionItem));
  (void)raw->remove(kSessionItem);
  ASSERT_TRUE(raw->write(kLegacySessionItem, Secret::copy_of("legacy-key")));
  SessionKeyStore store(std::move(backend));
  auto loaded = store.load_session_token();
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(loaded->key);
  EXPECT_EQ(loaded->key->view(), "legacy-key");
  // The load must have moved the key: gone from the former service, present under the current one.
  EXPECT_EQ(store.backend().read(kLegacySessionItem).outcome, StoreOutcome::Missing);
  EXPECT_EQ(store.backend().read(kSessionItem).secret.view(), "legacy-key");
  ASSERT_TRUE(store.delete_session_token());
  EXPECT_EQ(store.backend().read(kSessionItem).outcome, StoreOutcome::Missing);
}

}  // namespace
}  // namespace trelvo
