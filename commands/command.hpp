// The handler contract: what a command handler sees (the shared account client, the application's
// folders and its arguments, already read against the command's schema in the command table) and
// what it answers (a JSON value, or one user-facing sentence; see commands/answers.hpp for the
// answers that are not re-serialised).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace trelvo {

class AuthClient;
struct AppPaths;  // util/app_paths.hpp
using Json = nlohmann::json;

// The body and headers of a call. A JSON body was parsed strictly: `repeated` holds the JSON
// pointer of every member given twice, which the argument reader refuses.
struct RawCall {
  std::variant<Json, std::vector<std::uint8_t>> body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::set<std::string> repeated = {};

  bool is_bytes() const { return body.index() == 1; }
  const std::vector<std::uint8_t>& bytes() const { return std::get<1>(body); }
  const Json& json() const { return std::get<0>(body); }
  // The header's value, or nullptr when absent.
  const std::string* header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? nullptr : &it->second;
  }
};

// Named arguments of one call, read by the argument reader (commands/args.hpp) against the
// command's schema: presence, kind and range are checked, records are in object form with every
// declared field present (an absent optional field is null, or its declared fallback), so these
// getters cannot fail for a key the schema declares.
class CommandArgs {
 public:
  CommandArgs(std::string command, const Json* object, const RawCall* raw)
      : command_(std::move(command)), object_(object), raw_(raw) {}

  const std::string& command() const { return command_; }
  std::string text(const char* key) const { return at(key).get<std::string>(); }
  std::optional<std::string> optional_text(const char* key) const;
  std::uint32_t count(const char* key) const { return at(key).get<std::uint32_t>(); }
  std::optional<std::uint32_t> optional_count(const char* key) const;
  std::uint64_t size(const char* key) const { return at(key).get<std::uint64_t>(); }
  // An optional size or byte.
  std::optional<std::uint64_t> optional_size(const char* key) const;
  std::int64_t integer(const char* key) const { return at(key).get<std::int64_t>(); }
  bool flag(const char* key) const { return at(key).get<bool>(); }
  std::optional<bool> optional_flag(const char* key) const;
  std::vector<std::string> text_list(const char* key) const { return at(key).get<std::vector<std::string>>(); }
  // A record argument, read with the same getters; its argument errors name `key`.
  CommandArgs record(const char* key) const;
  // A list-of-records argument, one view per record in the order sent.
  std::vector<CommandArgs> records(const char* key) const;
  // The value as read (records in object form), for a handler that forwards it whole.
  const Json& value(const char* key) const { return at(key); }
  const RawCall& raw() const { return *raw_; }

  // The argument error for a value the handler found wrong:
  // "invalid args `key` for command `name`: detail" (inside a record, `key` is the record's).
  Error argument_error(const char* key, const std::string& detail) const;

 private:
  CommandArgs(const CommandArgs& parent, const char* key, const Json* object)
      : command_(parent.command_), object_(object), raw_(parent.raw_), record_key_(key) {}
  const Json& at(const char* key) const { return object_->at(key); }
  std::string command_;
  const Json* object_;
  const RawCall* raw_;
  const char* record_key_ = nullptr;
};

struct CommandContext {
  AuthClient& client;
  const AppPaths& paths;
};

// A JSON value; the bytes and pass-through forms of commands/answers.hpp are JSON binary values.
using CommandResult = Result<Json>;
using CommandHandler = CommandResult (*)(CommandContext&, const CommandArgs&);

}  // namespace trelvo
