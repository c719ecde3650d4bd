/*
 * Hashes bytes with BLAKE3 into a 32-byte digest and spells a digest as hex, high half of each
 * byte first, so 0x1F becomes "1f".
 */
#include "workspace/digest.hpp"

#include <blake3.h>

namespace trelvo::workspace {

Digest blake3(std::string_view data) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, data.data(), data.size());
  Digest out;
  blake3_hasher_finalize(&h, out.data(), out.size());
  return out;
}

std::string hex(const Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (auto b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace trelvo::workspace
