/*
 * Keeps each item of a node as up to two files, a .meta file with its JSON and a .data file with
 * its bytes, whose shared path item_base derives from node, space, kind and key. Lookups and
 * listings read the disk on every call, so there is no cache to keep in step. The mutex mu_ is not
 * recursive: get, list, put and remove lock it themselves, and the methods built on them must call
 * them without holding it.
 */
#include "services/node/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

namespace trelvo::node_service {
namespace fs = std::filesystem;
namespace {

// Two digits per byte, so "a/" becomes "612f" and the result holds no separator or dot. The loop
// reads unsigned char because a negative char would index outside the digit table.
std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out.empty() ? "_" : out;  // "_" names the empty key of a raw item
}

// A file that is missing and one that holds broken JSON both give nullopt; the false argument
// makes the parser return a discarded value instead of throwing.
std::optional<nlohmann::json> read_json(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Writes a sibling file first and renames it over the target, so a reader finds either the old
// text or the new one, not half of it. Being in the same folder keeps the rename within one file
// system.
Status write_file_atomically(const fs::path& p, const std::string& text) {
  auto tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Buffered bytes may fail only when they are pushed out, so the flush has to come before the
    // check.
    out.flush();
    if (!out) return Error("The node could not write its store.");
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  if (ec) return Error("The node could not write its store.");
  return ok_status();
}

}  // namespace

// The length is counted in bytes, not characters, and bytes from 0x80 up pass, so UTF-8 keys are
// accepted.
bool is_storable_key(const std::string& key) {
  if (key.empty() || key == "." || key == ".." || key.size() > 200) return false;
  for (unsigned char c : key)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  return true;
}

bool is_known_kind(const std::string& kind) {
  return kind == "file" || kind == "pirn-post" || kind == "morv-envelope" || kind == "vurma-message";
}

bool is_space(const std::string& space) { return space == "private" || space == "public"; }

nlohmann::json Item::to_json() const {
  nlohmann::json j{{"space", space},     {"kind", kind},
                   {"key", key},         {"id", id},
                   {"name", name},       {"owner", owner},
                   {"writer", writer},   {"sizeBytes", size_bytes},
                   {"createdAt", created_at_ms}, {"touchedAt", touched_at_ms},
                   {"completed", completed},     {"raw", raw}};
  // An unset type or preview is written as null, while an unset deletable or reservation is left
  // out altogether; from_json reads both forms as unset.
  j["mimeType"] = mime_type ? nlohmann::json(*mime_type) : nlohmann::json();
  j["preview"] = preview ? nlohmann::json(*preview) : nlohmann::json();
  if (deletable) j["deletable"] = *deletable;
  if (reservation) j["reservation"] = *reservation;
  return j;
}

// A missing required field or one of the wrong type throws inside the try and turns the whole item
// into nullopt. Fields read with value() may be absent: touchedAt then falls back to the creation
// time, so such an upload ages from its creation.
std::optional<Item> Item::from_json(const nlohmann::json& j) {
  try {
    Item i;
    i.space = j.at("space");
    i.kind = j.at("kind");
    i.key = j.at("key");
    i.id = j.at("id");
    i.name = j.at("name");
    i.owner = j.at("owner");
    i.writer = j.value("writer", "");
    i.size_bytes = j.at("sizeBytes");
    i.created_at_ms = j.at("createdAt");
    i.touched_at_ms = j.value("touchedAt", i.created_at_ms);
    i.completed = j.at("completed");
    i.raw = j.value("raw", false);
    if (j.contains("mimeType") && j["mimeType"].is_string()) i.mime_type = j["mimeType"];
    if (j.contains("preview") && j["preview"].is_string()) i.preview = j["preview"];
    if (j.contains("deletable") && j["deletable"].is_boolean()) i.deletable = j["deletable"].get<bool>();
    if (j.contains("reservation") && j["reservation"].is_string()) i.reservation = j["reservation"];
    return i;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

fs::path NodeStore::item_base(const std::string& node, const std::string& space, const std::string& kind,
                              const std::string& key) const {
  return root_ / node / space / hex(kind) / hex(key);
}

std::optional<Item> NodeStore::get(const std::string& node, const std::string& space,
                                   const std::string& kind, const std::string& key) const {
  // The space becomes a folder name without hex encoding, so only the two known names may go on to
  // the path.
  if (!is_space(space)) return std::nullopt;
  std::lock_guard lock(mu_);
  auto base = item_base(node, space, kind, key);
  auto j = read_json(fs::path(base.string() + ".meta"));
  if (!j) return std::nullopt;
  return Item::from_json(*j);
}

// Entries that cannot be read or parsed are left out rather than failing the listing. The result
// is a copy, so callers can remove items while they walk it.
std::vector<Item> NodeStore::list(const std::string& node, const std::string& space) const {
  std::vector<Item> out;
  if (!is_space(space)) return out;
  std::lock_guard lock(mu_);
  std::error_code ec;
  auto dir = root_ / node / space;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& kind_dir : fs::directory_iterator(dir, ec)) {
    if (!kind_dir.is_directory()) continue;
    for (const auto& e : fs::directory_iterator(kind_dir.path(), ec)) {
      // Skips the .data files and also a leftover "612f.meta.tmp", whose extension is ".tmp".
      if (e.path().extension() != ".meta") continue;
      auto j = read_json(e.path());
      if (!j) continue;
      if (auto item = Item::from_json(*j)) out.push_back(std::move(*item));
    }
  }
  // Directory order is unspecified, so items are put oldest first, with kind and key deciding
  // between equal times to keep the order stable from call to call.
  std::sort(out.begin(), out.end(), [](const Item& a, const Item& b) {
    return a.created_at_ms != b.created_at_ms ? a.created_at_ms < b.created_at_ms
                                              : std::tie(a.kind, a.key) < std::tie(b.kind, b.key);
  });
  return out;
}

std::uint64_t NodeStore::used_bytes(const std::string& node, const std::string& space) const {
  std::uint64_t total = 0;
  for (const auto& item : list(node, space)) total += item.size_bytes;
  return total;
}

// Replaces any record already stored under the same space, kind and key. It touches only the
// metadata; the bytes go through write_data or adopt_data.
Status NodeStore::put(const std::string& node, const Item& item) {
  std::lock_guard lock(mu_);
  auto base = item_base(node, item.space, item.kind, item.key);
  std::error_code ec;
  fs::create_directories(base.parent_path(), ec);
  if (ec) return Error("The node could not write its store.");
  return write_file_atomically(fs::path(base.string() + ".meta"), item.to_json().dump());
}

fs::path NodeStore::data_path(const std::string& node, const Item& item) const {
  return fs::path(item_base(node, item.space, item.kind, item.key).string() + ".data");
}

// A missing data file counts as 0 bytes, so an upload that has received nothing starts at offset
// 0.
std::uint64_t NodeStore::data_size(const std::string& node, const Item& item) const {
  std::error_code ec;
  auto size = fs::file_size(data_path(node, item), ec);
  return ec ? 0 : size;
}

Status NodeStore::write_data(const std::string& node, const Item& item, const std::string& bytes) {
  auto p = data_path(node, item);
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  return write_file_atomically(p, bytes);
}

// The move is a rename, which needs source and target on one file system; files from temp_path
// meet that by lying under the same root.
Status NodeStore::adopt_data(const std::string& node, const Item& item, const fs::path& from) {
  auto p = data_path(node, item);
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  fs::rename(from, p, ec);
  if (ec) return Error("The node could not write its store.");
  return ok_status();
}

// Only picks a name and prepares its folder; the caller creates the file. "incoming" is not a
// space name, so list does not see what lies there.
fs::path NodeStore::temp_path(const std::string& node) const {
  static std::mt19937_64 rng{std::random_device{}()};
  // The generator is shared by every store in the process and changes state on each draw, so it
  // has its own lock instead of the per-store mu_.
  static std::mutex rng_mu;
  std::uint64_t n;
  {
    std::lock_guard lock(rng_mu);
    n = rng();
  }
  auto dir = root_ / node / "incoming";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir / (std::to_string(n) + ".part");
}

// The answer tells whether a metadata file was there to delete; the data file is removed in either
// case.
bool NodeStore::remove(const std::string& node, const Item& item) {
  std::lock_guard lock(mu_);
  auto base = item_base(node, item.space, item.kind, item.key);
  std::error_code ec;
  bool had = fs::remove(fs::path(base.string() + ".meta"), ec);
  fs::remove(fs::path(base.string() + ".data"), ec);
  return had;
}

// Without a space both are cleared. An item that another call removed after the listing is
// skipped, so the totals cover only what this call deleted, in recorded sizes rather than bytes on
// disk.
ClearTotals NodeStore::clear(const std::string& node, const std::optional<std::string>& space) {
  ClearTotals t;
  for (const char* s : {"private", "public"}) {
    if (space && *space != s) continue;
    for (const auto& item : list(node, s)) {
      if (!remove(node, item)) continue;
      t.bytes += item.size_bytes;
      if (item.kind == kFileKind) ++t.uploads;
      else ++t.records;
    }
  }
  return t;
}

// Moves item by item: data first, then the new record, then the old record goes, so the metadata
// exists in at least one space throughout. An error stops the loop and leaves the items already
// handled in their new space.
Status NodeStore::move_space(const std::string& node, const std::string& from, const std::string& to) {
  for (auto item : list(node, from)) {
    // Paths follow item.space, so the old one must be taken before the field changes.
    auto old_data = data_path(node, item);
    auto old_item = item;
    item.space = to;
    std::error_code ec;
    auto new_data = data_path(node, item);
    fs::create_directories(new_data.parent_path(), ec);
    if (fs::exists(old_data, ec)) {
      fs::rename(old_data, new_data, ec);
      if (ec) return Error("The node could not move its content between spaces.");
    }
    TRELVO_CHECK(put(node, item));
    // Locked only now because put takes the same mutex itself; the guard ends with each pass,
    // before the next put.
    std::lock_guard lock(mu_);
    fs::remove(fs::path(item_base(node, old_item.space, old_item.kind, old_item.key).string() + ".meta"), ec);
  }
  return ok_status();
}

// The limit is exclusive: with before_ms 1000, an upload touched at 999 goes and one touched at
// 1000 stays. Raw items are kept even when incomplete. remove stands last in the condition, so it
// runs only once the other tests have passed.
int NodeStore::remove_idle_uploads(const std::string& node, std::int64_t before_ms) {
  int n = 0;
  for (const char* s : {"private", "public"})
    for (const auto& item : list(node, s))
      if (!item.completed && !item.raw && item.touched_at_ms < before_ms && remove(node, item)) ++n;
  return n;
}

}  // namespace trelvo::node_service
