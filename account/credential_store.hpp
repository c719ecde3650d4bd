// The platform's secure credential store, reduced to what the session key needs: items named by
// service and account, whose secret is read, written or deleted, with a missing item told apart
// from every other failure.
#pragma once

#include <optional>
#include <string>

#include "account/secret.hpp"

namespace trelvo {

struct CredentialItem {
  std::string service;
  std::string account;
};

enum class StoreOutcome { Done, Missing, Failed };

struct StoreRead {
  StoreOutcome outcome = StoreOutcome::Failed;
  Secret secret;  // set when outcome is Done; valid UTF-8
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Sets the store up on first use and checks the item can be reached; false when it cannot.
  virtual bool open(const CredentialItem& item) = 0;
  // A secret that is not valid UTF-8 text answers Failed, not Missing.
  virtual StoreRead read(const CredentialItem& item) = 0;
  // Creates the item or replaces its secret.
  virtual bool write(const CredentialItem& item, const Secret& secret) = 0;
  virtual StoreOutcome remove(const CredentialItem& item) = 0;
};

}  // namespace trelvo
