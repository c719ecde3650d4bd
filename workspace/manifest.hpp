// manifest.qxm: one CBOR array [kind, version 1, 16-byte id, name, created_at]. The writer is
// byte-exact (preferred serialisation, current kind); the reader takes any well-formed encoding of
// the same values and makes its checks in a fixed order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/uuid.hpp"

namespace trelvo::workspace {

inline constexpr std::string_view kManifestKind = "trelvo.workspace-manifest";
inline constexpr std::string_view kLegacyManifestKind = "ostemira.workspace-manifest";
inline constexpr std::size_t kManifestLimit = 65536;

struct WorkspaceManifest {
  std::string name;
  Uuid id;
  std::uint64_t created_at = 0;
};

Result<std::string> encode_manifest(std::string_view name, const Uuid& id, std::uint64_t created_at);
// `path` only labels the error.
Result<WorkspaceManifest> decode_manifest(const std::filesystem::path& path, std::string_view bytes);

}  // namespace trelvo::workspace
