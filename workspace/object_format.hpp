// The .qxo knowledge-object file: an 8-byte header ("QXO\0", version 1, section count), a table of
// 48-byte section rows (kind, version, flags, reserved, offset, length, BLAKE3 digest) and the
// payloads, which tile the rest of the file exactly. Payloads are CBOR in preferred serialisation,
// and the reader refuses any other encoding of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/uuid.hpp"
#include "workspace/cbor.hpp"

namespace trelvo::workspace {

struct ObjectSummary {
  std::string document_json;  // empty: the file has no document section
  std::string title;
  std::optional<std::string> warning;
  std::uint64_t created_at = 0;
  Uuid id;
};

inline constexpr std::size_t kObjectFileLimit = 262144;
inline constexpr std::size_t kObjectMetadataLimit = 16384;
inline constexpr std::size_t kObjectDocumentLimit = 196608;
inline constexpr std::size_t kMaxObjectSections = 32;

Result<std::string> encode_object(const ObjectSummary& object);
// Reads the file behind `fd` (owned, closed before returning); `path` names it in errors and must
// be the place the object's own identifier determines.
Result<ObjectSummary> read_object_file(const std::filesystem::path& path, int fd);
// The reader applied to bytes already in memory (the fuzz target and the checks after step 4).
Result<ObjectSummary> parse_object_bytes(const std::filesystem::path& path, std::string_view bytes);

Result<ObjectSummary> decode_object_metadata(const std::filesystem::path& path, std::string_view payload);
Result<std::string> decode_object_document(const std::filesystem::path& path, std::string_view payload);
Result<std::string> normalize_object_title(std::string_view title);
Status validate_document_json(std::string_view json);
bool matches_kind(const cbor::Value& value, std::string_view current, std::string_view legacy);

// "objects"/h[0..2]/h[2..4]/h.qxo for h the hex BLAKE3 digest of the identifier's bytes.
std::filesystem::path object_path_from_objects_root(const Uuid& id);
// The last four components of `path` (fewer when it has fewer).
std::filesystem::path relative_object_path(const std::filesystem::path& path);
std::string object_path_digest(const Uuid& id);

}  // namespace trelvo::workspace
