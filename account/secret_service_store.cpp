/*
 * Keeps each credential as one keyring item, found by its service and account attributes, and
 * turns libsecret's answers into the store's outcomes. Opening connects to the Secret Service once
 * and holds that connection; the other calls go through libsecret's password functions, not
 * through the held pointer. A reported error becomes a failure, while no match without an error
 * means that the item is missing.
 */
#include "account/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <mutex>

#include "account/strict_json.hpp"

namespace trelvo {
namespace {

// The table is static because the returned pointer is used after this function ends. Its attribute
// names must be the ones that the lookup, store and clear calls pass; the null entry ends the
// list.
const SecretSchema* schema() {
  // Items are found by their attributes alone, whatever schema name wrote them.
  static const SecretSchema s = {
      "io.trelvo.editor.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

class SecretServiceStore : public CredentialStore {
 public:
  ~SecretServiceStore() override {
    if (service_) g_object_unref(service_);
  }

  // Ignores the item, since one connection serves them all. After a success later calls return
  // true at once; after a failure service_ stays null, so the next call tries anew.
  bool open(const CredentialItem&) override {
    std::lock_guard lock(mu_);
    if (service_) return true;
    GError* error = nullptr;
    service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    return service_ != nullptr;
  }

  StoreRead read(const CredentialItem& item) override {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "service", item.service.c_str(), "account", item.account.c_str(),
        nullptr);
    if (error) {
      g_error_free(error);
      if (value) secret_value_unref(value);
      return {StoreOutcome::Failed, {}};
    }
    if (!value) return {StoreOutcome::Missing, {}};
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::string_view bytes(data ? data : "", data ? length : 0);
    // Starts as Failed, so bytes that are not UTF-8 are reported like an unreadable item, not as a
    // missing one.
    StoreRead out{StoreOutcome::Failed, {}};
    if (is_valid_utf8(bytes)) out = {StoreOutcome::Done, Secret::copy_of(bytes)};
    secret_value_unref(value);  // libsecret keeps secrets in its own wiped memory
    return out;
  }

  bool write(const CredentialItem& item, const Secret& secret) override {
    GError* error = nullptr;
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    // An item with the same two attributes is replaced, so a second write does not add another.
    gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, "Trelvo session key", value, nullptr, &error, "service",
        item.service.c_str(), "account", item.account.c_str(), nullptr);
    secret_value_unref(value);
    if (error) {
      g_error_free(error);
      return false;
    }
    return stored;
  }

  StoreOutcome remove(const CredentialItem& item) override {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service",
                                                  item.service.c_str(), "account",
                                                  item.account.c_str(), nullptr);
    if (error) {
      g_error_free(error);
      return StoreOutcome::Failed;
    }
    return removed ? StoreOutcome::Done : StoreOutcome::Missing;
  }

 private:
  std::mutex mu_;
  SecretService* service_ = nullptr;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace trelvo
