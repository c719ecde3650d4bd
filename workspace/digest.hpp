// BLAKE3 digests: section checksums and the path digest of an object identifier.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace trelvo::workspace {

using Digest = std::array<std::uint8_t, 32>;

Digest blake3(std::string_view data);
std::string hex(const Digest& digest);  // 64 lower-case digits

}  // namespace trelvo::workspace
