// The table of every command the page can call: name, injected arguments, argument schema and
// handler. The registry matches calls against it; each section's handlers fill its rows.
#pragma once

#include <vector>

#include "commands/args.hpp"

namespace trelvo {

enum class Injected { AppAndAuth, Client };

struct CommandSpec {
  const char* name;
  Injected injected;
  std::vector<ArgSpec> args;
  CommandHandler handler;
  bool raw_body = false;  // takes the call's body and headers instead of named arguments
};

// The commands given the client send their requests to the account service and may wait on it
// for as long as its time-outs allow; they run apart from local work.
inline bool talks_to_service(const CommandSpec& spec) { return spec.injected == Injected::Client; }

// Every command, in registration order.
const std::vector<CommandSpec>& command_table();

}  // namespace trelvo
