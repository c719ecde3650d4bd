// An in-memory credential store for tests, with faults that can be switched on per item and
// operation and a count of every call.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "account/credential_store.hpp"

namespace trelvo {

class MemoryCredentialStore : public CredentialStore {
 public:
  enum class Op { Open, Read, Write, Remove };

  bool open(const CredentialItem& item) override;
  StoreRead read(const CredentialItem& item) override;
  bool write(const CredentialItem& item, const Secret& secret) override;
  StoreOutcome remove(const CredentialItem& item) override;

  // Test controls. Raw values may be any bytes (e.g. invalid UTF-8).
  void put(const std::string& service, const std::string& value);
  std::optional<std::string> get(const std::string& service) const;
  void fail(Op op, const std::string& service, bool on = true);
  // Makes the next `op` on `service` throw, as a crashed store task would.
  void throw_on(Op op, const std::string& service);
  int calls(Op op) const;
  int total_calls() const;

 private:
  bool should_fail(Op op, const std::string& service);
  mutable std::mutex mu_;
  std::map<std::string, std::string> items_;  // by service; account is always session.v1 here
  std::map<std::pair<Op, std::string>, bool> faults_;
  std::map<std::pair<Op, std::string>, bool> throws_;
  std::map<Op, int> calls_;
};

}  // namespace trelvo
