// Test support: runs a command as the bridge does (its arguments read against its row of the
// command table, then its handler) and gives its answer as the page would receive it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "commands/answers.hpp"
#include "commands/command_table.hpp"
#include "util/app_paths.hpp"
#include "util/strict_json.hpp"

namespace trelvo::testing {

// "ARGS <refusal>" when the arguments are refused, "ERR <sentence>" when the handler fails, else
// the answer's JSON text (a passed-on answer byte for byte).
// `handler`, when given, runs in place of the table's.
inline std::string run_call(AuthClient& client, const char* name, RawCall raw,
                            const std::function<CommandResult(CommandContext&, const CommandArgs&)>& handler = {}) {
  const CommandSpec* spec = nullptr;
  for (const auto& s : command_table())
    if (std::strcmp(s.name, name) == 0) spec = &s;
  EXPECT_NE(spec, nullptr) << name;
  if (!spec) return "no such command";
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

inline std::string run_command(AuthClient& client, const char* name, const Json& args,
                               const std::function<CommandResult(CommandContext&, const CommandArgs&)>& handler = {}) {
  return run_call(client, name, RawCall{args, {}, {}}, handler);
}

// The same for a body as the page wrote it, parsed strictly as the bridge parses it (members
// given twice are noted, and refused by the argument reader).
inline std::string run_command_text(AuthClient& client, const char* name, std::string_view body) {
  auto doc = parse_strict(body);
  EXPECT_TRUE(doc) << body;
  if (!doc) return "not JSON";
  return run_call(client, name, RawCall{doc->value, {}, doc->repeated});
}

}  // namespace trelvo::testing
