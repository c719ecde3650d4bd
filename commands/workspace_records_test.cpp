/*
 * Builds store values by hand, converts them and compares the dumped text in full, so a changed
 * key, key order or spacing fails. No library on disk is needed. Warnings and damaged file names
 * get their own cases.
 */
#include "commands/workspace_records.hpp"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

using workspace::ObjectSummary;
using workspace::Workspace;
using workspace::WorkspaceDetail;
using workspace::WorkspaceLibraryScan;

// One identifier is given in upper case without hyphens and the other in braces; both are expected
// back in lower case with hyphens.
const Uuid kW = *Uuid::parse("0190F5A83C4B7D2E9F10112233445566");
const Uuid kO = *Uuid::parse("{0190f5a8-3c4b-7d2e-9f10-aabbccddeeff}");

TEST(Records, CompactJsonWithExactKeys) {
  Workspace w{"Notes", "/docs/Trelvo/Notes.qxw", std::nullopt, 5, kW};
  EXPECT_EQ(workspace_info(w).to_json().dump(),
            R"({"id":"0190f5a8-3c4b-7d2e-9f10-112233445566","name":"Notes","path":"/docs/Trelvo/Notes.qxw"})");
  // The same workspace is dumped with and without a warning, to show that only this key is added.
  w.warning = "careful";
  EXPECT_EQ(workspace_info(w).to_json().dump(),
            R"({"id":"0190f5a8-3c4b-7d2e-9f10-112233445566","name":"Notes","path":"/docs/Trelvo/Notes.qxw","warning":"careful"})");
  ObjectSummary o{"", "Idea", std::nullopt, 1, kO};
  EXPECT_EQ(object_info(o).to_json().dump(),
            R"({"documentJson":"","id":"0190f5a8-3c4b-7d2e-9f10-aabbccddeeff","title":"Idea","type":"Knowledge object"})");
  // The byte \xff is not valid UTF-8. In the path it is expected to come out as EF BF BD, the
  // replacement character, so that the record can still be dumped.
  WorkspaceDetail d{Workspace{"Notes", "/p/N\xff.qxw", std::nullopt, 5, kW}, {o}, {{"bad object", "/p/x.qxo"}}};
  EXPECT_EQ(workspace_detail_info(d).to_json().dump(),
            "{\"id\":\"0190f5a8-3c4b-7d2e-9f10-112233445566\",\"name\":\"Notes\",\"objects\":[{\"documentJson\":\"\",\"id\":"
            "\"0190f5a8-3c4b-7d2e-9f10-aabbccddeeff\",\"title\":\"Idea\",\"type\":\"Knowledge object\"}],\"path\":\"/p/N\xEF\xBF\xBD.qxw\","
            "\"warnings\":[\"bad object\"]}");
  d.objects.clear();
  d.issues.clear();
  // With objects and issues gone, the key must still be there with an empty list.
  EXPECT_EQ(workspace_detail_info(d).to_json()["warnings"].dump(), "[]");
}

TEST(Records, LibraryWarningsNameTheEntry) {
  WorkspaceLibraryScan scan;
  // The prefix is the last part of the path: "/l/Bad.qxw" gives "Bad.qxw" and the library folder
  // itself gives "Trelvo". The third name holds an invalid byte, so it becomes "Unknown
  // workspace".
  scan.issues = {{"Invalid workspace manifest at /l/Bad.qxw/manifest.qxm: x", "/l/Bad.qxw"},
                 {"Could not read a library entry: y", "/docs/Trelvo"},
                 {"z", "/l/\xff.qxw"}};
  scan.workspaces = {Workspace{"Good", "/l/Good.qxw", std::nullopt, 1, kW}};
  EXPECT_EQ(workspace_library_info(std::move(scan)).to_json().dump(),
            "{\"files\":[{\"id\":\"0190f5a8-3c4b-7d2e-9f10-112233445566\",\"name\":\"Good\",\"path\":\"/l/Good.qxw\"}],"
            "\"warnings\":[\"Bad.qxw: Invalid workspace manifest at /l/Bad.qxw/manifest.qxm: x\",\"Trelvo: Could not read a "
            "library entry: y\",\"Unknown workspace: z\"]}");
  // An empty library still answers both keys.
  EXPECT_EQ(workspace_library_info({}).to_json().dump(), R"({"files":[],"warnings":[]})");
}

}  // namespace
}  // namespace trelvo
