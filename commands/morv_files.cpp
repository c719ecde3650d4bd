/*
 * Keeps chat files under the documents folder and playback media under the cache folder. Names are
 * first reduced to bounded file names; a prepare command then says which files must be written and
 * clears what is obsolete, and the chunk commands fill a part file that the last chunk renames
 * into place. Both kinds share write_managed_chunk and differ in folder, name check and sentences.
 * Progress between calls lives only on disk, so a file's chunks must begin at offset 0 and end
 * with the one that reaches the total. Each command checks the session first and hands its disk
 * work to run_blocking.
 */
#include "commands/morv_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <thread>

#include "commands/raw_body.hpp"
#include "commands/session.hpp"
#include "util/app_paths.hpp"
#include "util/task_pool.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"
#include "workspace/sys.hpp"

// POSIX leaves this declaration to the program; posix_spawnp below needs it to pass the
// environment on.
extern char** environ;

namespace trelvo {

// One sentence for each way write_managed_chunk can stop, so both kinds of file share its code.
// `outside` and `mismatch` are shown as they stand; the others hold a "{}" for the system's
// reason. The tables below are filled by position, so a new field needs its sentence at the same
// place in both.
struct ChunkMessages {
  const char* outside;
  const char* create;
  const char* open;
  const char* position;
  const char* write;
  const char* flush;
  const char* verify;
  const char* mismatch;
  const char* replace;
  const char* finalize;
};

const ChunkMessages kChatChunk{
    "The local chat file chunk is outside the expected size.",
    "The local chat folder could not be created: {}",
    "The local chat file could not be opened: {}",
    "The local chat file could not be positioned: {}",
    "The local chat file could not be written: {}",
    "The local chat file could not be flushed: {}",
    "The local chat file could not be verified: {}",
    "The completed local chat file has an unexpected size.",
    "The previous local chat file could not be replaced: {}",
    "The local chat file could not be finalized: {}",
};

const ChunkMessages kPlaybackChunk{
    "The video cache chunk is outside the expected file size.",
    "The video cache could not be created: {}",
    "The video cache could not be opened: {}",
    "The video cache could not be positioned: {}",
    "The video cache could not be written: {}",
    "The video cache could not be flushed: {}",
    "The video cache could not be verified: {}",
    "The completed video cache has an unexpected size.",
    "The previous video cache could not be replaced: {}",
    "The video cache could not be finalized: {}",
};

namespace {

// Every mkdir, write, flush and rename goes through the store's file-system door, so tests can fail
// each of them on purpose.
namespace sys = workspace::sys;

// Both writers read their headers with the chat file's sentences; only the body differs.
constexpr RawBodyMessages kChatRaw{"The local chat file metadata is incomplete.",
                                   "The local chat file metadata is invalid.", "The local chat file data is invalid."};
constexpr RawBodyMessages kPlaybackRaw{"The local chat file metadata is incomplete.",
                                       "The local chat file metadata is invalid.", "The local media data is invalid."};

constexpr const char* kChatFolderCreate = "The local chat folder could not be created: {}";
constexpr std::size_t kWholeKeyChars = 73;  // two hyphenated UUIDs and a colon
// 56 characters, a hyphen and 16 hex digits make 73, so a hashed key just fits kWholeKeyChars and
// sanitize_component does not cut into the digest.
constexpr std::size_t kHashedKeyPrefix = 56;

// Fills the first "{}" only; a sentence without one goes out without the reason.
Error failure(const char* sentence, const std::string& why) {
  std::string out = sentence;
  auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, why);
  return Error(out);
}

// Takes a positive errno value. open_or_create_rw reports its error negated, so its caller flips
// the sign first.
Error failure(const char* sentence, int err) { return failure(sentence, std::strerror(err)); }

// These two ignore the locale and touch ASCII letters only, so the bytes of multi-byte characters
// pass through unchanged.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Tells the device names Windows reserves, in any case. "com1" matches; "com10" does not, since a
// numbered name must have exactly four characters.
bool is_reserved_device(std::string_view part) {
  std::string upper;
  for (char c : part) upper += ascii_upper(c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

// Leading dots go as well as trailing ones, so ".." becomes empty and no sanitised component can
// name a parent folder or a hidden file.
std::string_view trim_spaces_and_dots(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '.')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.remove_suffix(1);
  return s;
}

// The digest covers the whole key, so long keys that share their first 56 characters are still
// told apart. Its first 8 bytes give the 16 hex digits.
std::string hashed_key(std::string_view key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(scalar_prefix(key, kHashedKeyPrefix));
  out += '-';
  for (int i = 0; i < 8; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// Cuts `s` to at most `max` bytes of whole scalars, and drops spaces and dots it would end in
// (for a part that ends the name).
void cut_to(std::string& s, std::size_t max, bool ends_name) {
  std::string_view kept = scalar_prefix_within_bytes(s, max);
  if (ends_name)
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '.')) kept.remove_suffix(1);
  // `kept` points into `s`, so the new string is built before `s` is overwritten.
  s = std::string(kept);
}

// Stops at zero: the sizes are unsigned, and a plain subtraction would wrap round to a huge
// allowance.
std::size_t room(std::size_t used) { return used >= kMaxManagedNameBytes ? 0 : kMaxManagedNameBytes - used; }

// The documents folder's Morv folder: the first one private to the user.
Result<std::string> archive_root(const AppPaths& paths) {
  if (paths.documents_dir.empty())
    return failure("The Documents directory is unavailable: {}",
                   paths.documents_error.empty() ? "no Documents folder is known" : paths.documents_error);
  return paths.documents_dir + "/Trelvo/Morv";
}

// Creates `folder` and its parents. From `private_root` down every folder is made the user's
// alone, whatever the umask; the ones above it are left as they are, or made as mkdir makes them.
Status make_folders(const std::string& private_root, const std::string& folder, const char* sentence) {
  // The folder must begin with private_root, because the loop tells private folders from the ones
  // above by length alone.
  if (folder.compare(0, private_root.size(), private_root) != 0) return failure(sentence, EINVAL);
  // Starts at 1 to pass over the leading slash and runs up to size(), so the last folder, which no
  // slash follows, is made too: "/a/b" makes "/a", then "/a/b".
  for (std::size_t end = 1; end <= folder.size(); ++end) {
    if (end < folder.size() && folder[end] != '/') continue;
    std::string at = folder.substr(0, end);
    bool mine = at.size() >= private_root.size();
    int made = sys::make_dir(AT_FDCWD, at.c_str(), mine ? 0700 : 0777);
    if (made == 0) {
      if (mine && ::chmod(at.c_str(), 0700) != 0) return failure(sentence, errno);
      continue;
    }
    if (made != EEXIST) return failure(sentence, made);
    // EEXIST says only that the name is taken. stat follows links, so a link to a folder is
    // accepted, while a file in the way gives ENOTDIR.
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) return failure(sentence, errno);
    if (!S_ISDIR(st.st_mode)) return failure(sentence, ENOTDIR);
    if (mine && (st.st_mode & 07777) != 0700 && ::chmod(at.c_str(), 0700) != 0) return failure(sentence, errno);
  }
  return ok_status();
}

// Removes what stands at `path` without following a link: a file, a link or an empty folder.
int remove_entry(const std::string& path) { return ::remove(path.c_str()) == 0 ? 0 : errno; }

}  // namespace

// The limit counts characters, not bytes, and is applied before anything is replaced or trimmed.
// The result is never empty: "a/b:c." gives "a_b_c", "..." gives "unknown" and "con.txt" gives
// "_con.txt", so a device name cut at the limit can end one character over it.
std::string sanitize_component(std::string_view text, std::size_t limit) {
  std::string_view kept = scalar_prefix(text, limit);
  std::string out;
  out.reserve(kept.size());
  for (std::size_t i = 0, n = 0; i < kept.size(); i += n) {
    char32_t c = decode_scalar(kept, i, n);
    bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
    bool reserved = c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' ||
                    c == '|';
    if (control || reserved) out += '_';
    else out.append(kept.substr(i, n));
  }
  std::string result(trim_spaces_and_dots(out));
  if (result.empty()) return "unknown";
  // A device name stays reserved with an extension, so only the text before the first dot is
  // compared. With no dot, find gives npos and substr takes it all.
  if (is_reserved_device(std::string_view(result).substr(0, result.find('.')))) result.insert(0, "_");
  return result;
}

// Joins date, "_", stem, kChatMarker, key and extension. Equal inputs give equal names, which is
// how prepare_archive finds a file again on a later call.
std::string archive_file_name(std::string_view date_label, std::string_view key, std::string_view name) {
  std::string date = sanitize_component(date_label, 28);
  // A key of 73 characters stays whole and one of 74 is hashed. Sanitising then turns a colon in
  // it into "_".
  std::string key_part = sanitize_component(scalar_count(key) <= kWholeKeyChars ? std::string(key) : hashed_key(key),
                                            kWholeKeyChars);
  std::string base = sanitize_component(name, 120);
  std::string stem = base, ext;
  // Splits at the last dot: "a.b.png" gives "a.b" and "png". The base neither starts nor ends with
  // a dot after sanitising, so a split leaves both halves non-empty.
  if (auto dot = base.rfind('.'); dot != std::string::npos) {
    stem = base.substr(0, dot);
    ext = base.substr(dot + 1);
  }
  // Within the byte budget: the stem goes first, then the extension; the date and the key only
  // for labels no client writes.
  const std::size_t marker = std::strlen(kChatMarker);
  // Lambdas, not stored sums: the parts shrink below, and each test must see their current sizes.
  auto fixed = [&] { return date.size() + 1 + marker + key_part.size(); };
  auto ext_bytes = [&] { return ext.empty() ? 0 : ext.size() + 1; };
  if (fixed() + stem.size() + ext_bytes() > kMaxManagedNameBytes) cut_to(stem, room(fixed() + ext_bytes()), false);
  // Still over budget means the stem is already empty. The extra 1 is the extension's dot, which
  // ext_bytes stops counting once the extension is cut to nothing.
  if (fixed() + stem.size() + ext_bytes() > kMaxManagedNameBytes) {
    cut_to(ext, room(fixed() + stem.size() + 1), true);
  }
  // The stem is left out of the sum because it and the extension are both empty if this test still
  // holds.
  if (fixed() + ext_bytes() > kMaxManagedNameBytes) cut_to(date, room(1 + marker + key_part.size()), false);
  if (fixed() + ext_bytes() > kMaxManagedNameBytes) cut_to(key_part, room(date.size() + 1 + marker), ext.empty());
  std::string out = date + "_" + stem + kChatMarker + key_part;
  if (!ext.empty()) out += "." + ext;
  return out;
}

// A QuickTime type or a .mov name gives "mp4", whatever the other of the two says. Otherwise the
// name decides: "clip.MKV" gives "mkv", while ".mp4" and "clip" give "video".
std::string playback_extension(std::string_view name, std::string_view mime_type) {
  std::string mime, lower;
  for (char c : mime_type) mime += ascii_lower(c);
  for (char c : name) lower += ascii_lower(c);
  if (mime == "video/quicktime" || lower.ends_with(".mov")) return "mp4";
  std::string_view last = lower;
  if (auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
  std::string_view ext;
  // A dot at the very start marks a hidden file, not an extension, so it is passed over.
  if (auto dot = last.rfind('.'); dot != std::string_view::npos && dot != 0) ext = last.substr(dot + 1);
  // Only a short plain extension is kept: the name comes from the peer and ends up in a path
  // and in the type the page is served.
  bool plain = !ext.empty() && ext.size() <= 10;
  for (char c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) plain = false;
  return plain ? std::string(ext) : "video";
}

std::string playback_file_name(std::string_view attachment_id, std::string_view name, std::string_view mime_type) {
  std::string ext = playback_extension(name, mime_type);
  std::string id = sanitize_component(attachment_id, 96);
  // Only the id gives way to the byte budget; the prefix is needed by safe_playback_file_name and
  // the extension is kept whole. The id may end in a space or dot here, since the extension
  // follows.
  cut_to(id, room(std::strlen(kPlaybackPrefix) + 1 + ext.size()), false);
  return kPlaybackPrefix + id + "." + ext;
}

// Passes only a name that sanitising would leave as it is, so it has no separator and no outer
// dot. A chunk therefore stays in its folder and cannot address a part file, whose name starts
// with a dot.
bool safe_managed_file_name(std::string_view name) {
  return name.size() <= kMaxManagedNameBytes && name.find(kChatMarker) != std::string_view::npos &&
         sanitize_component(name, 240) == name;
}

// The same test for the cache, except that the prefix must stand at the start, while the chat
// marker may be anywhere in a name.
bool safe_playback_file_name(std::string_view name) {
  return name.size() <= kMaxManagedNameBytes && name.starts_with(kPlaybackPrefix) &&
         sanitize_component(name, 180) == name;
}

// Gives root/owner/peer__conversation. Each piece is sanitised on its own, so none can add a
// folder level, and the conversation id keeps two chats with the same peer apart.
Result<std::string> archive_directory(const AppPaths& paths, std::string_view owner_id,
                                      std::string_view conversation_id, std::string_view peer_username) {
  TRELVO_TRY(std::string root, archive_root(paths));
  return root + "/" + sanitize_component(owner_id, 80) + "/" + sanitize_component(peer_username, 80) + "__" +
         sanitize_component(conversation_id, 80);
}

// Callers also pass this folder as the private root, so it alone is made private and the cache
// folder above keeps its mode.
Result<std::string> playback_directory(const AppPaths& paths) {
  if (paths.cache_dir.empty())
    return failure("The application cache directory is unavailable: {}", "no cache folder is known");
  return paths.cache_dir + "/morv-media";  // the asset protocol's scope
}

// The first pass settles each entry; the second deletes every file or link that carries the marker
// and is not wanted, so an empty list clears all of them. Files without the marker stay. Part
// files carry it too, so calling this midway through a transfer drops the unfinished part, and its
// chunks must start again at 0.
Result<std::vector<ArchiveTarget>> prepare_archive(const std::string& private_root, const std::string& folder,
                                                   const std::vector<ArchiveEntry>& entries) {
  TRELVO_CHECK(make_folders(private_root, folder, kChatFolderCreate));
  std::vector<ArchiveTarget> targets;
  std::set<std::string> names;
  for (const auto& e : entries) {
    ArchiveTarget t{archive_file_name(e.date_label, e.key, e.name), e.key, false};
    std::string path = folder + "/" + t.file_name;
    struct stat st {};
    bool present = ::lstat(path.c_str(), &st) == 0;
    // A link is never one of our files, and writing through it would reach its target.
    if (present && S_ISLNK(st.st_mode)) {
      if (int err = remove_entry(path)) return failure("An obsolete local chat file could not be removed: {}", err);
      present = false;
    }
    // Only a regular file of exactly the expected size counts as present; contents are not
    // compared. An entry that is not ready never asks for a write.
    t.needs_write = e.ready && !(present && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == e.size);
    // Recorded even when no write is needed, or the sweep below would delete the file.
    names.insert(t.file_name);
    targets.push_back(std::move(t));
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return failure("The local chat folder could not be read: {}", errno);
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  for (;;) {
    // readdir gives null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    dirent* item = ::readdir(dir);
    if (!item) {
      if (errno) return failure("A local chat file could not be read: {}", errno);
      break;
    }
    std::string raw = item->d_name;
    if (raw == "." || raw == "..") continue;
    // The repaired text serves for comparing with the marker and the wanted names. The path is
    // built from the raw bytes, since no file may exist under the repaired name.
    std::string shown = replace_invalid_utf8(raw);
    if (shown.find(kChatMarker) == std::string::npos || names.count(shown)) continue;
    std::string path = folder + "/" + raw;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // The entry vanished after it was listed, which is the outcome wanted anyway.
      if (errno == ENOENT) continue;
      return failure("A local chat file could not be read: {}", errno);
    }
    // Folders and special files stay, even with the marker in their name. A link is removed
    // itself, not its target.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return failure("An obsolete local chat file could not be removed: {}", errno);
  }
  return targets;
}

// Writes one chunk into the part file; the chunk that reaches `total` also finishes it. With a
// total of 10, chunks at 0 and 4 of four bytes return early, as 4 and 8 are not 10, and two bytes
// at 8 complete the file. An empty file takes one empty chunk with offset and total 0.
Status write_managed_chunk(const ChunkMessages& m, const std::string& private_root, const std::string& folder,
                           const std::string& name, std::uint64_t offset, std::uint64_t total,
                           const std::vector<std::uint8_t>& bytes) {
  const std::uint64_t len = bytes.size();
  // Subtracts because offset + len could wrap past 64 bits; testing total < offset first keeps the
  // subtraction from wrapping as well.
  if (total < offset || total - offset < len) return Error(m.outside);
  TRELVO_CHECK(make_folders(private_root, folder, m.create));
  const std::string part_name = "." + name + ".part";
  const std::string part = folder + "/" + part_name;
  const std::string final_path = folder + "/" + name;
  // No link is followed: a link planted at the part name would send the truncation and the
  // bytes to its target.
  int opened = sys::open_or_create_rw(AT_FDCWD, part.c_str(), 0600);
  if (opened < 0) return failure(m.open, -opened);
  sys::Fd file{opened};
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return failure(m.open, errno);
  if (!S_ISREG(st.st_mode)) return failure(m.open, EINVAL);
  // The creation mode applies only to a new file, so a part file left from before may need its
  // mode set.
  if ((st.st_mode & 07777) != 0600 && ::fchmod(file.get(), 0600) != 0) return failure(m.open, errno);
  // Only the first chunk starts the file afresh; a later one writes into what is there.
  if (offset == 0)
    if (int err = sys::truncate_fd(file.get(), 0, part_name)) return failure(m.open, err);
  // File offsets are signed, so an end beyond LLONG_MAX is refused here, before the write.
  if (offset > static_cast<std::uint64_t>(LLONG_MAX) - len) return failure(m.position, EOVERFLOW);
  if (len > 0)
    if (int err = sys::pwrite_all(file.get(), bytes.data(), len, offset, part_name)) return failure(m.write, err);
  if (offset + len != total) {
    // Closed by hand because a delayed write error may show only in close's result; release()
    // gives up ownership first, so the descriptor is not closed twice.
    if (::close(file.release()) != 0) return failure(m.write, errno);
    return ok_status();
  }
  // The data must reach the disk before the rename, or a power loss could leave the final name on
  // a partial file.
  if (int err = sys::full_sync(file.get(), part_name)) return failure(m.flush, err);
  // Read through the open descriptor, so the size belongs to the file just written, whatever bears
  // the part name by then.
  if (::fstat(file.get(), &st) != 0) return failure(m.verify, errno);
  if (::close(file.release()) != 0) return failure(m.flush, errno);
  if (static_cast<std::uint64_t>(st.st_size) != total) return Error(m.mismatch);
  // The rename replaces a file or a link at the final name in one step, so a failed rename leaves
  // the previous file whole; only a folder in the way must go first.
  struct stat old {};
  // AT_REMOVEDIR removes only an empty folder; one with contents fails here and the part file
  // stays.
  if (::lstat(final_path.c_str(), &old) == 0 && S_ISDIR(old.st_mode))
    if (int err = sys::unlink_at(AT_FDCWD, final_path.c_str(), AT_REMOVEDIR)) return failure(m.replace, err);
  if (int err = sys::rename_replace(AT_FDCWD, part.c_str(), AT_FDCWD, final_path.c_str()))
    return failure(m.finalize, err);
  // The folder is flushed too, or a power loss could undo the rename.
  sys::Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // From here on the file already stands under its final name, so an error means only that the
  // rename may not survive a power loss.
  if (!dir.valid()) return failure(m.flush, errno);
  if (int err = sys::sync_dir(dir.get(), name)) return failure(m.flush, err);
  return ok_status();
}

// Makes the folder first, so a chat with no saved files can be opened too. Success means that the
// opener was started; its exit status is not looked at.
Status open_directory(const std::string& private_root, const std::string& folder) {
  TRELVO_CHECK(make_folders(private_root, folder, kChatFolderCreate));
  // An argument vector, never a shell: the folder's name is the peer's and may hold anything.
  std::string program = "xdg-open";
  // The vector points into `program` and `folder`, so both must live until the spawn returns, and
  // it must end with a null.
  std::vector<char*> argv{program.data(), const_cast<char*>(folder.c_str()), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawnp returns its error number and need not set errno, so rc is what gets reported.
  if (rc != 0) return failure("The system file browser could not be opened: {}", rc);
  // The caller does not wait; this thread reaps the opener so that no zombie stays behind.
  std::thread([pid] {
    int status = 0;
    // Tries again when a signal interrupts the wait; any other failure ends the thread.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok_status();
}

namespace {

// Both chunk commands use this with kChatRaw, as the two tables share their header sentences.
// `refusal` is kept for a header that is there but is not a decimal number fitting 64 bits.
Result<std::uint64_t> number_header(const RawCall& call, const char* name, const char* refusal) {
  TRELVO_TRY(std::string text, plain_header(call, name, kChatRaw));
  auto value = parse_decimal_u64(text);
  if (!value) return Error(refusal);
  return *value;
}

Json target_json(const ArchiveTarget& t) {
  return Json{{"fileName", t.file_name}, {"key", t.key}, {"needsWrite", t.needs_write}};
}

}  // namespace

// The lambda borrows root, folder and entries, which holds because the command waits for the
// result before they go out of scope. The answer has one object for each entry, in the order
// given.
CommandResult morv_prepare_chat_files(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_CHECK(require_session(ctx));
  TRELVO_TRY(std::string folder,
             archive_directory(ctx.paths, a.text("ownerId"), a.text("conversationId"), a.text("peerUsername")));
  TRELVO_TRY(std::string root, archive_root(ctx.paths));
  std::vector<ArchiveEntry> entries;
  for (const auto& e : a.records("entries"))
    entries.push_back({e.text("dateLabel"), e.text("key"), e.text("name"), e.size("size"), e.flag("ready")});
  TRELVO_TRY(std::vector<ArchiveTarget> targets,
             run_blocking([&] { return prepare_archive(root, folder, entries); }, "The local chat folder task failed: {}"));
  Json out = Json::array();
  for (const auto& t : targets) out.push_back(target_json(t));
  return out;
}

// The body holds the file's raw bytes, so all that describes them travels in headers. Owner,
// conversation and peer must be the ones given to morv_prepare_chat_files, or the chunk lands in
// another folder.
CommandResult morv_write_chat_file_chunk(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_CHECK(require_session(ctx));
  const RawCall& call = a.raw();
  TRELVO_TRY(std::string owner, decoded_header(call, "x-trelvo-owner-id", kChatRaw));
  TRELVO_TRY(std::string conversation, decoded_header(call, "x-trelvo-conversation-id", kChatRaw));
  TRELVO_TRY(std::string peer, decoded_header(call, "x-trelvo-peer-username", kChatRaw));
  TRELVO_TRY(std::string name, decoded_header(call, "x-trelvo-file-name", kChatRaw));
  TRELVO_TRY(std::uint64_t offset, number_header(call, "x-trelvo-offset", "The local chat file offset is invalid."));
  TRELVO_TRY(std::uint64_t total, number_header(call, "x-trelvo-total", "The local chat file size is invalid."));
  TRELVO_TRY(std::vector<std::uint8_t> bytes, raw_request_bytes(call, kChatRaw));
  TRELVO_TRY(std::string folder, archive_directory(ctx.paths, owner, conversation, peer));
  // The name comes back from the caller and is not worked out again, so it is tested before it
  // becomes part of a path.
  if (!safe_managed_file_name(name)) return Error("The local chat file name is invalid.");
  TRELVO_TRY(std::string root, archive_root(ctx.paths));
  TRELVO_CHECK(run_blocking([&] { return write_managed_chunk(kChatChunk, root, folder, name, offset, total, bytes); },
                            "The local chat file task failed: {}"));
  return Json();
}

CommandResult morv_open_chat_files(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_CHECK(require_session(ctx));
  TRELVO_TRY(std::string folder,
             archive_directory(ctx.paths, a.text("ownerId"), a.text("conversationId"), a.text("peerUsername")));
  TRELVO_TRY(std::string root, archive_root(ctx.paths));
  TRELVO_CHECK(run_blocking([&] { return open_directory(root, folder); }, "The local chat folder task failed: {}"));
  return Json();
}

// Finds out whether the cached copy can be used and removes one that cannot. Inside the job, true
// means that the file must be written.
CommandResult morv_prepare_playback_file(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_CHECK(require_session(ctx));
  TRELVO_TRY(std::string folder, playback_directory(ctx.paths));
  std::string name = playback_file_name(a.text("attachmentId"), a.text("name"), a.text("mimeType"));
  std::uint64_t size = a.size("size");
  auto prepared = run_blocking(
      [&]() -> Result<bool> {
        TRELVO_CHECK(make_folders(folder, folder, kPlaybackChunk.create));
        std::string path = folder + "/" + name;
        struct stat st {};
        // Any lstat failure, not just a missing file, counts as absent and asks for a write.
        if (::lstat(path.c_str(), &st) != 0) return true;
        if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size) return false;
        // Reached for a link, a folder or a file of another size. A folder that is not empty
        // cannot be removed this way and gives the error.
        if (int err = remove_entry(path)) return failure("The obsolete video cache could not be removed: {}", err);
        return true;
      },
      "The video cache task failed: {}");
  TRELVO_TRY(bool needs_write, std::move(prepared));
  // JSON text must be valid UTF-8, which a folder's path need not be, so the path is repaired for
  // the answer only.
  return Json{{"fileName", name}, {"needsWrite", needs_write}, {"path", replace_invalid_utf8(folder + "/" + name)}};
}

// Needs no owner or peer headers: the cache is one flat folder, and the file name alone picks the
// target.
CommandResult morv_write_playback_file_chunk(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_CHECK(require_session(ctx));
  const RawCall& call = a.raw();
  TRELVO_TRY(std::string name, decoded_header(call, "x-trelvo-file-name", kPlaybackRaw));
  TRELVO_TRY(std::uint64_t offset, number_header(call, "x-trelvo-offset", "The video cache offset is invalid."));
  TRELVO_TRY(std::uint64_t total, number_header(call, "x-trelvo-total", "The video cache size is invalid."));
  TRELVO_TRY(std::vector<std::uint8_t> bytes, raw_request_bytes(call, kPlaybackRaw));
  if (!safe_playback_file_name(name)) return Error("The video cache file name is invalid.");
  TRELVO_TRY(std::string folder, playback_directory(ctx.paths));
  TRELVO_CHECK(run_blocking(
      [&] { return write_managed_chunk(kPlaybackChunk, folder, folder, name, offset, total, bytes); },
      "The video cache task failed: {}"));
  return Json();
}

}  // namespace trelvo
