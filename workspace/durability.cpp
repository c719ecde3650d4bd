/*
 * Gives the steps by which a directory is built aside and then put in place. Work starts under a
 * fresh temporary name, a rename that refuses to replace moves it to its final one, and a flush of
 * the parent makes that rename last. The guard must be committed only after the rename, or a
 * failure leaves the tree behind.
 */
#include "workspace/durability.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "util/uuid.hpp"
#include "workspace/error.hpp"
#include "workspace/sys.hpp"

namespace trelvo::workspace {

Status sync_directory(const std::filesystem::path& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return WorkspaceError::io("synchronize the workspace directory", directory, errno);
  sys::Fd owned(fd);
  if (int e = sys::sync_dir(fd, directory.native()))
    return WorkspaceError::io("synchronize the workspace directory", directory, e);
  return ok_status();
}

int rename_without_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return sys::rename_noreplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

Status commit_workspace(const std::filesystem::path& temporary, const std::filesystem::path& destination) {
  // The rename itself detects a taken destination, so nothing can slip in between a check and the
  // move.
  int e = rename_without_replace(temporary, destination);
  if (e == 0) return ok_status();
  if (e == EEXIST) return WorkspaceError::at(ErrorKind::WorkspaceExists, {}, destination);
  return WorkspaceError::io("commit the workspace directory without replacing existing data", destination, e);
}

Result<std::uint64_t> current_unix_millis() {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0)
    return WorkspaceError::of(ErrorKind::ClockBeforeEpoch, {});
  // 128 bits keep the multiplication from overflowing before the range check. Nanoseconds round
  // down: 1 s and 2,999,999 ns give 1002.
  auto secs = static_cast<unsigned __int128>(ts.tv_sec);
  unsigned __int128 ms = secs * 1000 + static_cast<unsigned __int128>(ts.tv_nsec / 1000000);
  if (ms > UINT64_MAX) return WorkspaceError::of(ErrorKind::ClockBeforeEpoch, {});
  return static_cast<std::uint64_t>(ms);
}

std::filesystem::path temporary_workspace_path(const std::filesystem::path& parent) {
  return parent / (".trelvo-creating-" + Uuid::v7().str());
}

PendingDirectory::~PendingDirectory() {
  // A destructor cannot report, so a failed removal goes unnoticed here.
  if (!committed_) (void)sys::remove_tree(path_.native());
}

}  // namespace trelvo::workspace
