// The Morv file commands on real folders: a temporary HOME whose user-dirs.dirs names the
// Documents folder, its own cache folder, and umask 022, as on a usual desktop. The commands run
// through the command table as the bridge runs them, with headers and raw bodies.
#include "commands/morv_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "account/auth_client.hpp"
#include "account/memory_credential_store.hpp"
#include "commands/answers.hpp"
#include "commands/command_table.hpp"
#include "shell/app_paths.hpp"
#include "util/base64.hpp"
#include "util/strict_json.hpp"
#include "util/unicode_text.hpp"

namespace trelvo {
namespace {

namespace fs = std::filesystem;

// Joined to kAtt by a colon this makes a key of 36 + 1 + 36 = 73 characters, the longest that is
// kept whole in a file name.
constexpr const char* kMsg = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Stands in both for an attachment id and for the conversation id, so folder_, chat_headers and
// prepare have to use it alike.
constexpr const char* kAtt = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A missing file reads as an empty string, so an empty result does not prove that the file exists;
// the tests ask fs::exists where that matters.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// lstat reports on a link itself and not on its target. The mask drops the file type but keeps the
// set-id and sticky bits, so an unexpected one of these fails the comparison too.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Through the error code a folder that does not exist gives an empty set instead of an exception.
// Subfolders are listed by name and not entered.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// HOME, the Documents folder (named in user-dirs.dirs, with a space) and the cache folder, once
// per process and before anything asks GLib for them.
struct Home {
  fs::path root, documents, cache;
  AppPaths paths;
};

// The static is initialised on the first call, and later calls return the same object, so the
// tests of one process share the Documents and cache folders. The environment has to be set before
// resolve_app_paths runs.
const Home& home() {
  static Home h = [] {
    Home out;
    char tmpl[] = "/tmp/morv-files-XXXXXX";
    out.root = ::mkdtemp(tmpl);
    fs::path home = out.root / "home";
    fs::create_directories(home / ".config");
    // $HOME stays literal in the file and is expanded by whoever reads it. The space in the folder
    // name takes each path built below it through the quoting rules.
    write_file(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/My Docs\"\n");
    out.documents = home / "My Docs";
    out.cache = home / ".cache";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", out.cache.c_str(), 1);
    ::umask(022);
    // The chmod that follows sets 0751, which is neither what creation under umask 022 gives
    // (0755) nor the private mode (0700), so a later check can tell that the commands left this
    // folder's mode alone.
    fs::create_directory(out.documents);
    ::chmod(out.documents.c_str(), 0751);
    out.paths = resolve_app_paths();
    // atexit takes a plain function, so the lambda can capture nothing and reads this static
    // instead. It is constructed before the handler is registered, and so is destroyed only after
    // the handler has run.
    static fs::path made = out.root;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(made, ec);
    });
    return out;
  }();
  return h;
}

// Runs commands by name against a client whose session is active. Each test gets an owner of its
// own, so chat folders never meet, while the playback folder media_ is shared by the tests and
// their file names must not clash.
class MorvFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const Home& h = home();
    // These two checks come before the test body: had the paths not resolved into the temporary
    // home, the test would stop here instead of writing into the real folders of the user.
    ASSERT_EQ(h.paths.documents_dir, h.documents.string());
    ASSERT_EQ(h.paths.cache_dir, (h.cache / "io.trelvo.editor").string());
    auto made = AuthClient::create_for_testing("http://127.0.0.1:9", std::make_unique<MemoryCredentialStore>());
    ASSERT_TRUE(made);
    client_ = std::move(made).value();
    // The flag is set directly, without signing in. The signed-out test clears it again to see the
    // commands refuse.
    client_->session_active = true;
    owner_ = "owner" + std::to_string(++serial_);
    // Must name the same owner, peer and conversation as chat_headers and prepare send, since the
    // tests look here for what the commands wrote.
    folder_ = h.documents / "Trelvo" / "Morv" / owner_ / ("bob__" + std::string(kAtt));
    media_ = h.cache / "io.trelvo.editor" / "morv-media";
  }

  // A reference has to be returned even for an unknown name, so the first command stands in; the
  // failure is already recorded by then.
  const CommandSpec& spec(const char* name) {
    for (const auto& s : command_table())
      if (std::strcmp(s.name, name) == 0) return s;
    ADD_FAILURE() << name;
    return command_table().front();
  }

  // "ERR <sentence>", else the answer's JSON text.
  std::string run(const char* name, RawCall raw) {
    const CommandSpec& s = spec(name);
    // Arguments are read before the handler is called, and a refusal here is marked "ARGS" so that
    // a test can tell it from a sentence of the command itself.
    auto read = read_arguments(name, s.args, raw);
    if (!read) return "ARGS " + read.error();
    AppPaths paths = home().paths;
    CommandContext ctx{*client_, paths};
    // Holds pointers to the read arguments and the raw call, which are both locals that outlive
    // the handler's run.
    CommandArgs a(name, &*read, &raw);
    auto r = s.handler(ctx, a);
    if (!r) return "ERR " + r.error();
    return r->dump();
  }
  // For commands that take JSON arguments: the call carries no headers and no list of repeated
  // fields.
  std::string run(const char* name, const Json& args) { return run(name, RawCall{args, {}, {}}); }

  // Text travels as base64url without padding, so that names outside ASCII fit in a header; the
  // two numbers are plain decimal. Tests take this valid set and spoil or erase one entry.
  std::map<std::string, std::string> chat_headers(const std::string& file, std::uint64_t offset, std::uint64_t total) {
    return {{"x-trelvo-owner-id", base64url_encode(owner_)},
            {"x-trelvo-conversation-id", base64url_encode(kAtt)},
            {"x-trelvo-peer-username", base64url_encode("bob")},
            {"x-trelvo-file-name", base64url_encode(file)},
            {"x-trelvo-offset", std::to_string(offset)},
            {"x-trelvo-total", std::to_string(total)}};
  }

  // Answers "null" for an accepted chunk, whether or not it was the one that completed the file;
  // only offset + length == total commits.
  std::string write_chat(const std::string& file, std::uint64_t offset, std::uint64_t total, const std::string& bytes) {
    return run("morv_write_chat_file_chunk",
               RawCall{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), chat_headers(file, offset, total)});
  }

  // There is no owner, conversation or peer here: the playback cache is one folder, and the file
  // name alone finds the file.
  std::string write_playback(const std::string& file, std::uint64_t offset, std::uint64_t total,
                             const std::string& bytes) {
    return run("morv_write_playback_file_chunk",
               RawCall{std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                       {{"x-trelvo-file-name", base64url_encode(file)},
                        {"x-trelvo-offset", std::to_string(offset)},
                        {"x-trelvo-total", std::to_string(total)}}});
  }

  // Parsing with exceptions off turns an "ERR ..." answer into a discarded value, so the
  // expectation fails and shows the sentence instead of the test ending in a parse exception.
  Json prepare(const Json& entries) {
    auto text = run("morv_prepare_chat_files",
                    Json{{"ownerId", owner_}, {"conversationId", kAtt}, {"peerUsername", "bob"}, {"entries", entries}});
    auto j = Json::parse(text, nullptr, false);
    EXPECT_TRUE(j.is_array()) << text;
    return j;
  }

  static inline int serial_ = 0;
  std::unique_ptr<AuthClient> client_;
  std::string owner_;
  fs::path folder_, media_;
};

// The limit counts scalars and not bytes: "ab", an emoji and "c" cut at 3 keep six bytes. "abc. "
// cut at 4 is "abc.", and the trim then takes the dot. Replaced characters are not merged, so ten
// bad ones give ten underscores. Only the part before the first dot is compared with the device
// names, and it must match whole: "com0.tar.gz" is prefixed, "com10" is not.
TEST(MorvNames, SanitizeComponentMakesOneSafeComponent) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
  struct Case {
    std::string text;
    std::size_t limit;
    std::string out;
  } cases[] = {
      {"con.txt", 80, "_con.txt"},
      {"COM1.x", 80, "_COM1.x"},
      {"lpt9", 80, "_lpt9"},
      {"com0.tar.gz", 80, "_com0.tar.gz"},
      {"Nul", 80, "_Nul"},
      {"com10", 80, "com10"},
      {"conx.txt", 80, "conx.txt"},
      {"  .a b. ", 80, "a b"},
      {" . .. ", 80, "unknown"},
      {"", 80, "unknown"},
      {"a\xC2\x85" "b", 80, "a_b"},  // U+0085 is a control character
      {"a:b|c", 80, "a_b_c"},
      {"\"*/<>?\\\x7f\x01\t", 80, "__________"},
      {"ab" + emoji + "c", 3, "ab" + emoji},
      {emoji + emoji, 1, emoji},
      {"abc. ", 4, "abc"},
      {"..", 1, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_component(c.text, c.limit), c.out) << c.text;
}

TEST(MorvNames, ChatNamesKeepWholeKeysAndFitInTheByteBudget) {
  // A message id and an attachment id, the form that a real key takes. Its colon becomes "_" in
  // the file name.
  const std::string key = std::string(kMsg) + ":" + kAtt;
  ASSERT_EQ(key.size(), 73u);
  // The double underscore after the date is the separator followed by the one put before the
  // reserved name "con".
  EXPECT_EQ(archive_file_name("2024-05-01_12-34-56-789Z", key, "con.txt"),
            std::string("2024-05-01_12-34-56-789Z__con__trelvo_") + kMsg + "_" + kAtt + ".txt");
  EXPECT_EQ(archive_file_name("d", "k", "noext"), "d_noext__trelvo_k");
  EXPECT_EQ(archive_file_name("d", "k", ". ."), "d_unknown__trelvo_k");

  // Two attachments of one message that differ in the last character of the key.
  std::string other = key;
  // The replacement has to differ from what is there: this key ends in "7", so it becomes "f"; a
  // key ending in "f" would get "e".
  other.back() = other.back() == 'f' ? 'e' : 'f';
  EXPECT_NE(archive_file_name("d", key, "a.bin"), archive_file_name("d", other, "a.bin"));
  // Longer keys differing only at character 90 are told apart by the hash.
  std::string long_a = std::string(100, 'k'), long_b = long_a;
  // Index 89 lies past the 56 characters that are kept, so both names show the same prefix and
  // only the hash can tell them apart.
  long_b[89] = 'x';
  auto name_a = archive_file_name("d", long_a, "a.bin"), name_b = archive_file_name("d", long_b, "a.bin");
  EXPECT_NE(name_a, name_b);
  // The key starts after "d", "_", "a" and the nine characters of the marker: 1 + 1 + 1 + 9 = 12.
  EXPECT_EQ(name_a.find(std::string(56, 'k') + "-"), 12u);

  // The longest names a client writes, and names of wide characters, all pass the check.
  const std::string cjk = "\xE6\xBC\xA2";  // three bytes
  const std::string emoji = "\xF0\x9F\x98\x80";
  // Each of these is too long unless cut. In the second, the date (24 bytes), separator (1),
  // marker (9) and key (73) take 107 of the 249 bytes, so at most 47 of the 120 three-byte
  // characters fit in the remaining 142.
  std::vector<std::string> names = {
      archive_file_name(std::string(40, '9'), std::string(200, 'k'), std::string(200, 'n') + "." + std::string(50, 'e')),
      archive_file_name("2024-05-01_12-34-56-789Z", key, repeat(cjk, 120)),
      archive_file_name("2024-05-01_12-34-56-789Z", key, repeat(cjk, 100) + "." + repeat(cjk, 19)),
      archive_file_name("2024-05-01_12-34-56-789Z", key, "a." + repeat(emoji, 117)),
      archive_file_name(repeat(emoji, 28), repeat(emoji, 200), repeat(emoji, 60) + "." + repeat(emoji, 59)),
      archive_file_name("d", key, "x." + repeat(cjk, 80) + " " + repeat(cjk, 30)),
  };
  for (const auto& n : names) {
    EXPECT_LE(n.size(), kMaxManagedNameBytes) << n;
    // Builder and check have to agree: a name that prepare hands out but the writer refuses could
    // never be written.
    EXPECT_TRUE(safe_managed_file_name(n)) << n;
  }
  // This name is plain ASCII, so its characters are its bytes, and the bound is tighter than the
  // byte limit.
  EXPECT_LE(scalar_count(names[0]), 231u);
  // The stem gives way first, whole characters at a time.
  EXPECT_EQ(names[2].substr(names[2].size() - 1 - 19 * 3), "." + repeat(cjk, 19));
}

TEST(MorvNames, PlaybackExtensionsArePlainOrVideo) {
  struct Case {
    // These are std::string and not C strings because one name holds a NUL byte, which would
    // otherwise end it at "clip.m" and hide the case.
    std::string name, mime, ext;
  } cases[] = {
      {"clip.MOV", "video/mp4", "mp4"},
      {"clip", "video/webm", "video"},
      {"clip.WebM", "video/webm", "webm"},
      {"clip.mp4 ", "video/mp4", "video"},
      {std::string("clip.m\0p4", 9), "video/mp4", "video"},
      {"clip." + std::string(300, 'a'), "video/mp4", "video"},
      {"clip.html", "video/mp4", "html"},
      {"clip", "VIDEO/QuickTime", "mp4"},
      {"dir.v/clip", "video/mp4", "video"},
      {".mp4", "video/mp4", "video"},
      {"a/.mkv", "video/mp4", "video"},
      {"clip.MKV", "video/x-matroska", "mkv"},
      {"clip.\xC3\xA9", "video/mp4", "video"},
      {"clip." + std::string(10, 'z'), "video/mp4", std::string(10, 'z')},
  };
  // A dot counts only inside the last path component and not at its start, so "dir.v/clip" and
  // ".mp4" both give "video". The QuickTime type is matched in any case, and a name ending in
  // ".MOV" gives mp4 even under another type.
  for (const auto& c : cases) EXPECT_EQ(playback_extension(c.name, c.mime), c.ext) << c.name;
  EXPECT_EQ(playback_file_name(kAtt, "clip.MOV", "video/mp4"), std::string("trelvo_media_") + kAtt + ".mp4");
  // The id alone is 384 bytes. The prefix (13) and ".webm" (5) leave 231 for it, so at most 57
  // whole emoji, 228 bytes, survive.
  auto wide = playback_file_name(repeat("\xF0\x9F\x98\x80", 96), "c.webm", "video/webm");
  EXPECT_LE(wide.size(), kMaxManagedNameBytes);
  EXPECT_TRUE(safe_playback_file_name(wide)) << wide;
  for (const char* bad : {"trelvo_media_a/b.mp4", ".trelvo_media_a.mp4", "media_a.mp4", "trelvo_media_a.mp4 ",
                          "trelvo_media_a:b.mp4", ""})
    EXPECT_FALSE(safe_playback_file_name(bad)) << bad;
  // 13 bytes of prefix and 240 letters make 253, over the limit although each character is
  // allowed.
  EXPECT_FALSE(safe_playback_file_name("trelvo_media_" + std::string(240, 'a')));
  // The ten bytes in front and 240 of wide characters make 250, one too many; a limit that counted
  // characters would have let it pass.
  EXPECT_FALSE(safe_managed_file_name("d__trelvo_" + repeat("\xE6\xBC\xA2", 80)));  // 80 characters, 250 bytes
}

TEST_F(MorvFiles, SignedOutNothingIsTouched) {
  client_->session_active = false;
  const std::string ok = "ERR Authentication is required.";
  EXPECT_EQ(run("morv_prepare_chat_files", Json{{"ownerId", owner_}, {"conversationId", kAtt}, {"peerUsername", "bob"},
                                               {"entries", Json::array()}}),
            ok);
  EXPECT_EQ(run("morv_open_chat_files", Json{{"ownerId", owner_}, {"conversationId", kAtt}, {"peerUsername", "bob"}}), ok);
  EXPECT_EQ(run("morv_prepare_playback_file", Json{{"attachmentId", "x"}, {"name", "a.mp4"}, {"mimeType", "video/mp4"}, {"size", 1}}), ok);
  // The call has neither headers nor body, yet the answer is about signing in: the session is
  // checked before the metadata.
  EXPECT_EQ(run("morv_write_chat_file_chunk", RawCall{std::vector<std::uint8_t>{}, {}}), ok);
  EXPECT_EQ(write_playback("trelvo_media_x.mp4", 0, 1, "a"), ok);
  EXPECT_FALSE(fs::exists(home().documents / "Trelvo" / "Morv" / owner_));
}

TEST_F(MorvFiles, ChunksCommitOnlyAtTheExactTotal) {
  const std::string name = archive_file_name("d", "k1", "a.txt");
  const fs::path final_path = folder_ / name, part = folder_ / ("." + name + ".part");
  // Zero length: one empty chunk creates, syncs and commits the file.
  EXPECT_EQ(write_chat(name, 0, 0, ""), "null");
  EXPECT_TRUE(fs::is_regular_file(final_path));
  EXPECT_EQ(fs::file_size(final_path), 0u);
  EXPECT_FALSE(fs::exists(part));

  // An old file stays until the new one is complete; a short chunk leaves only the part file.
  write_file(final_path, "old");
  EXPECT_EQ(write_chat(name, 0, 10, "01234"), "null");
  EXPECT_EQ(read_file(final_path), "old");
  EXPECT_EQ(read_file(part), "01234");
  // 5 + 5 reaches the total of 10, so this chunk syncs the part file and renames it over "old".
  EXPECT_EQ(write_chat(name, 5, 10, "56789"), "null");
  EXPECT_EQ(read_file(final_path), "0123456789");
  EXPECT_FALSE(fs::exists(part));

  // Offset 0 truncates a longer leftover; a later offset never does, so a leftover that is
  // longer than the total is caught at completion and stays.
  write_file(part, std::string(20, 'x'));
  EXPECT_EQ(write_chat(name, 0, 4, "ab"), "null");
  EXPECT_EQ(read_file(part), "ab");
  write_file(part, std::string(20, 'x'));
  EXPECT_EQ(write_chat(name, 5, 10, "56789"), "ERR The completed local chat file has an unexpected size.");
  EXPECT_EQ(fs::file_size(part), 20u);
  EXPECT_EQ(read_file(final_path), "0123456789");

  // Beyond the total, as JSON bytes, and a JSON body that is not bytes.
  EXPECT_EQ(write_chat(name, 8, 10, "abc"), "ERR The local chat file chunk is outside the expected size.");
  // The chunk is empty, but its offset alone already lies past the total.
  EXPECT_EQ(write_chat(name, 11, 10, ""), "ERR The local chat file chunk is outside the expected size.");
  EXPECT_EQ(run("morv_write_chat_file_chunk", RawCall{Json{104, 105}, chat_headers(name, 0, 2)}), "null");
  // 104 and 105 are "h" and "i". The two bytes replace a file of ten, so nothing of the longer one
  // may remain.
  EXPECT_EQ(read_file(final_path), "hi");
  EXPECT_EQ(run("morv_write_chat_file_chunk", RawCall{Json{104, 256}, chat_headers(name, 0, 2)}),
            "ERR The local chat file data is invalid.");

  // Private whatever the umask; the folders above Morv keep their modes.
  EXPECT_EQ(mode_of(final_path), 0600u);
  // One byte of two leaves the part file in place, so that its mode can be read.
  write_chat(name, 0, 2, "h");
  EXPECT_EQ(mode_of(part), 0600u);
  for (const fs::path& dir : {folder_, folder_.parent_path(), folder_.parent_path().parent_path()})
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  // 0777 less the umask 022: this folder is created in the ordinary way, since the private ones
  // begin at Morv.
  EXPECT_EQ(mode_of(home().documents / "Trelvo"), 0755u);
  EXPECT_EQ(mode_of(home().documents), 0751u);
}

TEST_F(MorvFiles, HostileNamesAndHeadersAreRefusedBeforeAnyFileIsTouched) {
  // Written first so that the folder holds one known file, and the listing taken afterwards shows
  // any stray entry that a refused call leaves.
  const std::string good = archive_file_name("d", "k", "a.txt");
  ASSERT_EQ(write_chat(good, 0, 1, "a"), "null");
  const auto before = listing(folder_);
  // Among these is the part file's own name: a caller may not address a part file directly, only
  // the name it will be renamed to.
  for (const std::string& bad : {std::string("a/b__trelvo_k"), std::string(".x__trelvo_k"), std::string("plain.txt"),
                                 "." + good + ".part", std::string("../x__trelvo_k"), std::string("x__trelvo_k "),
                                 std::string("con__trelvo_k:1")})
    EXPECT_EQ(write_chat(bad, 0, 1, "a"), "ERR The local chat file name is invalid.") << bad;
  for (const std::string& bad : {std::string("trelvo_media_../x"), std::string("x.mp4"), std::string(".trelvo_media_x")})
    EXPECT_EQ(write_playback(bad, 0, 1, "a"), "ERR The video cache file name is invalid.") << bad;

  // An empty sentence means that the call is expected to succeed. The last total is 2 to the power
  // 64, one more than 64 bits can hold, and must be refused instead of wrapping to 0.
  struct Case {
    std::string header, value, sentence;
  } cases[] = {
      {"x-trelvo-file-name", base64url_encode(good) + "=", "The local chat file metadata is invalid."},
      {"x-trelvo-file-name", "YQ==", "The local chat file metadata is invalid."},
      {"x-trelvo-owner-id", "\xC3\xA9", "The local chat file metadata is invalid."},
      {"x-trelvo-peer-username", "", ""},  // empty decodes to "unknown"
      {"x-trelvo-offset", "", "The local chat file offset is invalid."},
      {"x-trelvo-offset", "-1", "The local chat file offset is invalid."},
      {"x-trelvo-total", " 1", "The local chat file size is invalid."},
      {"x-trelvo-total", "18446744073709551616", "The local chat file size is invalid."},
  };
  for (const auto& c : cases) {
    // Each round starts from a valid set and spoils one header, so the sentence can only be about
    // that one.
    auto headers = chat_headers(good, 0, 1);
    headers[c.header] = c.value;
    auto got = run("morv_write_chat_file_chunk", RawCall{std::vector<std::uint8_t>{'a'}, headers});
    if (c.sentence.empty()) EXPECT_EQ(got, "null") << c.header;
    else EXPECT_EQ(got, "ERR " + c.sentence) << c.header << " " << c.value;
  }
  // A header that is absent is "incomplete", while one that is present but unreadable is
  // "invalid".
  for (const char* missing : {"x-trelvo-owner-id", "x-trelvo-file-name", "x-trelvo-total"}) {
    auto headers = chat_headers(good, 0, 1);
    headers.erase(missing);
    EXPECT_EQ(run("morv_write_chat_file_chunk", RawCall{std::vector<std::uint8_t>{'a'}, headers}),
              "ERR The local chat file metadata is incomplete.")
        << missing;
  }
  EXPECT_EQ(listing(folder_), before);
  // The call with an empty peer name did succeed, but in a folder of its own, which is why the
  // listing above is unchanged.
  EXPECT_TRUE(fs::exists(folder_.parent_path() / "unknown__7c9e6679-7425-40de-944b-e07fc1f90ae7"));
}

TEST_F(MorvFiles, LinksAreNeverWrittenThrough) {
  const std::string name = archive_file_name("d", "k", "a.txt");
  ASSERT_EQ(write_chat(name, 0, 1, "a"), "null");
  const fs::path outside = home().root / ("outside-" + owner_);
  write_file(outside, "precious");
  // The link sits exactly where the writer opens its part file, so following it would overwrite
  // the file outside.
  fs::create_symlink(outside, folder_ / ("." + name + ".part"));
  auto got = write_chat(name, 0, 3, "bad");
  // Only the start is compared, because the system's error text follows the colon.
  EXPECT_EQ(got.rfind("ERR The local chat file could not be opened: ", 0), 0u) << got;
  EXPECT_EQ(read_file(outside), "precious");
  fs::remove(folder_ / ("." + name + ".part"));

  // A link at the final name is replaced by a regular file, its target untouched.
  fs::remove(folder_ / name);
  fs::create_symlink(outside, folder_ / name);
  // A rename replaces the link itself and does not follow it.
  EXPECT_EQ(write_chat(name, 0, 3, "new"), "null");
  EXPECT_FALSE(fs::is_symlink(folder_ / name));
  EXPECT_EQ(read_file(folder_ / name), "new");
  EXPECT_EQ(read_file(outside), "precious");

  // A prepare never counts a link as present: it removes the link and asks for the file.
  fs::remove(folder_ / name);
  fs::create_symlink(outside, folder_ / name);
  // Size 8 is the length of "precious", the link's target. A check that followed the link would
  // find a file of the right length and not ask for it.
  auto targets = prepare(Json::array({{{"dateLabel", "d"}, {"key", "k"}, {"name", "a.txt"}, {"ready", true}, {"size", 8}}}));
  EXPECT_EQ(targets, Json::parse(R"([{"fileName":")" + name + R"(","key":"k","needsWrite":true}])"));
  // symlink_status looks at the link itself, so a link left behind would count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / name)));
  EXPECT_EQ(read_file(outside), "precious");
}

TEST_F(MorvFiles, PrepareNamesTargetsAndPrunesOnlyManagedLeftovers) {
  ASSERT_EQ(write_chat(archive_file_name("d", "k1", "keep.txt"), 0, 3, "abc"), "null");
  ASSERT_EQ(write_chat(archive_file_name("d", "k2", "old.txt"), 0, 3, "abc"), "null");
  // Three of nine bytes never commit, so this leaves only a part file for the pruning to find.
  ASSERT_EQ(write_chat(archive_file_name("d", "k3", "half.txt"), 0, 9, "abc"), "null");
  write_file(folder_ / "notes.txt", "mine");
  // A folder that carries the marker must survive: pruning removes files, and this name tests that
  // the marker alone is not enough.
  fs::create_directory(folder_ / "folder__trelvo_x");
  write_file(folder_ / "wrong__trelvo_size", "12");

  Json entries = Json::array({
      {{"dateLabel", "d"}, {"key", "k1"}, {"name", "keep.txt"}, {"ready", true}, {"size", 3}},
      Json::array({"d", "k4", "missing.txt", false, 5}),  // the positional form
      {{"dateLabel", "d"}, {"key", "k5"}, {"name", "missing.txt"}, {"ready", true}, {"size", 5}, {"extra", 1}},
      {{"dateLabel", "d"}, {"key", "k1"}, {"name", "keep.txt"}, {"ready", true}, {"size", 4}},
  });
  auto targets = prepare(entries);
  // One target for each entry, in the order given, even though the key k1 comes twice.
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_EQ(targets[0].dump(), R"({"fileName":")" + archive_file_name("d", "k1", "keep.txt") + R"(","key":"k1","needsWrite":false})");
  EXPECT_EQ(targets[1]["needsWrite"], false);  // not ready, and missing
  EXPECT_EQ(targets[1]["key"], "k4");
  EXPECT_EQ(targets[2]["needsWrite"], true);
  EXPECT_EQ(targets[3]["needsWrite"], true);  // another length
  // The file of k1 stays although the last entry wants another length, because its name is still a
  // target. Gone are the file of k2, the part file of k3 and the marked file that no entry names.
  EXPECT_EQ(listing(folder_), (std::set<std::string>{archive_file_name("d", "k1", "keep.txt"), "notes.txt",
                                                     "folder__trelvo_x"}));
  // A repeated key is refused.
  std::string body = R"({"ownerId":"o","conversationId":"c","peerUsername":"p","entries":[{"dateLabel":"d","key":"k","key":"j","name":"n","ready":true,"size":1}]})";
  // The strict parser reports repeated fields beside the value. They travel as the third member of
  // the call, and the arguments are refused before the handler runs.
  auto doc = parse_strict(body);
  ASSERT_TRUE(doc);
  auto got = run("morv_prepare_chat_files", RawCall{doc->value, {}, doc->repeated});
  EXPECT_EQ(got.rfind("ARGS ", 0), 0u) << got;
  EXPECT_NE(got.find("duplicate field `key`"), std::string::npos) << got;
}

TEST_F(MorvFiles, ALongNameOfWideCharactersIsWritten) {
  const std::string cjk = repeat("\xE6\xBC\xA2", 120);
  auto targets = prepare(Json::array({{{"dateLabel", "2024-05-01_12-34-56-789Z"},
                                       {"key", std::string(kMsg) + ":" + kAtt},
                                       {"name", cjk + ".txt"},
                                       {"ready", true},
                                       {"size", 2}}}));
  ASSERT_EQ(targets.size(), 1u);
  // Taken from the answer, as a client would, and sent back through the header, so a name cut
  // between wide characters has to survive both ways. With ".txt" the fixed parts take 111 bytes,
  // leaving room for at most 46 characters.
  std::string name = targets[0]["fileName"];
  EXPECT_LE(name.size(), kMaxManagedNameBytes);
  EXPECT_EQ(write_chat(name, 0, 2, "ok"), "null");
  EXPECT_EQ(read_file(folder_ / name), "ok");
}

TEST_F(MorvFiles, PlaybackFilesArePreparedAndWrittenPrivately) {
  const Json args{{"attachmentId", kAtt}, {"name", "clip.MOV"}, {"mimeType", "video/mp4"}, {"size", 4}};
  auto first = Json::parse(run("morv_prepare_playback_file", args));
  const std::string name = std::string("trelvo_media_") + kAtt + ".mp4";
  EXPECT_EQ(first.dump(), Json({{"fileName", name}, {"needsWrite", true}, {"path", (media_ / name).string()}}).dump());
  // Preparing has already created the folder; no chunk has been written yet.
  EXPECT_EQ(mode_of(media_), 0700u);
  EXPECT_EQ(write_playback(name, 0, 4, "abcd"), "null");
  EXPECT_EQ(mode_of(media_ / name), 0600u);
  // The file is now 4 bytes long, as the arguments say, so it need not be sent again.
  EXPECT_EQ(Json::parse(run("morv_prepare_playback_file", args))["needsWrite"], false);
  Json longer = args;
  longer["size"] = 5;
  EXPECT_EQ(Json::parse(run("morv_prepare_playback_file", longer))["needsWrite"], true);
  EXPECT_FALSE(fs::exists(media_ / name));  // a file of another length is removed
  // A trailing space after the extension now plays as "video".
  Json spaced = args;
  spaced["name"] = "clip.mp4 ";
  spaced["attachmentId"] = "s";
  auto s = Json::parse(run("morv_prepare_playback_file", spaced));
  EXPECT_EQ(s["fileName"], "trelvo_media_s.video");
  EXPECT_EQ(write_playback(s["fileName"], 0, 1, "v"), "null");
  // One byte at offset 0 ends at 1, past a total of 0.
  EXPECT_EQ(write_playback(s["fileName"], 0, 0, "v"), "ERR The video cache chunk is outside the expected file size.");
  // The three headers are valid here, so only the body, a JSON object and not bytes, can be at
  // fault.
  EXPECT_EQ(run("morv_write_playback_file_chunk", RawCall{Json::object(), {{"x-trelvo-file-name", base64url_encode(name)},
                                                                           {"x-trelvo-offset", "0"},
                                                                           {"x-trelvo-total", "0"}}}),
            "ERR The local media data is invalid.");
  EXPECT_EQ(run("morv_write_playback_file_chunk", RawCall{Json::array(), {{"x-trelvo-file-name", base64url_encode(name)},
                                                                          {"x-trelvo-offset", "x"},
                                                                          {"x-trelvo-total", "0"}}}),
            "ERR The video cache offset is invalid.");
}

// The pids of this process's children that have ended and are not reaped.
std::vector<int> zombie_children() {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string pid = e.path().filename().string();
    // Only folders whose names are all digits are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(e.path() / "stat");
    // The process name stands in parentheses and may itself hold spaces or ")", so the last one is
    // where the fixed fields begin. In "42 (sh) Z 7" it is at index 6, the state at 8 and the
    // parent's pid at 10. A process that vanished meanwhile reads as empty and is skipped.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    char state = stat[close + 2];
    int ppid = std::atoi(stat.c_str() + close + 4);
    if (state == 'Z' && ppid == ::getpid()) out.push_back(std::atoi(stat.c_str()));
  }
  return out;
}

TEST_F(MorvFiles, TheFolderIsRevealedWithOneArgumentAndTheOpenerIsReaped) {
  const fs::path bin = home().root / "bin";
  const fs::path record = home().root / "opened.txt";
  fs::create_directories(bin);
  // Writes one line for each argument, so a path split at its spaces would show up as several
  // lines.
  write_file(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() + "'; done\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  ::setenv("PATH", path.c_str(), 1);

  // None of these characters is replaced in a file name, so they reach the opener as they are.
  // Were the path passed through a shell, the command inside would create "pwned".
  const std::string peer = "bob $(touch pwned) `x`";
  EXPECT_EQ(run("morv_open_chat_files", Json{{"ownerId", owner_}, {"conversationId", "c 1"}, {"peerUsername", peer}}),
            "null");
  const fs::path expected = home().documents / "Trelvo" / "Morv" / owner_ / (peer + "__c 1");
  EXPECT_TRUE(fs::is_directory(expected));
  // One deadline of ten seconds covers both waits below, for the opener's record and for its
  // reaping.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The command returns without waiting for the opener, so the record may not be there yet.
  while (read_file(record).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_file(record), expected.string() + "\n");
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  // Reaping may come a little after the opener ends, so a child seen here as ended is given until
  // the deadline to disappear.
  std::vector<int> zombies = zombie_children();
  while (!zombies.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    zombies = zombie_children();
  }
  EXPECT_TRUE(zombies.empty());

  // Without an opener the sentence says so.
  ::setenv("PATH", (home().root / "empty").c_str(), 1);
  auto got = run("morv_open_chat_files", Json{{"ownerId", owner_}, {"conversationId", "c"}, {"peerUsername", "p"}});
  EXPECT_EQ(got.rfind("ERR The system file browser could not be opened: ", 0), 0u) << got;
  ::setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace trelvo
