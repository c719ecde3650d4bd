// The one entry point for the page's named commands. A call is matched by its exact name against
// the command table; a match starts the command as a task (on the network pool for the commands
// that talk to the account service, else on the worker pool) and answers through the call's reply
// function exactly once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"

namespace trelvo {

struct Call {
  std::string name;
  RawCall body;  // a JSON value, or raw bytes
};

// Answers a call: ok with the result, or rejected with a JSON value's text. The body is JSON text,
// or raw bytes (`binary`) when the command answered bytes and the call accepts
// "application/octet-stream".
using ReplyFn = std::function<void(bool ok, std::string body, bool binary)>;

class CommandRegistry {
 public:
  CommandRegistry(CommandContext context, const std::vector<CommandSpec>& table = command_table());

  // True when the name is a command: its task has started and will reply. False leaves the call
  // unanswered for the shell to reject.
  bool handle(Call call, ReplyFn reply);

  // The shell's answer to a call that no command took: the name as sent, any byte that is not
  // valid UTF-8 written as "\xHH".
  static std::string not_found(std::string_view name);

  // Runs a command on the calling thread (the task body); exposed for tests.
  CommandResult run(const CommandSpec& spec, RawCall& body);

  // Encodes a result: bytes (a JSON binary value) as raw bytes when `accept_bytes`, else as a JSON
  // array of integers 0 to 255; a passed-on service answer as its own text; everything else as
  // compact JSON (commands/answers.hpp).
  static std::string encode_result(const Json& result, bool accept_bytes, bool& binary);

 private:
  CommandContext context_;
  const std::vector<CommandSpec>& table_;
};

}  // namespace trelvo
