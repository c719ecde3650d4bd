/*
 * Walks UTF-8 text one scalar at a time, with utf8_sequence_length deciding how many bytes each
 * step takes. Counting and cutting need only the length and go through step; trimming also needs
 * the value and goes through decode_scalar. Both move on by one byte where no valid sequence
 * starts, so the loops advance on malformed text too. The views handed back point into the
 * caller's text and must not outlive it.
 */
#include "util/unicode_text.hpp"

#include "util/utf8.hpp"

namespace trelvo {

char32_t decode_scalar(std::string_view s, std::size_t i, std::size_t& length) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  length = utf8_sequence_length(s, i);
  switch (length) {
    case 0: length = 1; return 0xfffd;
    case 1: return b(0);
    // The length is non-zero only for a checked sequence, so the masks just strip the marker bits:
    // C3 AB gives 0x03 << 6 | 0x2b, which is 0xeb.
    case 2: return ((b(0) & 0x1f) << 6) | (b(1) & 0x3f);
    case 3: return ((b(0) & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3f) << 12) | ((b(2) & 0x3f) << 6) | (b(3) & 0x3f);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

namespace {

std::size_t step(std::string_view s, std::size_t i) {
  std::size_t n = utf8_sequence_length(s, i);
  return n ? n : 1;
}

}  // namespace

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += step(text, i)) ++count;
  return count;
}

bool scalar_count_within(std::string_view text, std::size_t min, std::size_t max) {
  std::size_t n = scalar_count(text);
  return n >= min && n <= max;
}

std::string_view scalar_prefix(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (; i < text.size() && count > 0; --count) i += step(text, i);
  return text.substr(0, i);
}

std::string_view scalar_prefix_within_bytes(std::string_view text, std::size_t max_bytes) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = step(text, i);
    if (i + n > max_bytes) break;
    i += n;
  }
  return text.substr(0, i);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0, n = 0;
  while (begin < text.size() && is_white_space(decode_scalar(text, begin, n))) begin += n;
  std::size_t end = begin;  // the end of the last scalar that is not White_Space
  // A single forward pass, since scalars cannot be decoded backwards here. For "a b " end moves to
  // 1, then to 3, and the last space leaves it there.
  for (std::size_t i = begin; i < text.size(); i += n)
    if (!is_white_space(decode_scalar(text, i, n))) end = i + n;
  return text.substr(begin, end - begin);
}

bool is_non_blank(std::string_view text) { return !trim_white_space(text).empty(); }

}  // namespace trelvo
