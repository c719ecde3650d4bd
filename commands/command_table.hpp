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

// Every command, in registration order.
const std::vector<CommandSpec>& command_table();

}  // namespace trelvo
