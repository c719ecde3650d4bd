/*
 * Checks the table returned by command_table() on its own and against a JSON fixture, whose path
 * comes from a macro set outside this code. Each CommandSpec is turned into JSON shaped like a
 * fixture row, so one equality test covers injection, argument order, keys, kinds and the raw-body
 * mark. Names are matched in both directions, which means that adding, removing or changing a
 * command needs the same edit in the fixture.
 */
#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

namespace trelvo {
namespace {

// The command table as the page knows it: names, injected arguments, argument keys and kinds.
Json reference_table() {
  // EXPECT is used because gtest's ASSERT macros can only return from void functions. The parse
  // below therefore still runs when the file did not open, and this message is what names the
  // path.
  std::ifstream in(TRELVO_COMMAND_TABLE_FIXTURE);
  EXPECT_TRUE(in) << TRELVO_COMMAND_TABLE_FIXTURE;
  return Json::parse(in);
}

std::string kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "text";
    case ArgKind::OptionalText: return "optional text";
    case ArgKind::Count: return "count";
    case ArgKind::Size: return "size";
    case ArgKind::OptionalSize: return "optional size";
    case ArgKind::OptionalByte: return "optional byte";
    case ArgKind::Integer: return "integer";
    case ArgKind::Flag: return "flag";
    case ArgKind::OptionalFlag: return "optional flag";
    case ArgKind::TextList: return "list of text";
    case ArgKind::Record: return "record";
    case ArgKind::RecordList: return "list of records";
    case ArgKind::OptionalCount: return "optional count";
    case ArgKind::Any: return "any value";
  }
  // Reached only by a value outside the cases above. With no default label, a compiler can warn
  // when a new ArgKind is left out of the switch.
  return "?";
}

Json row_of(const CommandSpec& spec) {
  Json args = Json::array();
  for (const ArgSpec& a : spec.args) {
    Json arg = {{"key", a.key}, {"kind", kind_name(a.kind)}};
    // Only the two record kinds carry a "record" key. A null record pointer gives an empty name
    // instead of being dereferenced, and the comparison then shows the difference.
    if (a.kind == ArgKind::Record || a.kind == ArgKind::RecordList) arg["record"] = a.record ? a.record->name : "";
    args.push_back(std::move(arg));
  }
  Json row = {{"injected", spec.injected == Injected::AppAndAuth ? "app and auth" : "client"}, {"args", args}};
  // Written only when true, so a fixture row has to leave the key out for ordinary commands;
  // "rawBody": false would not compare equal.
  if (spec.raw_body) row["rawBody"] = true;
  return row;
}

TEST(CommandTable, NamesAreUniqueAndEveryHandlerIsSet) {
  std::set<std::string> names;
  for (const CommandSpec& s : command_table()) {
    EXPECT_TRUE(names.insert(s.name).second) << "declared twice: " << s.name;
    EXPECT_NE(s.handler, nullptr) << s.name;
    // Reads as an implication: a raw-body command must declare no arguments, while other commands
    // may declare some or none.
    EXPECT_TRUE(!s.raw_body || s.args.empty()) << s.name << " takes a raw body and named arguments";
  }
}

// A reader finds a command's handler from its name: the prefix names the section, and the
// workspace's own commands are the only ones without one.
TEST(CommandTable, EveryNameBelongsToASection) {
  const std::map<std::string, std::string> prefixes = {
      {"canvas_", "selto"}, {"dovn_", "dovn"}, {"morv_", "morv"},     {"vurma_", "vurma"},  {"pirn_", "pirn"},
      {"profile_", "sefa"}, {"oxu_", "oxu"},   {"admin_", "wostan"}, {"auth_", "femrila"},
  };
  std::set<std::string> workspace_names;
  for (const Json& row : reference_table())
    if (row["group"] == "Knowledge workspace") workspace_names.insert(row["name"].get<std::string>());
  // Without this stop, a renamed group in the fixture would show up as a failure for each
  // workspace command instead of one clear cause.
  ASSERT_FALSE(workspace_names.empty());
  for (const CommandSpec& s : command_table()) {
    std::string name = s.name;
    bool prefixed = false;
    // rfind with position 0 can match only at the start, so this is a starts-with test:
    // "dovn_list" gives 0 for "dovn_", while "my_dovn_list" gives npos.
    for (const auto& [prefix, section] : prefixes) prefixed = prefixed || name.rfind(prefix, 0) == 0;
    EXPECT_TRUE(prefixed || workspace_names.count(name)) << name << " belongs to no section";
  }
}

TEST(CommandTable, RowsEqualTheReferenceTable) {
  std::map<std::string, Json> expected;
  for (const Json& row : reference_table()) {
    Json want = {{"injected", row["injected"]}, {"args", row["args"]}};
    if (row.contains("rawBody")) want["rawBody"] = row["rawBody"];
    expected[row["name"].get<std::string>()] = std::move(want);
  }
  ASSERT_FALSE(expected.empty());
  std::set<std::string> seen;
  for (const CommandSpec& s : command_table()) {
    seen.insert(s.name);
    auto it = expected.find(s.name);
    if (it == expected.end()) {
      ADD_FAILURE() << "not in the reference table: " << s.name;
      // The failure is already recorded; going on would dereference the end iterator.
      continue;
    }
    EXPECT_EQ(row_of(s), it->second) << s.name;
  }
  // The loop above finds only commands the fixture lacks. This one finds fixture names that no
  // command in the table has.
  for (const auto& [name, row] : expected) EXPECT_TRUE(seen.count(name)) << "missing from the table: " << name;
}

}  // namespace
}  // namespace trelvo
