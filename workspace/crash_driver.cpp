// Child process of the crash test: writes objects, canvas saves and media chunks into one
// workspace until it is killed. Every payload carries its own check (a pad whose length follows
// from a stamp, media bytes that follow from the blob's total), so the parent can tell a whole
// file from a torn one. Given a pause point ("rename N" or "flush N"), it stops for good just
// before its N-th rename, or just before the directory flush that follows that rename, and says
// so with a "P" on the progress descriptor, so the parent's kill lands inside that window.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "workspace/library.hpp"
#include "workspace/sys.hpp"

using namespace trelvo;
using namespace trelvo::workspace;

namespace {

std::string stamped_document(std::uint64_t stamp) {
  std::string pad(stamp % 50000, 'p');
  return R"({"version":1,"elements":[],"stamp":)" + std::to_string(stamp) + R"(,"pad":")" + pad + "\"}";
}

[[noreturn]] void hold(int progress) {
  (void)!::write(progress, "P", 1);
  for (;;) ::pause();
}

void install_pause_point(const char* kind, long n, int progress) {
  bool before_flush = std::strcmp(kind, "flush") == 0;
  auto renames = std::make_shared<std::atomic<long>>(0);
  auto armed = std::make_shared<std::atomic<bool>>(false);
  sys::set_fault_hook([=](sys::Op op, std::string_view) {
    if (op == sys::Op::Rename && ++*renames == n) {
      if (!before_flush) hold(progress);
      *armed = true;
    } else if (op == sys::Op::DirSync && armed->exchange(false)) {
      hold(progress);
    }
    return 0;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) return 2;
  // One byte to this descriptor after each finished operation, so the parent can kill us mid-way
  // through the next one whatever the speed of the machine.
  int progress = std::atoi(argv[4]);
  if (argc == 7) install_pause_point(argv[5], std::atol(argv[6]), progress);
  WorkspaceLibrary lib(argv[1]);
  auto workspace = Uuid::parse(argv[2]);
  if (!workspace) return 2;
  std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));
  std::vector<Uuid> objects;
  if (auto d = lib.open_workspace(*workspace); d.ok())
    for (auto& o : d->objects) objects.push_back(o.id);
  const std::vector<Uuid> media = {*Uuid::parse("00000000-0000-4000-8000-000000000001"),
                                   *Uuid::parse("00000000-0000-4000-8000-000000000002")};
  for (std::uint64_t stamp = rng() % 1000000;; ++stamp) {
    switch (rng() % 5) {
      case 0:
        if (auto o = lib.create_object(*workspace, "object " + std::to_string(stamp)); o.ok()) objects.push_back(o->id);
        break;
      case 1:
        if (!objects.empty()) (void)lib.rename_object(*workspace, objects[rng() % objects.size()], "title " + std::to_string(stamp));
        break;
      case 2:
        if (!objects.empty())
          (void)lib.update_object_document(*workspace, objects[rng() % objects.size()], stamped_document(stamp));
        break;
      case 3:
        (void)lib.save_canvas_document(*workspace, stamped_document(stamp));
        break;
      case 4: {
        const Uuid& id = media[rng() % media.size()];
        std::uint64_t total = 1 + rng() % (3 << 20);
        std::string chunk;
        for (std::uint64_t off = 0; off < total;) {
          std::uint64_t len = std::min<std::uint64_t>(1 << 20, total - off);
          chunk.resize(len);
          for (std::uint64_t i = 0; i < len; ++i) chunk[i] = static_cast<char>((off + i) * 31 + total);
          if (!lib.write_canvas_media_chunk(*workspace, id, off, total, chunk).ok()) break;
          off += len;
        }
        break;
      }
    }
    if (::write(progress, ".", 1) != 1) return 3;
  }
}
