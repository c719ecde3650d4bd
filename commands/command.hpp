// What a command handler sees: the shared account client, the application's folders and its
// arguments, already checked against the command's schema in the command table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace trelvo {

class AuthClient;
struct AppPaths;  // shell/app_paths.hpp
using Json = nlohmann::json;

// The body and headers of a call, for the commands that take raw bytes.
struct RawCall {
  std::variant<Json, std::vector<std::uint8_t>> body;
  std::map<std::string, std::string> headers;  // names in lower case

  bool is_bytes() const { return body.index() == 1; }
  const std::vector<std::uint8_t>& bytes() const { return std::get<1>(body); }
  const Json& json() const { return std::get<0>(body); }
  // The header's value, or nullptr when absent.
  const std::string* header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? nullptr : &it->second;
  }
};

// Named arguments of one call. The table's schema has already checked presence, type and range,
// so these getters cannot fail for a key the schema declares.
class CommandArgs {
 public:
  CommandArgs(std::string command, const Json* object, const RawCall* raw)
      : command_(std::move(command)), object_(object), raw_(raw) {}

  const std::string& command() const { return command_; }
  std::string text(const char* key) const { return at(key).get<std::string>(); }
  std::optional<std::string> optional_text(const char* key) const;
  std::uint32_t count(const char* key) const { return at(key).get<std::uint32_t>(); }
  std::uint64_t size(const char* key) const { return at(key).get<std::uint64_t>(); }
  bool flag(const char* key) const { return at(key).get<bool>(); }
  std::optional<bool> optional_flag(const char* key) const;
  std::vector<std::string> text_list(const char* key) const { return at(key).get<std::vector<std::string>>(); }
  // A record or list of records, as the JSON the page sent; its fields are the handler's to read.
  const Json& record(const char* key) const { return at(key); }
  const RawCall& raw() const { return *raw_; }

  // The argument error for a record field the handler found wrong:
  // "invalid args `key` for command `name`: detail".
  Error argument_error(const char* key, const std::string& detail) const;

 private:
  const Json& at(const char* key) const { return object_->at(key); }
  std::string command_;
  const Json* object_;
  const RawCall* raw_;
};

struct CommandContext {
  AuthClient& client;
  const AppPaths& paths;
};

using CommandResult = Result<Json>;
using CommandHandler = CommandResult (*)(CommandContext&, const CommandArgs&);

}  // namespace trelvo
