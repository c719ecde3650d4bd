// The workspace and canvas media commands through the real command table, over a real temporary
// Documents folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <cstdlib>

#include "account/auth_client.hpp"
#include "util/app_paths.hpp"
#include "shell/command_registry.hpp"
#include "util/base64.hpp"

namespace trelvo {
namespace {

namespace fs = std::filesystem;

// The fixture gives every test a home folder of its own, a client marked as signed in and a
// command table built on that client. Tests reach commands by name through call, ok or fails, so
// argument decoding, the session check and the file work all run together. Gtest builds a new
// fixture object for each test, so no library carries over from one to the next.
class WorkspaceCommandsTest : public ::testing::Test {
 protected:
  // The commands find the Documents folder the way the app does, from the user's folders of the
  // environment, so the test gives them a home of its own.
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/trelvo-commands-XXXXXX";
    home_ = mkdtemp(tmpl);
    // Only the path is formed here; the commands create the folder when they need it. The .config
    // folder does have to be made, because point_documents_at opens a file in it and a stream
    // creates no directories.
    documents_ = home_ / "Documents";
    fs::create_directories(home_ / ".config");
    // The environment belongs to the whole process, so the old values are kept before they are
    // overwritten, and TearDown puts them back for whatever test runs next.
    saved_home_ = getenv_or_empty("HOME");
    saved_config_ = getenv_or_empty("XDG_CONFIG_HOME");
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    client_ = std::move(AuthClient::create()).value();
    // Setting the flag directly takes the place of a sign-in, so these tests need no account
    // service. CheckOrder switches it off to see the signed-out answers.
    client_->session_active = true;
    registry_ = std::make_unique<CommandRegistry>(CommandContext{*client_, paths_});
  }
  void TearDown() override {
    ::setenv("HOME", saved_home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", saved_config_.c_str(), 1);
    fs::remove_all(home_);
  }
  // getenv returns null for a name that is not set, and a std::string must not be built from null.
  static std::string getenv_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
  }
  // Opening the stream truncates the file, so a later call replaces the earlier setting. The
  // stream is a temporary that closes at the end of the statement, so the line is on disk before
  // the next command runs.
  void point_documents_at(const std::string& value) {
    std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << value << "\"\n";
  }

  // A text answer is parsed into value. A binary answer leaves value null and has to be read from
  // raw, which holds the answer's characters in both cases.
  struct Answer {
    bool ok;
    Json value;
    std::string raw;
  };

  // The callback fulfils the promise and get waits for it, so this works whether the table answers
  // inside handle or later from another thread. The body is moved into the call, so callers that
  // need it again must pass a copy.
  Answer call(const std::string& name, RawCall body) {
    std::promise<Answer> done;
    bool taken = registry_->handle({name, std::move(body)}, [&](bool ok, std::string text, bool binary) {
      // Text answers are JSON on failure too, where the error sentence arrives as a JSON string;
      // parse throws on anything else. A promise can be set once, so a second answer to the same
      // call would throw as well.
      done.set_value({ok, binary ? Json() : Json::parse(text), text});
    });
    EXPECT_TRUE(taken) << name;
    return done.get_future().get();
  }
  Answer call(const std::string& name, Json args = Json::object()) { return call(name, RawCall{std::move(args), {}}); }
  // The check is an EXPECT, so a failed command is reported with its name and error and the test
  // goes on with that error as the value.
  Json ok(const std::string& name, Json args = Json::object()) {
    Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.value;
    return a.value;
  }
  // A string error is returned without its JSON quotes, so tests compare plain sentences. An error
  // of another type comes back as its dump.
  std::string fails(const std::string& name, Json args = Json::object()) {
    Answer a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name;
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }

  static std::string b64(const std::string& s) { return base64url_encode(s); }
  // Builds an upload: the bytes are the body, and the details travel in headers, with both
  // identifiers in base64url. Offset and total are strings and not numbers so that a test can send
  // spellings such as "+0" or " 0".
  RawCall chunk(const std::string& ws, const std::string& media, std::string offset, std::string total,
                std::vector<std::uint8_t> bytes) {
    RawCall c{std::move(bytes), {}};
    c.headers["x-trelvo-workspace-id"] = b64(ws);
    c.headers["x-trelvo-media-id"] = b64(media);
    c.headers["x-trelvo-offset"] = std::move(offset);
    c.headers["x-trelvo-total"] = std::move(total);
    return c;
  }

  fs::path home_, documents_;
  std::string saved_home_, saved_config_;
  AppPaths paths_;
  // Members are destroyed in reverse order, so the registry goes before the client and the paths
  // its context was built from.
  std::unique_ptr<AuthClient> client_;
  std::unique_ptr<CommandRegistry> registry_;
};

// Pins which check answers first when a call is wrong in more than one way: argument decoding,
// then the session, then the identifiers and sizes.
TEST_F(WorkspaceCommandsTest, CheckOrder) {
  client_->session_active = false;
  // Malformed calls are refused by the argument decoding even when signed out.
  EXPECT_EQ(fails("open_workspace"),
            "invalid args `workspaceId` for command `open_workspace`: command open_workspace missing required key "
            "workspaceId");
  EXPECT_EQ(fails("create_workspace", {{"name", 5}}),
            "invalid args `name` for command `create_workspace`: invalid type: integer `5`, expected a string");
  // Signed out comes before the identifiers, and touches nothing.
  EXPECT_EQ(fails("open_workspace", {{"workspaceId", "nope"}}), "Authentication is required.");
  EXPECT_EQ(fails("list_workspaces"), "Authentication is required.");
  // This call has no headers at all, yet the session answers first: missing upload metadata does
  // not count as an argument decoding error.
  EXPECT_EQ(call("canvas_write_media_chunk", RawCall{std::vector<std::uint8_t>{}, {}}).value,
            "Authentication is required.");
  // A signed-in list_workspaces creates this folder, as DocumentsFolderIsFoundOnEveryCall shows,
  // so its absence here proves the refusals came before any work on disk.
  EXPECT_FALSE(fs::exists(documents_ / "Trelvo"));
  client_->session_active = true;
  // Both identifiers are malformed, and the workspace is the one named.
  EXPECT_EQ(fails("delete_object", {{"workspaceId", "x"}, {"objectId", "y"}}), "The workspace identifier is invalid.");
  // The zero length is reported although both identifiers are malformed too, so the size is judged
  // before them.
  EXPECT_EQ(fails("canvas_read_media_chunk", {{"workspaceId", "x"}, {"mediaId", "y"}, {"offset", 0}, {"length", 0}}),
            "The canvas media chunk size is invalid.");
}

// Takes one library from empty to empty again. Changes are read back with a later command where
// one can show them, so a command that merely answered well without storing anything would be
// caught.
TEST_F(WorkspaceCommandsTest, WorkspaceObjectAndCanvasRoundTrip) {
  Json listing = ok("list_workspaces");
  EXPECT_EQ(listing, Json::parse(R"({"files":[],"warnings":[]})"));
  Json ws = ok("create_workspace", {{"name", "Research"}});
  // An assertion, because the conversion to std::string below throws when the value has another
  // type.
  ASSERT_TRUE(ws["id"].is_string());
  std::string id = ws["id"];
  EXPECT_EQ(ws["name"], "Research");
  EXPECT_TRUE(fs::is_directory(std::string(ws["path"])));

  // Any textual UUID form finds it; the answer is hyphenated lower case.
  std::string upper = id;
  // The identifier holds ASCII hex digits and hyphens, so toupper receives no negative char and
  // leaves the hyphens as they are.
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  std::string simple;
  for (char c : id)
    if (c != '-') simple += c;
  for (std::string form : {upper, simple, "{" + id + "}", "urn:uuid:" + id}) {
    Json detail = ok("open_workspace", {{"workspaceId", form}});
    EXPECT_EQ(detail["id"], id) << form;
    EXPECT_EQ(detail["objects"], Json::array());
    EXPECT_EQ(detail["warnings"], Json::array());
  }

  Json object = ok("create_object", {{"workspaceId", id}, {"title", "Panel"}});
  // The call gave no type; the command supplies this one.
  EXPECT_EQ(object["type"], "Knowledge object");
  EXPECT_EQ(object["title"], "Panel");
  std::string object_id = object["id"];
  Json renamed = ok("rename_object", {{"workspaceId", id}, {"objectId", object_id}, {"title", "Renamed"}});
  EXPECT_EQ(renamed["title"], "Renamed");
  // A warning is either left out or has a value, so a null one fails. The && also matters for the
  // test itself: operator[] on an absent key would insert a null member.
  EXPECT_FALSE(renamed.contains("warning") && renamed["warning"].is_null());
  Json updated = ok("update_object_document",
                    {{"workspaceId", id}, {"objectId", object_id}, {"documentJson", R"({"version":1,"elements":[]})"}});
  // The document is a string that happens to hold JSON, and it comes back character for character,
  // not as a parsed object.
  EXPECT_EQ(updated["documentJson"], R"({"version":1,"elements":[]})");
  Json detail = ok("open_workspace", {{"workspaceId", id}});
  ASSERT_EQ(detail["objects"].size(), 1u);
  EXPECT_EQ(detail["objects"][0]["title"], "Renamed");

  // Before the first save there is no canvas document, which is answered with null and not with an
  // error.
  EXPECT_TRUE(ok("load_canvas_document", {{"workspaceId", id}}).is_null());
  EXPECT_TRUE(ok("save_canvas_document", {{"workspaceId", id}, {"documentJson", R"({"version":1,"elements":[]})"}}).is_null());
  EXPECT_EQ(ok("load_canvas_document", {{"workspaceId", id}}), R"({"version":1,"elements":[]})");

  EXPECT_TRUE(ok("delete_object", {{"workspaceId", id}, {"objectId", object_id}}).is_null());
  EXPECT_EQ(ok("open_workspace", {{"workspaceId", id}})["objects"], Json::array());
  EXPECT_TRUE(ok("delete_workspace", {{"workspaceId", id}}).is_null());
  EXPECT_EQ(ok("list_workspaces")["files"], Json::array());
  // The identifier is still well formed, so the answer is the not-found sentence and not the one
  // for an invalid identifier.
  EXPECT_EQ(fails("open_workspace", {{"workspaceId", id}}), "Workspace " + id + " was not found in the library.");
}

// Moves the Documents setting away and back between calls. A folder looked up once and then kept
// would fail the first listing after the move.
TEST_F(WorkspaceCommandsTest, DocumentsFolderIsFoundOnEveryCall) {
  std::string id = ok("create_workspace", {{"name", "Home"}})["id"];
  EXPECT_TRUE(fs::is_directory(documents_ / "Trelvo" / "Home.qxw"));
  // The user moves the Documents folder while the app runs: the next call follows it.
  point_documents_at("$HOME/Papers");
  // The new place starts empty: the existing workspace is not carried along, and the listing
  // itself creates the library folder checked next.
  EXPECT_EQ(ok("list_workspaces")["files"], Json::array());
  EXPECT_TRUE(fs::is_directory(home_ / "Papers" / "Trelvo"));
  EXPECT_EQ(fails("open_workspace", {{"workspaceId", id}}), "Workspace " + id + " was not found in the library.");
  // Without the settings file the lookup falls back to Documents under the home folder, where the
  // workspace has been lying untouched.
  fs::remove(home_ / ".config" / "user-dirs.dirs");
  EXPECT_EQ(ok("open_workspace", {{"workspaceId", id}})["name"], "Home");
}

// The listings are called for their side effect: the migration runs inside the command, so the
// test arranges the two folders and then lists.
TEST_F(WorkspaceCommandsTest, LegacyLibraryMigration) {
  // Only the former folder: it becomes the library.
  fs::create_directories(documents_ / "Ostemira" / "A");
  ok("list_workspaces");
  EXPECT_TRUE(fs::exists(documents_ / "Trelvo" / "A"));
  EXPECT_FALSE(fs::exists(documents_ / "Ostemira"));

  // Both: free names move in, taken names stay behind untouched.
  fs::create_directories(documents_ / "Ostemira" / "B");
  // The marker file tells the two B folders apart after the migration.
  std::ofstream(documents_ / "Ostemira" / "B" / "mine") << "old";
  fs::create_directories(documents_ / "Ostemira" / "C");
  fs::create_directories(documents_ / "Trelvo" / "B");
  // Before this call the former folder holds B and C and the library holds A and B. C is free and
  // moves; B is taken and stays where it was.
  ok("list_workspaces");
  EXPECT_TRUE(fs::exists(documents_ / "Trelvo" / "C"));
  EXPECT_TRUE(fs::exists(documents_ / "Ostemira" / "B" / "mine"));
  // A taken name is not merged either: nothing from the old B ends up inside the new one.
  EXPECT_FALSE(fs::exists(documents_ / "Trelvo" / "B" / "mine"));
  // A second pass over the same leftovers must change nothing, since this work is repeated on
  // later calls.
  ok("list_workspaces");
  EXPECT_TRUE(fs::exists(documents_ / "Ostemira" / "B" / "mine"));

  // An empty former folder beside the library is removed.
  fs::remove_all(documents_ / "Ostemira");
  // The folder still held B, so it is deleted and made again to get an empty one.
  fs::create_directories(documents_ / "Ostemira");
  ok("list_workspaces");
  EXPECT_FALSE(fs::exists(documents_ / "Ostemira"));
}

// Starts each row from a valid three-byte upload, damages it and expects one exact sentence.
// Afterwards the accepted spellings and the edges of reading, listing and deleting are checked.
TEST_F(WorkspaceCommandsTest, MediaChunkHeaders) {
  std::string ws = ok("create_workspace", {{"name", "Media"}})["id"];
  std::string media = "0b3a3f5e-8f2c-4c1e-9a55-2f6f2d8f0b11";
  // std::function lets rows with captureless lambdas share the table with the one that captures
  // media. The limits are tested one step outside: 18446744073709551616 is one more than a 64-bit
  // unsigned number can hold, and 8'388'609 bytes is one more than 8 MiB.
  struct Case {
    const char* what;
    std::function<void(RawCall&)> change;
    const char* error;
  } cases[] = {
      {"no total", [](RawCall& c) { c.headers.erase("x-trelvo-total"); }, "The canvas media metadata is incomplete."},
      {"empty total", [](RawCall& c) { c.headers["x-trelvo-total"] = ""; }, "The canvas media size is invalid."},
      {"blank offset", [](RawCall& c) { c.headers["x-trelvo-offset"] = " 0"; }, "The canvas media offset is invalid."},
      {"minus offset", [](RawCall& c) { c.headers["x-trelvo-offset"] = "-0"; }, "The canvas media offset is invalid."},
      {"offset past u64", [](RawCall& c) { c.headers["x-trelvo-offset"] = "18446744073709551616"; },
       "The canvas media offset is invalid."},
      {"hex offset", [](RawCall& c) { c.headers["x-trelvo-offset"] = "0x0"; }, "The canvas media offset is invalid."},
      {"control byte", [](RawCall& c) { c.headers["x-trelvo-offset"] = "0\n"; }, "The canvas media metadata is invalid."},
      {"padded id", [&](RawCall& c) { c.headers["x-trelvo-media-id"] = b64(media) + "="; },
       "The canvas media metadata is invalid."},
      {"not utf-8", [](RawCall& c) { c.headers["x-trelvo-media-id"] = base64url_encode("\xff\xfe"); },
       "The canvas media metadata is invalid."},
      {"bad media id", [](RawCall& c) { c.headers["x-trelvo-media-id"] = b64("media"); },
       "The canvas media identifier is invalid."},
      {"bad workspace id", [](RawCall& c) { c.headers["x-trelvo-workspace-id"] = b64("w"); },
       "The workspace identifier is invalid."},
      {"empty chunk", [](RawCall& c) { c.body = std::vector<std::uint8_t>{}; }, "The canvas media chunk is invalid."},
      {"too long", [](RawCall& c) { c.body = std::vector<std::uint8_t>(8'388'609); },
       "The canvas media chunk is invalid."},
      {"json object", [](RawCall& c) { c.body = Json::object(); }, "The canvas media data is invalid."},
      {"json 256", [](RawCall& c) { c.body = Json::parse("[1,256]"); }, "The canvas media data is invalid."},
      {"json -1", [](RawCall& c) { c.body = Json::parse("[-1]"); }, "The canvas media data is invalid."},
      {"json 1.5", [](RawCall& c) { c.body = Json::parse("[1.5]"); }, "The canvas media data is invalid."},
      {"all wrong", [](RawCall& c) {
         // Everything but the total is wrong at once, which shows that the workspace identifier is
         // reported ahead of the media identifier, the offset and the body. The "!" is not even
         // base64url, so that header's decoding error must not come first.
         c.headers["x-trelvo-workspace-id"] = b64("w");
         c.headers["x-trelvo-media-id"] = "!";
         c.headers["x-trelvo-offset"] = "x";
         c.body = Json::object();
       }, "The workspace identifier is invalid."},
  };
  for (const Case& c : cases) {
    // Built anew for each row so that damage does not add up. The local name hides the member
    // function, hence this->call below.
    RawCall call = chunk(ws, media, "0", "3", {1, 2, 3});
    c.change(call);
    EXPECT_EQ(this->call("canvas_write_media_chunk", call).value, c.error) << c.what;
  }
  // None of the refused uploads left anything behind: the size of unknown media is null, not zero.
  EXPECT_TRUE(ok("canvas_media_size", {{"workspaceId", ws}, {"mediaId", media}}).is_null());

  // A plus sign is accepted; a JSON array of bytes is a body.
  RawCall json_body = chunk(ws, media, "+0", "3", {});
  // The array has three elements, matching the total of 3, and 255 is the largest value that fits
  // a byte; the row with 256 was refused above.
  json_body.body = Json::parse("[0,127,255]");
  EXPECT_TRUE(call("canvas_write_media_chunk", json_body).ok);
  EXPECT_EQ(ok("canvas_media_size", {{"workspaceId", ws}, {"mediaId", media}}), 3);
  // Ten bytes are asked for and three exist, so the read is cut to what is there. Without an
  // accept header the bytes come back as a JSON array of numbers.
  EXPECT_EQ(ok("canvas_read_media_chunk", {{"workspaceId", ws}, {"mediaId", media}, {"offset", 0}, {"length", 10}}),
            Json::parse("[0,127,255]"));
  // An offset equal to the size is the end of the media and gives an empty read, not an error.
  EXPECT_EQ(ok("canvas_read_media_chunk", {{"workspaceId", ws}, {"mediaId", media}, {"offset", 3}, {"length", 10}}),
            Json::array());
  // An 8 MiB chunk is the largest accepted.
  std::string big = "0c3a3f5e-8f2c-4c1e-9a55-2f6f2d8f0b11";
  EXPECT_TRUE(call("canvas_write_media_chunk", chunk(ws, big, "0", "8388608", std::vector<std::uint8_t>(8'388'608, 9))).ok);
  // Arrays compare element by element, so the order counts too: the identifier starting with 0b is
  // listed before the one starting with 0c.
  EXPECT_EQ(ok("canvas_list_media", {{"workspaceId", ws}}), Json::parse("[\"" + media + "\", \"" + big + "\"]"));
  EXPECT_TRUE(ok("canvas_delete_media", {{"workspaceId", ws}, {"mediaId", media}}).is_null());
  // Deleting media that is already gone succeeds, so a repeated delete does no harm.
  EXPECT_TRUE(ok("canvas_delete_media", {{"workspaceId", ws}, {"mediaId", media}}).is_null());
  EXPECT_TRUE(ok("canvas_media_size", {{"workspaceId", ws}, {"mediaId", media}}).is_null());
  EXPECT_EQ(ok("canvas_list_media", {{"workspaceId", ws}}), Json::parse("[\"" + big + "\"]"));
}

// Sends a file in pieces and reads it back in pieces, with the total size repeated on each upload.
// 20 MiB in steps of 4 MiB makes five chunks, at offsets 0, 4, 8, 12 and 16 MiB.
TEST_F(WorkspaceCommandsTest, TwentyMiBInFourMiBChunks) {
  std::string ws = ok("create_workspace", {{"name", "Video"}})["id"];
  std::string media = "1c3a3f5e-8f2c-4c1e-9a55-2f6f2d8f0b11";
  std::vector<std::uint8_t> file(20u << 20);
  // The fixed seed gives the same bytes on every run, and their irregular pattern lets a swapped
  // or repeated chunk show up in the final comparison.
  std::mt19937 rng(7);
  for (auto& b : file) b = static_cast<std::uint8_t>(rng());
  const std::size_t chunk_size = 4u << 20;
  for (std::size_t at = 0; at < file.size(); at += chunk_size) {
    // 20 divides evenly by 4, so this takes effect only if the sizes are changed to leave a
    // shorter last chunk.
    std::size_t n = std::min(chunk_size, file.size() - at);
    std::vector<std::uint8_t> part(file.begin() + at, file.begin() + at + n);
    Answer a = call("canvas_write_media_chunk",
                    chunk(ws, media, std::to_string(at), std::to_string(file.size()), std::move(part)));
    ASSERT_TRUE(a.ok) << a.value;
  }
  EXPECT_EQ(ok("canvas_media_size", {{"workspaceId", ws}, {"mediaId", media}}), file.size());
  std::vector<std::uint8_t> back;
  for (std::size_t at = 0; at < file.size(); at += chunk_size) {
    RawCall read{Json{{"workspaceId", ws}, {"mediaId", media}, {"offset", at}, {"length", chunk_size}}, {}};
    // This header asks for raw bytes in place of a JSON array, so the content is taken from raw
    // and value stays null.
    read.headers["accept"] = "application/octet-stream";
    Answer a = call("canvas_read_media_chunk", read);
    ASSERT_TRUE(a.ok);
    // The characters are converted to unsigned bytes one by one, which keeps values from 128 up
    // intact even where char is signed.
    back.insert(back.end(), a.raw.begin(), a.raw.end());
  }
  // Vector equality covers the length as well, so a missing or surplus chunk fails here too.
  EXPECT_TRUE(back == file);
}

}  // namespace
}  // namespace trelvo
