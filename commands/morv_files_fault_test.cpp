// The chat-file writer with each of its folder creations, writes, flushes and renames made to fail
// on purpose through the store's file-system door: what the caller is told, and that the final
// name holds the previous file or the whole new one, never a part of it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "commands/morv_files.hpp"
#include "workspace/sys.hpp"

namespace trelvo {
namespace {

namespace fs = std::filesystem;
namespace sys = workspace::sys;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

class FaultScope {
 public:
  explicit FaultScope(sys::FaultHook hook) { sys::set_fault_hook(std::move(hook)); }
  ~FaultScope() { sys::clear_fault_hook(); }
};

TEST(MorvFileFaults, EachFailedStepLeavesThePreviousFileOrTheWholeNewOne) {
  const std::string name = archive_file_name("d", "k", "a.txt");
  const std::string part = "." + name + ".part";
  const std::string eio = std::strerror(EIO);
  enum Chunk { First, Last };
  struct Case {
    const char* what;
    sys::Op op;
    std::string label;  // the failing entry's name ends so
    Chunk during;
    std::string sentence;
    std::optional<std::string> final_file, part_file;  // what is left; nullopt: nothing
  } cases[] = {
      {"the chat folder's creation", sys::Op::Mkdir, "/peer", First,
       "The local chat folder could not be created: " + eio, std::nullopt, std::nullopt},
      {"the part file's creation", sys::Op::Create, part, First,
       "The local chat file could not be opened: " + eio, "old", std::nullopt},
      {"the first chunk's truncation", sys::Op::Truncate, part, First,
       "The local chat file could not be opened: " + eio, "old", ""},
      {"the first chunk's write", sys::Op::Write, part, First,
       "The local chat file could not be written: " + eio, "old", ""},
      {"the last chunk's write", sys::Op::Write, part, Last,
       "The local chat file could not be written: " + eio, "old", "01234"},
      {"the part file's flush", sys::Op::FileSync, part, Last,
       "The local chat file could not be flushed: " + eio, "old", "0123456789"},
      {"the rename", sys::Op::Rename, "/" + name, Last,
       "The local chat file could not be finalized: " + eio, "old", "0123456789"},
      {"the folder's flush after the rename", sys::Op::DirSync, name, Last,
       "The local chat file could not be flushed: " + eio, "0123456789", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char tmpl[] = "/tmp/morv-faults-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    const fs::path tmp = tmpl, root = tmp / "Morv", folder = root / "owner" / "peer";
    // A previous file under the final name, except where the folder is yet to be made.
    if (c.op != sys::Op::Mkdir) {
      ASSERT_TRUE(write_managed_chunk(kChatChunk, root, folder, name, 0, 3, bytes_of("old")).ok());
    }

    auto chunk = [&](Chunk which) {
      return which == First ? write_managed_chunk(kChatChunk, root, folder, name, 0, 10, bytes_of("01234"))
                            : write_managed_chunk(kChatChunk, root, folder, name, 5, 10, bytes_of("56789"));
    };
    Status failed = ok_status();
    {
      std::optional<FaultScope> fault;
      for (Chunk which : {First, Last}) {
        if (which == c.during)
          fault.emplace([&](sys::Op op, std::string_view label) {
            return op == c.op && label.ends_with(c.label) ? EIO : 0;
          });
        failed = chunk(which);
        if (!failed.ok() || which == c.during) break;
      }
    }
    EXPECT_EQ(failed.ok() ? "succeeded" : failed.error(), c.sentence);

    std::set<std::string> left;
    if (c.final_file) {
      left.insert(name);
      EXPECT_EQ(read_file(folder / name), *c.final_file);
    }
    if (c.part_file) {
      left.insert(part);
      EXPECT_EQ(read_file(folder / part), *c.part_file);
    }
    EXPECT_EQ(listing(folder), left) << "a stray file, or a part file under the final name";

    if (c.op != sys::Op::Mkdir) {
      // The next preparation removes the part file and asks again for a file that did not arrive.
      auto targets = prepare_archive(root, folder, {{"d", "k", "a.txt", 10, true}});
      ASSERT_TRUE(targets.ok()) << targets.error();
      ASSERT_EQ(targets->size(), 1u);
      EXPECT_EQ((*targets)[0].needs_write, *c.final_file != "0123456789");
      EXPECT_EQ(listing(folder), std::set<std::string>{name});
    }
    // Sending the file again commits it.
    ASSERT_TRUE(chunk(First).ok());
    ASSERT_TRUE(chunk(Last).ok());
    EXPECT_EQ(read_file(folder / name), "0123456789");
    EXPECT_EQ(listing(folder), std::set<std::string>{name});
    fs::remove_all(tmp);
  }
}

}  // namespace
}  // namespace trelvo
