// Kills a process that is writing into a workspace (SIGKILL) and checks that what it leaves behind
// is always whole: the library scans cleanly, every object and the canvas read back in an old or a
// new form, no object is lost and no half-written media is ever visible. Most kills are aimed: the
// writer stops just before a rename or just before the directory flush after it, and is killed
// there; the rest land at random moments. TRELVO_CRASH_POINTS sets the number of kills (`make
// crash` runs 1,000).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

struct KillPoint {
  const char* kind;  // "rename", "flush" or "random"
  long n;            // the writer's n-th rename; for random kills, the operations to let finish
};

class CrashTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  WorkspaceLibrary lib{tmp / "Trelvo"};
  Workspace w = lib.create_named("Crash").value();
  const std::vector<Uuid> media = {*Uuid::parse("00000000-0000-4000-8000-000000000001"),
                                   *Uuid::parse("00000000-0000-4000-8000-000000000002")};
  std::size_t most_objects = 0;
  int canvases = 0, blobs = 0, documents = 0, aimed_hits = 0;

  // Runs the writer until the kill point and kills it there; answers whether the kill was aimed
  // and landed in its window.
  bool kill_writer(const KillPoint& k, std::uint64_t seed, std::mt19937& rng) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    bool random = std::string(k.kind) == "random";
    pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      std::string s = std::to_string(seed), fd = std::to_string(pipe_fds[1]), n = std::to_string(k.n);
      if (random)
        ::execl(TRELVO_CRASH_DRIVER, TRELVO_CRASH_DRIVER, lib.root().c_str(), w.id.str().c_str(), s.c_str(), fd.c_str(), nullptr);
      else
        ::execl(TRELVO_CRASH_DRIVER, TRELVO_CRASH_DRIVER, lib.root().c_str(), w.id.str().c_str(), s.c_str(), fd.c_str(),
                k.kind, n.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    bool paused = false;
    long done = 0;
    while (random ? done < k.n : !paused) {
      pollfd p{pipe_fds[0], POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) break;
      char buf[64];
      ssize_t got = ::read(pipe_fds[0], buf, sizeof buf);
      if (got <= 0) break;
      for (ssize_t i = 0; i < got; ++i) {
        if (buf[i] == 'P') paused = true;
        else ++done;
      }
    }
    if (random) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    ::kill(child, SIGKILL);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the driver stopped on its own with " << status;
    if (random) EXPECT_GE(done, k.n) << "the writer made no progress";
    else EXPECT_TRUE(paused) << "the writer never reached " << k.kind << " " << k.n;
    return paused;
  }

  void check_whole(const std::string& round) {
    auto scan = lib.list();
    ASSERT_TRUE(scan.ok()) << scan.error();
    for (const auto& issue : scan->issues) ADD_FAILURE() << round << ": " << issue.message;
    ASSERT_EQ(scan->workspaces.size(), 1u);
    auto detail = lib.open_workspace(w.id);
    ASSERT_TRUE(detail.ok()) << detail.error();
    for (const auto& issue : detail->issues) ADD_FAILURE() << round << ": " << issue.message;
    for (const auto& o : detail->objects)
      if (!o.document_json.empty()) {
        expect_stamped(o.document_json, round + ", object " + o.id.str());
        ++documents;
      }
    EXPECT_GE(detail->objects.size(), most_objects) << round << ": an object was lost";
    most_objects = std::max(most_objects, detail->objects.size());
    auto canvas = lib.load_canvas_document(w.id);
    ASSERT_TRUE(canvas.ok()) << canvas.error();
    if (*canvas) {
      expect_stamped(**canvas, round + ", canvas");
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
            ADD_FAILURE() << round << ": media " << id.str() << " holds bytes never written at " << off + i;
            break;
          }
      }
    }
  }
};

std::vector<KillPoint> kill_points(long count) {
  // Windows early in a run (the first renames) and later ones, in both places; a fifth at random.
  std::vector<KillPoint> out;
  for (long i = 0; static_cast<long>(out.size()) < count; ++i) {
    long n = 1 + i / 5 % 12;
    switch (i % 5) {
      case 0: case 2: out.push_back({"rename", n}); break;
      case 1: case 3: out.push_back({"flush", n}); break;
      default: out.push_back({"random", 1 + i % 6}); break;
    }
  }
  return out;
}

TEST_F(CrashTest, KilledWritersLeaveOnlyWholeFiles) {
  long count = 40;
  if (const char* env = std::getenv("TRELVO_CRASH_POINTS")) count = std::max(1L, std::atol(env));
  std::mt19937 rng(20261215);
  auto points = kill_points(count);
  for (std::size_t round = 0; round < points.size(); ++round) {
    const KillPoint& k = points[round];
    if (kill_writer(k, round, rng)) ++aimed_hits;
    check_whole("kill " + std::to_string(round) + " (" + k.kind + " " + std::to_string(k.n) + ")");
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(most_objects, 0u) << "the driver never got to write";
  EXPECT_GT(documents, 0);
  EXPECT_GT(canvases, 0);
  EXPECT_GT(blobs, 0);
  std::printf("%zu kills, %d aimed inside a window; objects %zu, documents seen %d, canvases seen %d, blobs seen %d\n",
              points.size(), aimed_hits, most_objects, documents, canvases, blobs);
}

}  // namespace
}  // namespace trelvo::workspace
