// The store's one door to the file system. Every write, flush, rename and directory creation goes
// through here, so tests can make any of them fail on purpose (set_fault_hook). Functions answer
// 0 or the errno of the failure.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvo::workspace::sys {

// An owned descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { int f = fd_; fd_ = -1; return f; }
  void reset();

 private:
  int fd_ = -1;
};

enum class Op { Write, FileSync, DirSync, Rename, Mkdir, Truncate, Unlink, Create };

// Decides whether an operation fails: answers an errno to fail with, or 0 to let it run. `name`
// is the entry name involved (the file written or flushed, the rename's target, the directory).
// It runs before the operation, so a test can also pause or stop the writer exactly there.
using FaultHook = std::function<int(Op op, std::string_view name)>;
void set_fault_hook(FaultHook hook);
void clear_fault_hook();

// Told after an operation succeeded: FileSync and Create with the file's descriptor, DirSync with
// the directory's, Mkdir with the parent's; `name` as the fault hook sees it. Lets a test keep its
// own account of what has reached the device.
using SyncObserver = std::function<void(Op op, int fd, std::string_view name)>;
void set_sync_observer(SyncObserver observer);
void clear_sync_observer();

// Opens. Each answers a descriptor or -errno.
int open_dir(int dirfd, const char* name);          // O_DIRECTORY|O_NOFOLLOW|O_CLOEXEC
int open_read(int dirfd, const char* name);         // O_RDONLY|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC
int create_exclusive(int dirfd, const char* name, mode_t mode);  // O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW
// O_RDWR|O_CREAT|O_NOFOLLOW|O_NONBLOCK: an existing file is kept as it is.
int open_or_create_rw(int dirfd, const char* name, mode_t mode);

// Writes and flushes; `name` labels the file for the fault hook.
int write_all(int fd, const void* data, std::size_t size, std::string_view name);
int pwrite_all(int fd, const void* data, std::size_t size, std::uint64_t offset, std::string_view name);
int truncate_fd(int fd, std::uint64_t length, std::string_view name);
int full_sync(int fd, std::string_view name);       // the file's data to the device, EINTR retried
// Starts writing a range back to the device without waiting, so a later full_sync has less left.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);
int sync_dir(int fd, std::string_view name);        // a directory to the device; `name`: the entry that changed

// Renames relative to descriptors (AT_FDCWD for paths).
int rename_noreplace(int from_dir, const char* from, int to_dir, const char* to);
int rename_replace(int from_dir, const char* from, int to_dir, const char* to);
int make_dir(int dirfd, const char* name, mode_t mode);
int unlink_at(int dirfd, const char* name, int flags);

// Reads at most `limit` bytes from the current position; answers 0 or errno.
int read_bounded(int fd, std::size_t limit, std::string& out);

// Removes a tree without following links inside it; answers 0 or the first errno. Entries that
// vanish meanwhile count as removed. `removed` counts the entries that this call took away.
int remove_tree(const std::string& path, std::size_t* removed = nullptr);

// Entry names of a directory (without "." and ".."); answers 0 or errno.
int list_names(const std::string& path, std::vector<std::string>& names);

}  // namespace trelvo::workspace::sys
