/*
 * Drives the canvas operations of WorkspaceLibrary against a workspace created on disk in a
 * temporary directory, checking both the returned messages and the files left behind. Document
 * tests cover validation, whole-file replacement and odd file types standing at the document's
 * path. Media tests follow a blob from its partial file, through chunks that must join up, to the
 * commit made when a chunk reaches the declared total. The last test runs two writers of one blob
 * at once and uses a fault hook to hold the first at its flush. Expected messages are compared as
 * exact text in most places, so rewording one in the library means changing it here too.
 */
#include <algorithm>
#include <cctype>
#include "workspace/canvas_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "workspace/library.hpp"
#include "workspace/test_support.hpp"

namespace fs = std::filesystem;

namespace trelvo::workspace {
namespace {

using testing::FaultScope;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Holds the two members the schema check looks at plus a "placements" member it must let through.
// Saves are compared with this text byte for byte, so a save that reformatted the JSON would fail.
const std::string kCanvas = R"({"version":1,"elements":[],"placements":[{"x":1}]})";

// Each test gets its own directory, library and workspace. The initialisers depend on one another
// in declaration order: root needs tmp, lib needs root, w needs lib, and the paths need w and
// media, so the members cannot be reordered freely.
class CanvasStoreTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path root = tmp / "Trelvo";
  WorkspaceLibrary lib{root};
  Workspace w = lib.create_named("W").value();
  Uuid media = *Uuid::parse("9b2e6a4c-1d3f-4e5a-8b7c-0123456789ab");
  fs::path canvas = w.path / ".trelvo" / "canvas.json";
  fs::path blob = canvas_media_path(w.path, media);
  // Spelled out by hand, so the tests that plant or look for a partial file also pin its name.
  fs::path part = w.path / "blobs" / (".media-" + media.str() + ".part");
};

TEST_F(CanvasStoreTest, DocumentValidation) {
  struct Case { std::string doc, message; };
  // The opening text is 32 bytes and the closing quote and brace are 2, so 4194304 - 32 - 2 =
  // 4194270 filler bytes bring the document to exactly the limit. Adding one space, which JSON
  // would allow, then tests the size check alone.
  std::string big = R"({"version":1,"elements":[],"p":")";
  big += std::string(kCanvasDocumentLimit - big.size() - 2, 'x') + "\"}";
  for (const auto& c : std::vector<Case>{
           {kCanvas, ""},
           {big, ""},
           {big + " ", "Workspace canvas documents must be 4194304 bytes or fewer."},
           {R"({"version":1.0,"elements":[]})", "The workspace canvas document schema is unsupported."},
           {R"({"version":"1","elements":[]})", "The workspace canvas document schema is unsupported."},
           {R"({"version":1})", "The workspace canvas document schema is unsupported."},
           {R"({"version":1,"elements":{}})", "The workspace canvas document schema is unsupported."},
           {R"({"version":2,"elements":[],"version":1})", ""},  // the later member counts
           {R"({"version":1,"elements":[]} {})", "The workspace canvas document must be valid JSON."},
           {std::string(300, '[') + std::string(300, ']'), "The workspace canvas document must be valid JSON."},
           {std::string(2'000'000, '[') + std::string(2'000'000, ']'), "The workspace canvas document must be valid JSON."},
       }) {
    // An empty expected message stands for acceptance. The bracket cases are balanced and below
    // the size limit (2,000,000 * 2 = 4,000,000 bytes), so it is their nesting that must be
    // refused, and as invalid JSON rather than as a wrong schema.
    auto r = validate_canvas_document(c.doc);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.message) << c.doc.substr(0, 40);
  }
}

TEST_F(CanvasStoreTest, SaveAndLoad) {
  // A workspace without a canvas is a success holding no document, not an error; value() unwraps
  // the result and the check is on the optional inside.
  EXPECT_FALSE(lib.load_canvas_document(w.id).value());
  ASSERT_TRUE(lib.save_canvas_document(w.id, kCanvas).ok());
  EXPECT_EQ(read_file(canvas), kCanvas);
  EXPECT_EQ(*lib.load_canvas_document(w.id).value(), kCanvas);
  // A refused save must leave the previous document as it was, which the next line reads back.
  EXPECT_EQ(lib.save_canvas_document(w.id, "{}").error(), "The workspace canvas document schema is unsupported.");
  EXPECT_EQ(read_file(canvas), kCanvas);
  // Neither the good save nor the refused one may leave a temporary file beside the document.
  for (auto& e : fs::directory_iterator(w.path / ".trelvo")) EXPECT_EQ(e.path(), canvas);
  Uuid none = Uuid::v7();
  EXPECT_EQ(lib.save_canvas_document(none, kCanvas).error(), "Workspace " + none.str() + " was not found in the library.");
}

TEST_F(CanvasStoreTest, HostileCanvasFiles) {
  // The byte 0xff cannot occur in UTF-8, so this has to fail on encoding before any JSON is
  // parsed.
  write_file(canvas, "\xff\xfe");
  EXPECT_EQ(lib.load_canvas_document(w.id).error(), "The workspace canvas document must be UTF-8 JSON.");
  fs::remove(canvas);
  write_file(tmp / "outside.json", kCanvas);
  fs::create_symlink(tmp / "outside.json", canvas);
  auto r = lib.load_canvas_document(w.id);
  // The link points at a perfectly valid document, so an error here shows that loading does not
  // follow links.
  EXPECT_NE(r.error().find("Could not open the workspace canvas document at " + canvas.string()), std::string::npos);
  // A save replaces the link itself, never the file it points at.
  ASSERT_TRUE(lib.save_canvas_document(w.id, R"({"version":1,"elements":[1]})").ok());
  EXPECT_EQ(read_file(tmp / "outside.json"), kCanvas);
  EXPECT_FALSE(fs::is_symlink(canvas));
  fs::remove(canvas);
  ::mkfifo(canvas.c_str(), 0600);  // opened non-blocking: refused, never waited on
  // A reader that opened the pipe in blocking mode would hang here, since nothing ever opens it
  // for writing.
  EXPECT_EQ(lib.load_canvas_document(w.id).error(), "The workspace canvas document is not a bounded regular file.");
  fs::remove(canvas);
  fs::create_directory(canvas);
  EXPECT_EQ(lib.load_canvas_document(w.id).error(), "The workspace canvas document is not a bounded regular file.");
}

TEST_F(CanvasStoreTest, MediaChunksCommitOnTheLastOne) {
  EXPECT_FALSE(lib.canvas_media_size(w.id, media).value());
  // The size is 9437189 bytes, so chunks of 4194304 start at 0, 4194304 and 8388608, and the last
  // one is a short 1048581 bytes, cut by substr.
  std::string data(9 * 1024 * 1024 + 5, '\0');
  // Seven is odd, so the low byte runs through all 256 values before it repeats, and a block of
  // zeros or a small shift would show up in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  const std::size_t chunk = 4 * 1024 * 1024;
  for (std::size_t off = 0; off < data.size(); off += chunk) {
    // Checked before each chunk, the final one included: until the declared total is reached the
    // blob's own name must not exist.
    EXPECT_FALSE(fs::exists(blob)) << off;
    auto r = lib.write_canvas_media_chunk(w.id, media, off, data.size(), std::string_view(data).substr(off, chunk));
    ASSERT_TRUE(r.ok()) << r.error();
  }
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(*lib.canvas_media_size(w.id, media).value(), data.size());
  EXPECT_EQ(read_file(blob), data);
  EXPECT_EQ(lib.read_canvas_media_chunk(w.id, media, 5, 3).value(), data.substr(5, 3));
  // A read that starts inside the blob is cut at its end, so asking for 100 bytes gives the last
  // 2. Starting exactly at the end gives an empty string, and one byte further is an error.
  EXPECT_EQ(lib.read_canvas_media_chunk(w.id, media, data.size() - 2, 100).value(), data.substr(data.size() - 2));
  EXPECT_EQ(lib.read_canvas_media_chunk(w.id, media, data.size(), 1).value(), "");
  EXPECT_EQ(lib.read_canvas_media_chunk(w.id, media, data.size() + 1, 1).error(), "The canvas media range is outside the stored file.");
  // Rewriting keeps the old blob readable until the new one commits.
  ASSERT_TRUE(lib.write_canvas_media_chunk(w.id, media, 0, 6, "abc").ok());
  EXPECT_EQ(read_file(blob), data);
  // This chunk ends at 3 + 3 = 6, the declared total, so it replaces the old blob.
  ASSERT_TRUE(lib.write_canvas_media_chunk(w.id, media, 3, 6, "def").ok());
  EXPECT_EQ(read_file(blob), "abcdef");
  ASSERT_TRUE(lib.delete_canvas_media(w.id, media).ok());
  EXPECT_FALSE(fs::exists(blob));
  // Deleting media that is already gone counts as success, so a caller may repeat a delete.
  EXPECT_TRUE(lib.delete_canvas_media(w.id, media).ok());
}

// The refused calls name a workspace that does not exist. Getting the argument messages instead of
// "was not found" proves that the arguments are checked before the workspace is looked up.
TEST_F(CanvasStoreTest, ChunkArgumentChecksComeFirst) {
  Uuid none = Uuid::v7();
  struct Case { std::uint64_t offset, total; std::string bytes, message; };
  // In the offset case UINT64_MAX - 1 plus 2 bytes wraps round to 0, which a plain comparison of
  // the sum with the total would accept. In the last case 8 + 4 = 12 passes the declared 10.
  for (const auto& c : std::vector<Case>{
           {0, 0, "x", "Canvas media chunks must be non-empty and no larger than 8 MiB."},
           {0, 10, "", "Canvas media chunks must be non-empty and no larger than 8 MiB."},
           {0, 1ull << 40, std::string(kMediaChunkLimit + 1, 'x'), "Canvas media chunks must be non-empty and no larger than 8 MiB."},
           {UINT64_MAX - 1, UINT64_MAX, "xy", "Canvas media offset is too large."},
           {8, 10, "abcd", "Canvas media chunk exceeds the declared file size."},
       }) {
    EXPECT_EQ(lib.write_canvas_media_chunk(none, media, c.offset, c.total, c.bytes).error(), c.message);
  }
  EXPECT_EQ(lib.read_canvas_media_chunk(none, media, 0, 0).error(), "Canvas media reads must be between 1 byte and 8 MiB.");
  EXPECT_EQ(lib.read_canvas_media_chunk(none, media, 0, kMediaChunkLimit + 1).error(),
            "Canvas media reads must be between 1 byte and 8 MiB.");
  // The limits themselves are allowed: one byte, then exactly 8 MiB in a single chunk, each
  // committing at once because it covers its whole total.
  EXPECT_TRUE(lib.write_canvas_media_chunk(w.id, media, 0, 1, std::string(1, 'x')).ok());
  EXPECT_TRUE(lib.write_canvas_media_chunk(w.id, media, 0, kMediaChunkLimit, std::string(kMediaChunkLimit, 'y')).ok());
}

// A chunk beyond what is written would leave a gap of zeros; refusing it means no blob is ever
// committed with ranges that were never written.
TEST_F(CanvasStoreTest, GapsAreRefusedSoOnlyWholeFilesCommit) {
  // The chunk ends at 6 + 4 = 10, the declared total, so without the gap check it would commit a
  // file whose first six bytes were never sent.
  EXPECT_EQ(lib.write_canvas_media_chunk(w.id, media, 6, 10, "last").error(), kMediaGapMessage);
  EXPECT_FALSE(fs::exists(blob));
  ASSERT_TRUE(lib.write_canvas_media_chunk(w.id, media, 0, 10, "ab").ok());
  // Two bytes are written by now, so bytes 2 to 5 would still be missing.
  EXPECT_EQ(lib.write_canvas_media_chunk(w.id, media, 6, 10, "last").error(), kMediaGapMessage);
  EXPECT_FALSE(fs::exists(blob));
  ASSERT_TRUE(lib.write_canvas_media_chunk(w.id, media, 2, 10, "cdef").ok());
  ASSERT_TRUE(lib.write_canvas_media_chunk(w.id, media, 6, 10, "ghij").ok());
  EXPECT_EQ(read_file(blob), "abcdefghij");
  // A partial file left by a longer interrupted upload is started over by the chunk at 0.
  ASSERT_TRUE(lib.write_canvas_media_chunk(w.id, media, 0, 12, "0123456789").ok());
  ASSERT_TRUE(lib.write_canvas_media_chunk(w.id, media, 0, 4, "wxyz").ok());
  // The abandoned upload had left ten bytes. Had the chunk at 0 not cut the partial file back,
  // "456789" would trail the new content.
  EXPECT_EQ(read_file(blob), "wxyz");
  // Re-sending a chunk already written is fine.
  ASSERT_TRUE(lib.write_canvas_media_chunk(w.id, media, 0, 4, "ab").ok());
  ASSERT_TRUE(lib.write_canvas_media_chunk(w.id, media, 0, 4, "ab").ok());
  ASSERT_TRUE(lib.write_canvas_media_chunk(w.id, media, 2, 4, "cd").ok());
  EXPECT_EQ(read_file(blob), "abcd");
}

TEST_F(CanvasStoreTest, HostileMediaFiles) {
  fs::create_directory(blob);
  EXPECT_EQ(lib.canvas_media_size(w.id, media).error(), "Canvas media must be a regular file.");
  fs::remove(blob);
  write_file(tmp / "secret", "secret bytes");
  fs::create_symlink(tmp / "secret", blob);
  EXPECT_EQ(lib.canvas_media_size(w.id, media).error(), "Canvas media must be a regular file.");
  // Size and read refuse the link with different messages; here a part of the message is enough.
  EXPECT_NE(lib.read_canvas_media_chunk(w.id, media, 0, 5).error().find("Could not open the canvas media"), std::string::npos);
  fs::remove(blob);
  ::mkfifo(blob.c_str(), 0600);
  EXPECT_EQ(lib.read_canvas_media_chunk(w.id, media, 0, 5).error(), "The canvas media range is outside the stored file.");
  fs::remove(blob);
  // A link planted as the partial file cannot redirect the write.
  fs::create_symlink(tmp / "secret", part);
  // Following the link would overwrite the file outside the workspace, so its content is checked
  // next.
  EXPECT_EQ(lib.write_canvas_media_chunk(w.id, media, 0, 3, "abc").error(), "The canvas media temporary file is invalid.");
  EXPECT_EQ(read_file(tmp / "secret"), "secret bytes");
  fs::remove(part);
  ::mkfifo(part.c_str(), 0600);
  EXPECT_EQ(lib.write_canvas_media_chunk(w.id, media, 0, 3, "abc").error(), "The canvas media temporary file is invalid.");
  // Deleting must clear the partial file too, even when it is a pipe and no blob exists.
  ASSERT_TRUE(lib.delete_canvas_media(w.id, media).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
  // fs::remove takes a directory only when it is empty, so b3 has to go before blobs. A plain file
  // then takes the directory's place.
  fs::remove(w.path / "blobs" / "b3");
  fs::remove(w.path / "blobs");
  write_file(w.path / "blobs", "");
  // The workspace no longer loads at all, so nothing is written anywhere.
  auto r = lib.write_canvas_media_chunk(w.id, media, 0, 3, "abc");
  EXPECT_EQ(r.ok() ? "written" : r.error(), "Workspace " + w.id.str() + " was not found in the library.");
  EXPECT_TRUE(fs::is_regular_file(w.path / "blobs"));
}

// The listing names complete blobs only: a partial upload, an upper-case twin, a directory or a link
// under a blob's name and unrelated files are not media the canvas could hold.
TEST_F(CanvasStoreTest, ListsCompleteMediaOnly) {
  EXPECT_TRUE(lib.list_canvas_media(w.id).value().empty());
  Uuid second = Uuid::parse("00000000-0000-4000-8000-000000000001").value();
  Uuid partial = Uuid::parse("ffffffff-0000-4000-8000-000000000002").value();
  ASSERT_TRUE(lib.write_canvas_media_chunk(w.id, media, 0, 3, "abc").ok());
  ASSERT_TRUE(lib.write_canvas_media_chunk(w.id, second, 0, 1, "x").ok());
  // Two of four declared bytes: this id has a partial file but no blob, so the listing must leave
  // it out.
  ASSERT_TRUE(lib.write_canvas_media_chunk(w.id, partial, 0, 4, "ab").ok());
  fs::path blobs = w.path / "blobs";
  std::string upper = "media-" + media.str() + ".blob";
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_file(blobs / upper, "twin");
  fs::create_directory(blobs / "media-aaaaaaaa-0000-4000-8000-000000000003.blob");
  write_file(tmp / "outside", "secret");
  fs::create_symlink(tmp / "outside", blobs / "media-bbbbbbbb-0000-4000-8000-000000000004.blob");
  write_file(blobs / "notes.txt", "");
  std::vector<Uuid> want = {second, media};
  // The listing is expected in the order of the ids' text, here 00000000... before 9b2e6a4c....
  std::sort(want.begin(), want.end(), [](const Uuid& a, const Uuid& b) { return a.str() < b.str(); });
  EXPECT_EQ(lib.list_canvas_media(w.id).value(), want);
  ASSERT_TRUE(lib.delete_canvas_media(w.id, second).ok());
  EXPECT_EQ(lib.list_canvas_media(w.id).value(), std::vector<Uuid>{media});
  EXPECT_FALSE(lib.list_canvas_media(Uuid::v7()).ok());
}

// A committing chunk is held between its flush and its rename until another chunk of the same blob
// truncated the partial file (or a bounded time passed): writers of one blob take turns, so the
// committed blob is always the whole file its last chunk finished.
TEST_F(CanvasStoreTest, ChunksOfOneBlobNeverInterleave) {
  std::atomic<bool> committer_at_flush{false};
  std::atomic<int> truncations{0};
  // Both start as errors, so a write that did not run cannot pass for a success.
  Status committed = Error("not run"), started = Error("not run");
  {
    // The hook runs on whichever thread makes the call, hence the atomics. It returns 0
    // throughout, which lets the operation go ahead: it counts and delays but injects no failure.
    FaultScope f([&](sys::Op op, std::string_view name) {
      if (name.find(".part") == std::string_view::npos) return 0;
      if (op == sys::Op::Truncate) ++truncations;
      // The exchange makes only the first flush wait; later flushes find the flag set and go
      // straight on.
      if (op == sys::Op::FileSync && !committer_at_flush.exchange(true)) {
        int seen = truncations;
        // When writers take turns the second cannot truncate while the first is held, so the wait
        // runs out its 300 ms. Without that bound the two threads would wait for each other
        // forever.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (truncations == seen && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return 0;
    });
    std::thread committer([&] { committed = lib.write_canvas_media_chunk(w.id, media, 0, 3, "abc"); });
    while (!committer_at_flush) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread starter([&] { started = lib.write_canvas_media_chunk(w.id, media, 0, 6, "xyz"); });
    // Both threads are joined inside the block, while the hook and the variables it captures still
    // exist and before the results are read.
    committer.join();
    starter.join();
  }
  ASSERT_TRUE(committed.ok()) << committed.error();
  ASSERT_TRUE(started.ok()) << started.error();
  // Had the second writer got in between, the rename would have published its "xyz" under the
  // first writer's commit.
  EXPECT_EQ(lib.read_canvas_media_chunk(w.id, media, 0, 10).value(), "abc");
  // The second upload goes on from its own partial file.
  ASSERT_TRUE(lib.write_canvas_media_chunk(w.id, media, 3, 6, "123").ok());
  EXPECT_EQ(lib.read_canvas_media_chunk(w.id, media, 0, 10).value(), "xyz123");
}

}  // namespace
}  // namespace trelvo::workspace
