// Base64 in its two forms: url-safe without padding (identifiers, names, password proofs) and
// standard with padding. The url-safe decoder is strict: no padding, no other alphabet, no
// non-zero trailing bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvo {

std::string base64url_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64url_encode(std::string_view s) {
  return base64url_encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

std::string base64_encode(const std::uint8_t* data, std::size_t size);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace trelvo
