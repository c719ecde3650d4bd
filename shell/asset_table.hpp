// The web build, embedded into the program: path keys ("/index.html", "/assets/…") to compressed
// bytes, and the SHA-256 digests of the scripts for the page's content security policy.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace trelvo {

struct EmbeddedAsset {
  const char* key;
  const unsigned char* begin;  // Brotli-compressed bytes
  const unsigned char* end;
  std::size_t size;  // uncompressed size
};

const std::vector<EmbeddedAsset>& embedded_assets();
const std::vector<std::string>& script_digests();

}  // namespace trelvo
