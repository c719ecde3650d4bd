#include "shell/command_registry.hpp"

#include <cmath>

#include "util/task_pool.hpp"

namespace trelvo {

std::optional<std::string> CommandArgs::optional_text(const char* key) const {
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> CommandArgs::optional_flag(const char* key) const {
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return std::nullopt;
  return it->get<bool>();
}

Error CommandArgs::argument_error(const char* key, const std::string& detail) const {
  return Error("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + detail);
}

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

namespace {

std::string type_error(const Json& v, const std::string& expected) {
  return "invalid type: " + describe_json(v) + ", expected " + expected;
}

// Checks one unsigned integer argument of at most `max`.
std::optional<std::string> check_unsigned(const Json& v, std::uint64_t max, const char* name) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > max) return "invalid value: " + describe_json(v) + ", expected " + name;
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    // Non-negative values built in C++ are signed integers in the JSON value; the number counts.
    if (v.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max) return std::nullopt;
    return "invalid value: " + describe_json(v) + ", expected " + name;
  }
  return type_error(v, name);
}

std::optional<std::string> check_value(const ArgSpec& a, const Json& v) {
  switch (a.kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText:
      if (!v.is_string()) return type_error(v, "a string");
      return std::nullopt;
    case ArgKind::Count: return check_unsigned(v, 0xffffffffULL, "u32");
    case ArgKind::Size: return check_unsigned(v, ~0ULL, "u64");
    case ArgKind::Flag:
    case ArgKind::OptionalFlag:
      if (!v.is_boolean()) return type_error(v, "a boolean");
      return std::nullopt;
    case ArgKind::TextList:
      if (!v.is_array()) return type_error(v, "a sequence");
      for (auto& item : v)
        if (!item.is_string()) return type_error(item, "a string");
      return std::nullopt;
    case ArgKind::Record:
      if (!v.is_object()) return type_error(v, std::string("struct ") + a.record);
      return std::nullopt;
    case ArgKind::RecordList:
      if (!v.is_array()) return type_error(v, "a sequence");
      for (auto& item : v)
        if (!item.is_object()) return type_error(item, std::string("struct ") + a.record);
      return std::nullopt;
  }
  return std::nullopt;
}

bool optional_kind(ArgKind k) { return k == ArgKind::OptionalText || k == ArgKind::OptionalFlag; }

}  // namespace

CommandRegistry::CommandRegistry(CommandContext context, const std::vector<CommandSpec>& table)
    : context_(context), table_(table) {}

std::string CommandRegistry::not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::optional<std::string> CommandRegistry::check_args(const CommandSpec& spec, const RawCall& body) {
  if (spec.raw_body) return std::nullopt;
  for (const ArgSpec& a : spec.args) {
    auto fail = [&](const std::string& detail) {
      return "invalid args `" + std::string(a.key) + "` for command `" + spec.name + "`: " + detail;
    };
    if (body.is_bytes())
      return fail("command " + std::string(spec.name) + " expected a value for key " + a.key +
                  " but the IPC call used a bytes payload");
    const Json& object = body.json();
    const Json* value = nullptr;
    if (object.is_object()) {
      auto it = object.find(a.key);
      if (it != object.end()) value = &*it;
    }
    if (!value) {
      if (optional_kind(a.kind)) continue;
      return fail("command " + std::string(spec.name) + " missing required key " + a.key);
    }
    if (value->is_null() && optional_kind(a.kind)) continue;
    if (auto detail = check_value(a, *value)) return fail(*detail);
  }
  return std::nullopt;
}

CommandResult CommandRegistry::run(const CommandSpec& spec, const RawCall& body) {
  if (auto error = check_args(spec, body)) return Error(*error);
  static const Json kEmpty = Json::object();
  const Json* object = (!body.is_bytes() && body.json().is_object()) ? &body.json() : &kEmpty;
  CommandArgs args(spec.name, object, &body);
  try {
    return spec.handler(context_, args);
  } catch (const std::exception& e) {
    // A handler bug must not take the process down; the page gets a sentence.
    return Error(std::string("The command ") + spec.name + " failed unexpectedly: " + e.what());
  }
}

std::string CommandRegistry::encode_result(const Json& result, bool accept_bytes, bool& binary) {
  binary = false;
  if (!result.is_binary()) return result.dump(-1, ' ', false, Json::error_handler_t::replace);
  const auto& bytes = result.get_binary();
  if (accept_bytes) {
    binary = true;
    return std::string(bytes.begin(), bytes.end());
  }
  std::string out;
  out.reserve(bytes.size() * 4 + 2);
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(bytes[i]);
  }
  out += ']';
  return out;
}

bool CommandRegistry::handle(Call call, ReplyFn reply) {
  const CommandSpec* spec = nullptr;
  for (const CommandSpec& s : table_)
    if (call.name == s.name) {
      spec = &s;
      break;
    }
  if (!spec) return false;
  TaskPool::workers().spawn([this, spec, call = std::move(call), reply = std::move(reply)]() mutable {
    CommandResult result = run(*spec, call.body);
    if (result.ok()) {
      const std::string* accept = call.body.header("accept");
      bool binary = false;
      std::string body = encode_result(result.value(), accept && *accept == "application/octet-stream", binary);
      reply(true, std::move(body), binary);
    } else {
      reply(false, Json(result.error()).dump(-1, ' ', false, Json::error_handler_t::replace), false);
    }
  });
  return true;
}

}  // namespace trelvo
