/*
 * Converts bytes to Base64 text and back. Both alphabets share one encoder and one decoder; the
 * public functions choose the alphabet, the padding and the lookup table. The decoder takes
 * unpadded text only, so the standard form strips its padding first. Refused text gives nullopt,
 * while empty text decodes to an empty vector.
 */
#include "util/base64.hpp"

#include <array>

namespace trelvo {
namespace {

constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode(const std::uint8_t* d, std::size_t n, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One byte left fills two characters, the last with four zero bits: 0xFF becomes "_w" in the
  // url-safe alphabet.
  if (n - i == 1) {
    std::uint32_t v = d[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (n - i == 2) {
    std::uint32_t v = (d[i] << 16) | (d[i + 1] << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

std::array<int, 256> table(const char* alphabet) {
  std::array<int, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}

// Decodes unpadded text; refuses a lone trailing character and non-zero trailing bits.
std::optional<std::vector<std::uint8_t>> decode(std::string_view s, const std::array<int, 256>& t) {
  if (s.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(s.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : s) {
    int v = t[c];
    if (v < 0) return std::nullopt;
    // Bits already written out are never cleared; they shift off the top, harmless because at most
    // the low 12 bits are still read.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  // "_w" leaves four zero bits and passes; "_x" would give the same byte, but its leftover bits
  // are 0001, so it is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64url_encode(const std::uint8_t* data, std::size_t size) {
  return encode(data, size, kUrl, false);
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  static const auto t = table(kUrl);
  return decode(text, t);
}

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  return encode(data, size, kStd, true);
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  static const auto t = table(kStd);
  // Checked before stripping, so "Zg=" fails while "Zg==" passes on as "Zg". A third "=" stays in
  // the text and fails the table lookup.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && !text.empty() && text.back() == '=') {
    text.remove_suffix(1);
    ++pad;
  }
  return decode(text, t);
}

}  // namespace trelvo
