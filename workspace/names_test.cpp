/*
 * Runs the name functions over tables of inputs and compares either the returned name or path, or
 * the error text, with one expected string. The tables pin the exact wording of the refusals and,
 * through inputs that sit near several rules, the order in which the rules apply.
 */
#include "workspace/names.hpp"

#include <gtest/gtest.h>

namespace trelvo::workspace {
namespace {

struct NameCase {
  std::string input;
  std::string expected;  // the canonical name, or the refusal
};

TEST(WorkspaceNames, NormalizeInRuleOrder) {
  const std::string ws = "Workspace names cannot start or end with whitespace.";
  const std::string reserved_chars = "Workspace names cannot contain path separators or reserved filename characters.";
  const std::string portable = "Choose a workspace name that is portable across operating systems.";
  // Several rows depend on suffix removal coming before the content rules: "...qxw" loses its last
  // four bytes and leaves "..", and "a..qxw" leaves "a.", which ends with a period. The reserved
  // device rows differ in case, and COM0, COM10 and AUXILIARY mark where that rule stops.
  for (const auto& c : std::vector<NameCase>{
           {"Notes", "Notes"},
           {"Notes.qxw", "Notes"},
           {"Notes.QXW.qxw", "Notes"},
           {" Notes", ws},
           {"Notes\xE3\x80\x80", ws},            // U+3000 at the end
           {"Notes .qxw", "Notes "},             // exposed whitespace is left to workspace_name
           {".qxw", "Enter a workspace name."},
           {"", "Enter a workspace name."},
           {"...qxw", "Choose a workspace name without path components."},
           {"..", "Choose a workspace name without path components."},
           {"a..qxw", "Workspace names cannot end with a period."},
           {std::string(200, 'a'), std::string(200, 'a')},
           {std::string(201, 'a'), "Workspace names must be 200 bytes or fewer."},
           {std::string(100, '\xC3') + "", reserved_chars},  // not UTF-8
           {"a\tb", reserved_chars},
           {"a\x7F" "b", reserved_chars},
           {"a\xC2\x85" "b", reserved_chars},     // U+0085 inside
           {"a|b", reserved_chars},
           {"a/b", reserved_chars},
           {"a:b", reserved_chars},
           {"a\xC2\xA0" "b", "a\xC2\xA0" "b"},    // U+00A0 inside passes
           {"aux", portable},
           {"Aux.plan", portable},
           {"COM7", portable},
           {"lpt3", portable},
           {"con.notes", portable},
           {"COM0", "COM0"},
           {"AUXILIARY", "AUXILIARY"},
           {".aux", ".aux"},
           {"COM10", "COM10"},
       }) {
    auto r = normalize_library_workspace_name(c.input);
    // Success and failure share one string column, so a name accepted by mistake shows up as a
    // mismatch with the message.
    EXPECT_EQ(r.ok() ? *r : r.error(), c.expected) << c.input;
  }
  // 200 bytes of two-byte characters pass, one more character fails.
  std::string umlauts;
  // Each round adds one character of two bytes, giving 100 characters in 200 bytes; the limit
  // counts bytes.
  for (int i = 0; i < 100; ++i) umlauts += "\xC3\xBC";
  EXPECT_TRUE(normalize_library_workspace_name(umlauts).ok());
  auto longer = normalize_library_workspace_name(umlauts + "a");
  EXPECT_EQ(longer.ok() ? *longer : longer.error(), "Workspace names must be 200 bytes or fewer.");
}

TEST(WorkspaceNames, NameFromPath) {
  // A leading period belongs to the stem, so .Notes.qxw keeps it. The blank before the suffix is
  // refused here, although the library function lets it through. A path ending in a slash has no
  // file name at all.
  for (const auto& c : std::vector<NameCase>{
           {"/lib/Notes.qxw", "Notes"},
           {"/lib/.Notes.qxw", ".Notes"},
           {"/lib/Plan .qxw", "Workspace names cannot start or end with whitespace."},
           {"/lib/", "Choose a name for the new workspace."},
           {"/lib/Plan.v2.qxw", "Plan.v2"},
       }) {
    auto r = workspace_name(c.input);
    EXPECT_EQ(r.ok() ? *r : r.error(), c.expected) << c.input;
  }
}

TEST(WorkspaceNames, PathGetsTheExtensionOnce) {
  // An existing suffix keeps its spelling, and a different extension is kept and followed by .qxw
  // instead of being replaced.
  for (const auto& c : std::vector<NameCase>{
           {"/lib/Notes", "/lib/Notes.qxw"},
           {"/lib/Notes.QXW", "/lib/Notes.QXW"},
           {"/lib/Plan.txt", "/lib/Plan.txt.qxw"},
           {"/lib/ ", "Choose a name for the new workspace."},
       }) {
    auto r = normalize_workspace_path(c.input);
    EXPECT_EQ(r.ok() ? r->string() : r.error(), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace trelvo::workspace
