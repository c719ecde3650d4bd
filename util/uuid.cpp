/*
 * Makes, reads and prints 16-byte identifiers. Both generators fill the whole array with random
 * bytes first and then overwrite the fixed parts, so that order must stay. parse peels off an
 * optional wrapper until 36 or 32 characters are left, and str writes the hyphenated form that
 * parse reads back.
 */
#include "util/uuid.hpp"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "util/hex.hpp"

namespace trelvo {
namespace {

// getrandom may deliver fewer bytes than asked for, so the loop continues behind those received. A
// failure throws, so no identifier is built from a partly filled array.
void fill_random(std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) throw std::runtime_error("the system random source failed");
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

}  // namespace

Uuid Uuid::v4() {
  Uuid u;
  fill_random(u.bytes.data(), u.bytes.size());
  // The high four bits of byte 6 hold the version and the top two of byte 8 the variant: random
  // bytes ff and ff become 4f and bf.
  u.bytes[6] = static_cast<std::uint8_t>(0x40 | (u.bytes[6] & 0x0f));
  u.bytes[8] = static_cast<std::uint8_t>(0x80 | (u.bytes[8] & 0x3f));
  return u;
}

Uuid Uuid::v7() {
  Uuid u;
  fill_random(u.bytes.data(), u.bytes.size());
  auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
  // The low 48 bits of the time go in with the most significant byte first, at shifts 40, 32 and
  // so on to 0. Comparing bytes therefore follows the clock; within one millisecond the order is
  // random.
  for (int i = 0; i < 6; ++i) u.bytes[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  u.bytes[6] = static_cast<std::uint8_t>(0x70 | (u.bytes[6] & 0x0f));
  u.bytes[8] = static_cast<std::uint8_t>(0x80 | (u.bytes[8] & 0x3f));
  return u;
}

std::optional<Uuid> Uuid::parse(std::string_view s) {
  // "urn:uuid:" in any case, before the hyphenated form.
  constexpr std::string_view kUrn = "urn:uuid:";
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (s.size() == kUrn.size() + 36 &&
      std::equal(kUrn.begin(), kUrn.end(), s.begin(), [&](char u, char c) { return u == lower(c); }))
    s.remove_prefix(kUrn.size());
  // Braces count only around the hyphenated form; 32 digits in braces make 34 characters and are
  // refused below.
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  bool hyphenated = s.size() == 36;
  if (!hyphenated && s.size() != 32) return std::nullopt;
  Uuid u;
  std::size_t j = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (s[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // Reading s[i + 1] stays in range because the digits come in even groups: 32 in one run, or 8,
    // 4, 4, 4 and 12 between hyphens.
    int hi = hex_value(s[i]), lo = hex_value(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.bytes[j++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return u;
}

std::string Uuid::str() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

}  // namespace trelvo
