/*
 * Turns the fields of a workspace manifest into a CBOR array and back. Encoding lays out five
 * items in a fixed order and returns the bytes or an Encode error. Decoding stops at the first
 * check that fails, with an error labelled by the given path, and fills the result only after all
 * checks have passed.
 */
#include "workspace/manifest.hpp"

#include "workspace/cbor.hpp"
#include "workspace/error.hpp"

namespace trelvo::workspace {

// The name is written as given, even with a .qxw suffix or over the length limit, so callers must
// validate it first.
Result<std::string> encode_manifest(std::string_view name, const Uuid& id, std::uint64_t created_at) {
  using cbor::Value;
  auto r = cbor::encode(Value::array({
      Value::text(kManifestKind),
      Value::unsigned_int(1),
      Value::bytes(std::string_view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size())),
      Value::text(name),
      Value::unsigned_int(created_at),
  }));
  if (!cbor::encoded(r)) return WorkspaceError::of(ErrorKind::Encode, std::get<1>(r));
  return std::get<0>(std::move(r));
}

Result<WorkspaceManifest> decode_manifest(const std::filesystem::path& path, std::string_view bytes) {
  auto d = cbor::decode(bytes);
  if (d.index() == 1) return invalid_manifest(path, "Could not decode CBOR: " + std::get<1>(d));
  auto& [item, consumed] = std::get<0>(d);
  if (consumed != bytes.size()) return invalid_manifest(path, "The manifest contains trailing data.");
  if (!item.is_array()) return invalid_manifest(path, "The manifest must be a CBOR array.");
  if (item.items.size() != 5) return invalid_manifest(path, "The manifest has an unexpected field count.");
  const auto& f = item.items;
  if (!f[0].is_text() || (f[0].data != kManifestKind && f[0].data != kLegacyManifestKind))
    return invalid_manifest(path, "The manifest kind is unsupported.");
  auto version = cbor::as_integer(f[1]);
  // 65536 and -1 are invalid as versions; 2 is a possible version and gets the separate
  // unsupported message below.
  if (!version || *version < 0 || *version > 65535) return invalid_manifest(path, "The manifest version is invalid.");
  if (*version != 1) return invalid_manifest(path, "The manifest version is unsupported.");
  if (!f[2].is_bytes() || f[2].data.size() != 16) return invalid_manifest(path, "The workspace identifier is invalid.");
  if (!f[3].is_text()) return invalid_manifest(path, "The workspace name is invalid.");
  auto created = cbor::as_integer(f[4]);
  // Refusing negatives keeps the cast below from wrapping -1 to the largest 64-bit value.
  if (!created || *created < 0) return invalid_manifest(path, "The creation timestamp is invalid.");
  WorkspaceManifest m;
  m.name = f[3].data;
  std::copy(f[2].data.begin(), f[2].data.end(), m.id.bytes.begin());
  m.created_at = static_cast<std::uint64_t>(*created);
  return m;
}

}  // namespace trelvo::workspace
