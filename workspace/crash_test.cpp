// Kills a process that is writing into a workspace at random moments (SIGKILL) and checks that
// what it leaves behind is always whole: the library scans cleanly, every object and the canvas
// read back in an old or a new form, and no half-written media is ever visible.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "workspace/library.hpp"
#include "workspace/test_support.hpp"

namespace trelvo::workspace {
namespace {

void expect_stamped(const std::string& json, const std::string& what) {
  auto v = nlohmann::json::parse(json);
  ASSERT_TRUE(v.contains("stamp")) << what;
  EXPECT_EQ(v["pad"].get<std::string>().size(), v["stamp"].get<std::uint64_t>() % 50000) << what << " is torn";
}

TEST(CrashTest, KilledWritersLeaveOnlyWholeFiles) {
  testing::TempDir tmp;
  WorkspaceLibrary lib(tmp / "Trelvo");
  Workspace w = lib.create_named("Crash").value();
  std::mt19937 rng(20261215);
  const std::vector<Uuid> media = {*Uuid::parse("00000000-0000-4000-8000-000000000001"),
                                   *Uuid::parse("00000000-0000-4000-8000-000000000002")};
  std::size_t most_objects = 0;
  int canvases = 0, blobs = 0, documents = 0;
  for (int round = 0; round < 24; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      std::string seed = std::to_string(round), fd = std::to_string(pipe_fds[1]);
      ::execl(TRELVO_CRASH_DRIVER, TRELVO_CRASH_DRIVER, lib.root().c_str(), w.id.str().c_str(), seed.c_str(), fd.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // Let the writer finish a few operations, then kill it somewhere inside a later one.
    int wanted = 1 + static_cast<int>(rng() % 6), done = 0;
    while (done < wanted) {
      pollfd p{pipe_fds[0], POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) break;
      char buf[16];
      ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
      if (n <= 0) break;
      done += static_cast<int>(n);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    ::kill(child, SIGKILL);
    ::close(pipe_fds[0]);
    ASSERT_GE(done, wanted) << "the writer made no progress";
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the driver stopped on its own with " << status;

    auto scan = lib.list();
    ASSERT_TRUE(scan.ok()) << scan.error();
    EXPECT_TRUE(scan->issues.empty()) << scan->issues[0].message;
    ASSERT_EQ(scan->workspaces.size(), 1u);
    auto detail = lib.open_workspace(w.id);
    ASSERT_TRUE(detail.ok()) << detail.error();
    for (const auto& issue : detail->issues) ADD_FAILURE() << "round " << round << ": " << issue.message;
    for (const auto& o : detail->objects)
      if (!o.document_json.empty()) {
        expect_stamped(o.document_json, "object " + o.id.str());
        ++documents;
      }
    EXPECT_GE(detail->objects.size(), most_objects) << "an object was lost";
    most_objects = std::max(most_objects, detail->objects.size());
    auto canvas = lib.load_canvas_document(w.id);
    ASSERT_TRUE(canvas.ok()) << canvas.error();
    if (*canvas) {
      expect_stamped(**canvas, "canvas");
      ++canvases;
    }
    for (const Uuid& id : media) {
      auto size = lib.canvas_media_size(w.id, id);
      ASSERT_TRUE(size.ok()) << size.error();
      if (!*size) continue;
      ++blobs;
      std::uint64_t total = **size;
      for (std::uint64_t off = 0; off < total; off += 8 << 20) {
        auto bytes = lib.read_canvas_media_chunk(w.id, id, off, 8 << 20).value();
        for (std::uint64_t i = 0; i < bytes.size(); ++i)
          if (bytes[i] != static_cast<char>((off + i) * 31 + total)) {
            ADD_FAILURE() << "media " << id.str() << " holds bytes never written at " << off + i;
            break;
          }
      }
    }
  }
  EXPECT_GT(most_objects, 0u) << "the driver never got to write";
  EXPECT_GT(documents, 0);
  EXPECT_GT(canvases, 0);
  EXPECT_GT(blobs, 0);
  std::printf("objects %zu, documents seen %d, canvases seen %d, blobs seen %d\n", most_objects, documents, canvases, blobs);
}

}  // namespace
}  // namespace trelvo::workspace
