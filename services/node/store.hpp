// A node instance's storage on disk: one folder per hosted node, `<data>/<node id>/`, and below it
// one store of items by space, kind and key. Files, records of every kind and unfinished uploads
// all live here, so later collections sit on the same store. Names on disk are the hex of the
// kind and key, so no key ever becomes a path of its own.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace trelvo::node_service {

inline constexpr const char* kFileKind = "file";

struct Item {
  std::string space;  // "private" or "public"
  std::string kind;   // "file", "pirn-post", "morv-envelope", "vurma-message"
  std::string key;    // the storage key
  std::string id;     // the content id
  std::string name;
  std::string owner;      // the writer's user name
  std::string writer;     // the writer's holder (hex), who may delete it
  std::optional<std::string> mime_type;
  std::optional<std::string> preview;
  std::uint64_t size_bytes = 0;   // a file's whole length (also while it is uploading)
  std::int64_t created_at_ms = 0;
  std::int64_t touched_at_ms = 0;  // last write, for the removal of idle uploads
  bool completed = true;
  bool raw = false;  // seeded through the control interface as it was given
  std::optional<bool> deletable;  // raw items only
  std::optional<std::string> reservation;  // the pool reservation it was written under

  nlohmann::json to_json() const;
  static std::optional<Item> from_json(const nlohmann::json& j);
};

struct ClearTotals {
  std::uint64_t bytes = 0;
  std::uint64_t records = 0;
  std::uint64_t uploads = 0;
};

// The rule for every id, kind and key the node produces or stores: not empty, not "." or "..",
// at most 200 bytes, no "/", "\" or control character.
bool is_storable_key(const std::string& key);
bool is_known_kind(const std::string& kind);
bool is_space(const std::string& space);

class NodeStore {
 public:
  explicit NodeStore(std::filesystem::path root) : root_(std::move(root)) {}

  std::optional<Item> get(const std::string& node, const std::string& space, const std::string& kind,
                          const std::string& key) const;
  std::vector<Item> list(const std::string& node, const std::string& space) const;
  // The bytes counted against a space: files at their whole length, records at theirs.
  std::uint64_t used_bytes(const std::string& node, const std::string& space) const;
  Status put(const std::string& node, const Item& item);
  // Where the item's bytes live (a file's content, a record's JSON text).
  std::filesystem::path data_path(const std::string& node, const Item& item) const;
  // Bytes of the data file now (an upload's offset).
  std::uint64_t data_size(const std::string& node, const Item& item) const;
  // Writes the bytes of a record or a whole file in place of the old ones.
  Status write_data(const std::string& node, const Item& item, const std::string& bytes);
  // Moves a finished temporary file into the item's place.
  Status adopt_data(const std::string& node, const Item& item, const std::filesystem::path& from);
  std::filesystem::path temp_path(const std::string& node) const;
  bool remove(const std::string& node, const Item& item);
  ClearTotals clear(const std::string& node, const std::optional<std::string>& space);
  // Moves every item of one space into the other.
  Status move_space(const std::string& node, const std::string& from, const std::string& to);
  // Removes unfinished uploads untouched since `before_ms`; answers how many.
  int remove_idle_uploads(const std::string& node, std::int64_t before_ms);
  std::filesystem::path node_dir(const std::string& node) const { return root_ / node; }

 private:
  std::filesystem::path item_base(const std::string& node, const std::string& space,
                                  const std::string& kind, const std::string& key) const;
  std::filesystem::path root_;
  mutable std::mutex mu_;
};

}  // namespace trelvo::node_service
