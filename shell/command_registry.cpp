/*
 * Runs the page's commands by name and turns their results into reply text. handle() finds the
 * command and queues a task; the task calls run(), which checks the arguments and invokes the
 * handler, then encode_result() or the error text goes to the reply function. Tasks use the
 * registry and its table from pool threads, so both must outlive every queued call.
 */
#include "shell/command_registry.hpp"

#include "commands/answers.hpp"
#include "util/task_pool.hpp"
#include "util/utf8.hpp"

namespace trelvo {

// The table is kept by reference, not copied.
CommandRegistry::CommandRegistry(CommandContext context, const std::vector<CommandSpec>& table)
    : context_(context), table_(table) {}

std::string CommandRegistry::not_found(std::string_view name) {
  // The name is shown as sent; a byte that is not part of valid UTF-8 is written as \xHH, so the
  // answer is always text the page can be sent.
  std::string shown;
  for (std::size_t i = 0; i < name.size();) {
    // A length of 0 marks a byte that starts no valid sequence. Only that byte is escaped and the
    // scan resumes at the next one, so "a" followed by a lone C3 byte becomes "a\xC3".
    std::size_t n = utf8_sequence_length(name, i);
    if (n == 0) {
      static const char kHex[] = "0123456789ABCDEF";
      auto byte = static_cast<unsigned char>(name[i]);
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xf];
      n = 1;
    } else {
      shown.append(name, i, n);
    }
    i += n;
  }
  return "Command " + shown + " not found";
}

CommandResult CommandRegistry::run(const CommandSpec& spec, RawCall& body) {
  static const Json kNone = Json::object();
  Json arguments;
  if (!spec.raw_body) {
    auto read = take_arguments(spec.name, spec.args, body);
    if (!read) return Error(read.error());
    arguments = std::move(read).value();
  }
  // A raw-body command has no named arguments, so it gets a shared empty object and reads the body
  // itself.
  CommandArgs args(spec.name, spec.raw_body ? &kNone : &arguments, &body);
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
  // The text goes out exactly as received, and `binary` stays false because it is text, not a byte
  // answer.
  if (is_passed_unchanged(result)) return std::string(bytes.begin(), bytes.end());
  if (accept_bytes) {
    binary = true;
    return std::string(bytes.begin(), bytes.end());
  }
  std::string out;
  // Room for the worst case: three digits and a comma per byte, plus the brackets.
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
  TaskPool& pool = talks_to_service(*spec) ? TaskPool::network() : TaskPool::workers();
  // The lambda is mutable because run() takes the body by non-const reference.
  pool.spawn([this, spec, call = std::move(call), reply = std::move(reply)]() mutable {
    CommandResult result = run(*spec, call.body);
    if (result.ok()) {
      const std::string* accept = call.body.header("accept");
      bool binary = false;
      std::string body = encode_result(result.value(), accept && *accept == "application/octet-stream", binary);
      reply(true, std::move(body), binary);
    } else {
      // An error is sent as a JSON string. Invalid UTF-8 in it is replaced, since dump() would
      // otherwise throw inside the task and no reply would be sent.
      reply(false, Json(result.error()).dump(-1, ' ', false, Json::error_handler_t::replace), false);
    }
  });
  return true;
}

}  // namespace trelvo
