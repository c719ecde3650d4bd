/*
 * Wraps the Linux file calls the store is built on, with two process-wide hooks for tests.
 * Functions that open something return a descriptor or a negated errno; the others that report a
 * result return 0 or a positive errno. Calls that change the disk first ask the fault hook, which
 * can make them fail before anything is touched, while start_writeback passes it by. Successful
 * creations, mkdirs and flushes are then shown to the observer.
 */
#include "workspace/sys.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace trelvo::workspace::sys {
namespace {

std::mutex g_hook_mu;
FaultHook g_hook;
bool g_hook_set = false;  // read without the lock on the fast path; tests set it before running
// Held while the observer runs, so its calls never overlap. An observer must not set or clear
// itself or cause another observed call, as this mutex is not recursive.
std::mutex g_observer_mu;
SyncObserver g_observer;
bool g_observer_set = false;

// Returns the errno the caller should fail with, or 0 to go ahead.
int fault(Op op, std::string_view name) {
  if (!__atomic_load_n(&g_hook_set, __ATOMIC_ACQUIRE)) return 0;
  // Copied out so that a hook may block (a paused writer) without holding up other threads.
  FaultHook hook;
  {
    std::lock_guard lock(g_hook_mu);
    hook = g_hook;
  }
  // The hook may have been cleared between the flag test and the copy; an empty one lets the call
  // through.
  return hook ? hook(op, name) : 0;
}

void observe(Op op, int fd, std::string_view name) {
  if (!__atomic_load_n(&g_observer_set, __ATOMIC_ACQUIRE)) return;
  std::lock_guard lock(g_observer_mu);
  if (g_observer) g_observer(op, fd, name);
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test, assigning an object to itself would close its descriptor and leave it with
  // -1.
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

// Setting -1 makes a second reset harmless. Descriptor 0 is valid and is closed too.
void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void set_fault_hook(FaultHook hook) {
  std::lock_guard lock(g_hook_mu);
  g_hook = std::move(hook);
  // Raised only after the hook is stored; the release store pairs with the acquire load in fault.
  __atomic_store_n(&g_hook_set, true, __ATOMIC_RELEASE);
}

// A hook that fault has already copied out may still be running when this returns.
void clear_fault_hook() {
  std::lock_guard lock(g_hook_mu);
  g_hook = nullptr;
  __atomic_store_n(&g_hook_set, false, __ATOMIC_RELEASE);
}

void set_sync_observer(SyncObserver observer) {
  std::lock_guard lock(g_observer_mu);
  g_observer = std::move(observer);
  __atomic_store_n(&g_observer_set, true, __ATOMIC_RELEASE);
}

// Waits for an observer call in progress, and none starts after it returns, so what the observer
// captured may then be destroyed.
void clear_sync_observer() {
  std::lock_guard lock(g_observer_mu);
  g_observer = nullptr;
  __atomic_store_n(&g_observer_set, false, __ATOMIC_RELEASE);
}

// O_NOFOLLOW guards only the last component of `name`, which is why callers descend one name at a
// time.
int open_dir(int dirfd, const char* name) {
  int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

int open_read(int dirfd, const char* name) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name turns out to be a pipe.
  int fd = ::openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

int create_exclusive(int dirfd, const char* name, mode_t mode) {
  if (int e = fault(Op::Create, name)) return -e;
  // O_EXCL makes an existing name fail with EEXIST, so a caller never writes into someone else's
  // file.
  int fd = ::openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  observe(Op::Create, fd, name);
  return fd;
}

int open_or_create_rw(int dirfd, const char* name, mode_t mode) {
  if (int e = fault(Op::Create, name)) return -e;
  int fd = ::openat(dirfd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  // Reported for a file that already existed as well, so an observer has to look at the file
  // itself to tell whether it is new.
  observe(Op::Create, fd, name);
  return fd;
}

// Continues after short writes: if 60000 of 100000 bytes are taken, the next round writes the
// other 40000. The hook is asked once per call, not per round, and a failure can leave part of the
// data written.
int write_all(int fd, const void* data, std::size_t size, std::string_view name) {
  if (int e = fault(Op::Write, name)) return e;
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Writes at the given offset and leaves the descriptor's own position alone.
int pwrite_all(int fd, const void* data, std::size_t size, std::uint64_t offset, std::string_view name) {
  if (int e = fault(Op::Write, name)) return e;
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress: never loop on it
    p += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int truncate_fd(int fd, std::uint64_t length, std::string_view name) {
  if (int e = fault(Op::Truncate, name)) return e;
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int full_sync(int fd, std::string_view name) {
  if (int e = fault(Op::FileSync, name)) return e;
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  // Comes after fsync succeeded, so what an observer records really was flushed.
  observe(Op::FileSync, fd, name);
  return 0;
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  // Advisory only: a failure here is met again, and reported, by the full_sync that follows.
  (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

// `name` is the entry whose change is being made durable, not the directory's own name.
int sync_dir(int fd, std::string_view name) {
  if (int e = fault(Op::DirSync, name)) return e;
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  observe(Op::DirSync, fd, name);
  return 0;
}

// The hook is given the target name. Renames are not shown to the observer, since they become
// durable only with the directory flush, which is.
int rename_noreplace(int from_dir, const char* from, int to_dir, const char* to) {
  if (int e = fault(Op::Rename, to)) return e;
  // Never a plain rename in its place: a file system without RENAME_NOREPLACE fails the call.
  if (::syscall(SYS_renameat2, from_dir, from, to_dir, to, RENAME_NOREPLACE) != 0) return errno;
  return 0;
}

int rename_replace(int from_dir, const char* from, int to_dir, const char* to) {
  if (int e = fault(Op::Rename, to)) return e;
  if (::renameat(from_dir, from, to_dir, to) != 0) return errno;
  return 0;
}

int make_dir(int dirfd, const char* name, mode_t mode) {
  if (int e = fault(Op::Mkdir, name)) return e;
  if (::mkdirat(dirfd, name, mode) != 0) return errno;
  // mkdirat yields no descriptor, so the observer gets the parent's and has to look the name up
  // there.
  observe(Op::Mkdir, dirfd, name);
  return 0;
}

int unlink_at(int dirfd, const char* name, int flags) {
  if (int e = fault(Op::Unlink, name)) return e;
  if (::unlinkat(dirfd, name, flags) != 0) return errno;
  return 0;
}

// Stops at `limit` without saying whether more follows; a caller who must detect a longer file
// asks for one byte above its own maximum.
int read_bounded(int fd, std::size_t limit, std::string& out) {
  out.clear();
  std::size_t chunk = 65536;
  while (out.size() < limit) {
    // With a limit of 100000 the rounds ask for at most 65536 and then 34464 bytes.
    std::size_t want = std::min(chunk, limit - out.size());
    std::size_t at = out.size();
    out.resize(at + want);
    ssize_t n = ::read(fd, out.data() + at, want);
    if (n < 0) {
      out.resize(at);
      if (errno == EINTR) continue;
      return errno;
    }
    // Shrinks the buffer to what was really read, so no zero padding stays after a short read.
    out.resize(at + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return 0;
}

namespace {

// Removes everything below the open directory `dirfd` (which it closes); each unlink passes the
// fault hook, so a test can make the n-th one fail.
int remove_below(int dirfd, std::size_t& removed) {
  DIR* d = ::fdopendir(dirfd);
  if (!d) {
    int e = errno;
    ::close(dirfd);
    return e;
  }
  int first = 0;
  // The bool marks entries that may be directories, including those of unknown type. The list is
  // complete before the first unlink.
  std::vector<std::pair<std::string, bool>> entries;
  errno = 0;
  while (dirent* ent = ::readdir(d)) {
    std::string n = ent->d_name;
    if (n == "." || n == "..") continue;
    entries.emplace_back(n, ent->d_type == DT_DIR || ent->d_type == DT_UNKNOWN);
  }
  auto unlink_one = [&](const std::string& name, int flags) {
    int e = fault(Op::Unlink, name);
    if (!e && ::unlinkat(::dirfd(d), name.c_str(), flags) != 0) e = errno;
    if (e == ENOENT) e = 0;  // gone meanwhile: another remover got there first
    else if (!e) ++removed;
    if (e && !first) first = e;
    return e;
  };
  for (auto& [name, maybe_dir] : entries) {
    if (first) break;  // stop at the first failure: what is left stays as it was
    if (maybe_dir) {
      // A link to a directory is not entered: the open fails and the link itself is unlinked
      // below, as is a plain file of unknown type.
      int sub = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        if (int e = remove_below(sub, removed); e && !first) first = e;
        // The directory can go only after its content went without error.
        if (!first) unlink_one(name, AT_REMOVEDIR);
        continue;
      }
      if (errno == ENOENT) continue;
    }
    unlink_one(name, 0);
  }
  ::closedir(d);
  return first;
}

}  // namespace

// A missing path counts as success, and `removed` is filled in on failure too. A directory with
// two files counts 3.
int remove_tree(const std::string& path, std::size_t* removed) {
  std::size_t count = 0;
  auto done = [&](int e) {
    if (removed) *removed = count;
    return e;
  };
  std::string base = std::filesystem::path(path).filename().native();
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return done(0);
    // Both codes mean the path is no real directory but a file or a link, which is then unlinked
    // itself.
    if (errno != ENOTDIR && errno != ELOOP) return done(errno);
    if (int e = fault(Op::Unlink, base)) return done(e);
    if (::unlink(path.c_str()) != 0) return done(errno == ENOENT ? 0 : errno);
    ++count;
    return done(0);
  }
  if (int e = remove_below(fd, count)) return done(e);
  if (int e = fault(Op::Unlink, base)) return done(e);
  if (::rmdir(path.c_str()) != 0) return done(errno == ENOENT ? 0 : errno);
  ++count;
  return done(0);
}

// Appends to `names` without clearing it; after an error it may hold part of the listing.
int list_names(const std::string& path, std::vector<std::string>& names) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return errno;
  errno = 0;
  while (dirent* ent = ::readdir(d)) {
    std::string n = ent->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
    // Cleared again because building the string may have set errno, which would look like a
    // readdir failure at the end.
    errno = 0;
  }
  int e = errno;
  ::closedir(d);
  return e;
}

}  // namespace trelvo::workspace::sys
