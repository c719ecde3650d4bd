// Test support: runs a command as the bridge does (its arguments read against its row of the
// command table, then its handler) and gives its answer as the page would receive it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "commands/answers.hpp"
#include "commands/command_table.hpp"
#include "shell/app_paths.hpp"

namespace trelvo::testing {

// "ARGS <refusal>" when the arguments are refused, "ERR <sentence>" when the handler fails, else
// the answer's JSON text (a passed-on answer byte for byte).
// `handler`, when given, runs in place of the table's.
inline std::string run_command(AuthClient& client, const char* name, const Json& args,
                               const std::function<CommandResult(CommandContext&, const CommandArgs&)>& handler = {}) {
  const CommandSpec* spec = nullptr;
  for (const auto& s : command_table())
    if (std::strcmp(s.name, name) == 0) spec = &s;
  EXPECT_NE(spec, nullptr) << name;
  if (!spec) return "no such command";
  RawCall raw{args, {}, {}};
  auto read = read_arguments(name, spec->args, raw);
  if (!read) return "ARGS " + read.error();
  AppPaths paths;
  CommandContext ctx{client, paths};
  CommandArgs a(name, &*read, &raw);
  auto r = handler ? handler(ctx, a) : spec->handler(ctx, a);
  if (!r) return "ERR " + r.error();
  if (is_passed_unchanged(*r)) {
    const auto& bytes = r->get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  return r->dump();
}

}  // namespace trelvo::testing
