/*
 * Turns CBOR bytes into a tree of Value items and back. Decoding is one recursive pass: item reads
 * a head byte and its argument, then fills a scalar, a string or a container whose children go
 * through item again. Failures travel as false returns, with the first message kept in the decoder
 * and handed out by decode. Encoding walks the tree with write, which takes its integer and length
 * heads from head and its floats from real, both choosing the shortest form. Input in a longer or
 * indefinite form is therefore accepted but comes out shorter.
 */
#include "workspace/cbor.hpp"

#include <cmath>
#include <cstring>

#include "workspace/error.hpp"

namespace trelvo::workspace::cbor {
namespace {

using Type = Value::Type;

// Keeps pos_ at or below in_.size(), so in_.size() - pos_ cannot wrap; each read checks the
// remainder before it advances. The input is held as a view and must outlive the decoder.
class Decoder {
 public:
  Decoder(std::string_view in, int max_depth) : in_(in), max_depth_(max_depth) {}

  // Expects a freshly constructed out, since children and string chunks are appended to what is
  // there. After a failure out may be half filled and should be dropped.
  bool item(Value& out, int depth) {
    if (pos_ >= in_.size()) return fail("unexpected end of input");
    // The top three bits are the major type and the low five the additional information: 0x83
    // gives major 4 and 3, an array of three items.
    auto ib = static_cast<unsigned char>(in_[pos_++]);
    int major = ib >> 5;
    int ai = ib & 31;
    // Major 7 goes first because its 31 is the break code and its 25 to 27 are floats, not
    // lengths.
    if (major == 7) return simple(out, ai);
    if (ai == 31) {
      if (major == 0 || major == 1 || major == 6) return fail("indefinite length on an integer or tag");
      return indefinite(out, major, depth);
    }
    std::uint64_t arg;
    if (!argument(ai, arg)) return false;
    switch (major) {
      case 0: out.type = Type::Unsigned; out.number = arg; return true;
      case 1: out.type = Type::Negative; out.number = arg; return true;
      case 2:
      case 3: {
        // Comparing with the remainder avoids computing pos_ + arg, which a huge declared length
        // could wrap.
        if (arg > in_.size() - pos_) return fail("string length beyond the input");
        out.type = major == 2 ? Type::Bytes : Type::Text;
        out.data.assign(in_.substr(pos_, arg));
        pos_ += arg;
        if (major == 3 && !is_valid_utf8(out.data)) return fail("text string is not valid UTF-8");
        return true;
      }
      case 4:
      case 5: {
        // The outermost item has depth 0, so a limit of 256 admits 256 nested containers with a
        // scalar inside the innermost, and refuses the 257th before descending.
        if (depth + 1 > max_depth_) return fail("nesting exceeds the depth limit");
        out.type = major == 4 ? Type::Array : Type::Map;
        std::uint64_t count = arg;  // a map's count is of pairs
        // Each item takes at least one byte: a count beyond the input cannot be satisfied.
        if (count > in_.size() - pos_ || (major == 5 && count > (in_.size() - pos_) / 2))
          return fail("container length beyond the input");
        // Cannot overflow, because a map's count was just limited to half the remaining bytes.
        std::uint64_t n = major == 5 ? count * 2 : count;
        for (std::uint64_t i = 0; i < n; ++i) {
          out.items.emplace_back();
          if (!item(out.items.back(), depth + 1)) return false;
        }
        return true;
      }
      case 6: {
        // A tag costs a level as well, since it recurses; otherwise a long run of tags could
        // exhaust the stack.
        if (depth + 1 > max_depth_) return fail("nesting exceeds the depth limit");
        out.type = Type::Tag;
        out.number = arg;
        out.items.emplace_back();
        return item(out.items.back(), depth + 1);
      }
    }
    return fail("unknown major type");
  }

  std::size_t pos() const { return pos_; }
  const std::string& error() const { return error_; }

 private:
  // Keeps the first message and returns false, so callers can fail in one statement. A non-empty
  // error_ also serves as the failure flag that users of at_break test.
  bool fail(const char* why) {
    if (error_.empty()) error_ = std::string(why) + " at byte " + std::to_string(pos_);
    return false;
  }

  // Values below 24 sit in the head itself; 24 to 27 announce 1, 2, 4 or 8 big-endian bytes. For
  // 19 03 e8 the two bytes give 3 * 256 + 232 = 1000.
  bool argument(int ai, std::uint64_t& arg) {
    if (ai < 24) { arg = static_cast<std::uint64_t>(ai); return true; }
    int width;
    switch (ai) {
      case 24: width = 1; break;
      case 25: width = 2; break;
      case 26: width = 4; break;
      case 27: width = 8; break;
      default: return fail("reserved additional information");
    }
    if (in_.size() - pos_ < static_cast<std::size_t>(width)) return fail("unexpected end of input");
    arg = 0;
    for (int i = 0; i < width; ++i) arg = (arg << 8) | static_cast<unsigned char>(in_[pos_++]);
    return true;
  }

  // False means either "no break here" or "out of input", so callers must look at error_ next.
  // When no error is set a byte is known to be waiting at pos_, and the break is consumed only
  // when found.
  bool at_break() {
    if (pos_ >= in_.size()) return fail("unexpected end of input");
    if (static_cast<unsigned char>(in_[pos_]) == 0xFF) { ++pos_; return true; }
    return false;
  }

  bool indefinite(Value& out, int major, int depth) {
    if (major == 2 || major == 3) {
      out.type = major == 2 ? Type::Bytes : Type::Text;
      for (;;) {
        if (at_break()) break;
        if (!error_.empty()) return false;
        auto ib = static_cast<unsigned char>(in_[pos_++]);
        // Chunks must be of the string's own type and of definite length, so chunked strings
        // cannot nest.
        if ((ib >> 5) != major || (ib & 31) == 31) return fail("invalid chunk in an indefinite string");
        std::uint64_t len;
        if (!argument(ib & 31, len)) return false;
        if (len > in_.size() - pos_) return fail("string length beyond the input");
        std::string_view chunk = in_.substr(pos_, len);
        // Each text chunk must be valid on its own: a character split across two chunks is refused
        // even if the joined text would be valid.
        if (major == 3 && !is_valid_utf8(chunk)) return fail("text string is not valid UTF-8");
        out.data.append(chunk);
        pos_ += len;
      }
      return true;
    }
    if (depth + 1 > max_depth_) return fail("nesting exceeds the depth limit");
    out.type = major == 4 ? Type::Array : Type::Map;
    for (;;) {
      if (at_break()) break;
      if (!error_.empty()) return false;
      out.items.emplace_back();
      if (!item(out.items.back(), depth + 1)) return false;
      // The value is read without looking for a break, so a break straight after a key reaches
      // simple and fails as unexpected.
      if (major == 5) {
        out.items.emplace_back();
        if (!item(out.items.back(), depth + 1)) return false;
      }
    }
    return true;
  }

  bool simple(Value& out, int ai) {
    if (ai < 24) { out.type = Type::Simple; out.number = static_cast<std::uint64_t>(ai); return true; }
    if (ai == 24) {
      if (pos_ >= in_.size()) return fail("unexpected end of input");
      auto v = static_cast<unsigned char>(in_[pos_++]);
      // Values below 24 have a one-byte form and 24 to 31 are reserved, so neither may appear in
      // the two-byte form.
      if (v < 32) return fail("simple value in a two-byte head below 32");
      out.type = Type::Simple;
      out.number = v;
      return true;
    }
    if (ai == 31) return fail("unexpected break");
    if (ai > 27) return fail("reserved additional information");
    std::uint64_t bits;
    if (!argument(ai, bits)) return false;
    out.type = Type::Float;
    // The argument already holds the float's bits as an integer; the wider forms copy those bits
    // into a float or double without converting them.
    if (ai == 25) out.real = half_to_double(static_cast<std::uint16_t>(bits));
    else if (ai == 26) { float f; auto b32 = static_cast<std::uint32_t>(bits); std::memcpy(&f, &b32, 4); out.real = f; }
    else std::memcpy(&out.real, &bits, 8);
    // Keep the width so that a re-encoding can tell a longer-than-needed float.
    out.number = static_cast<std::uint64_t>(ai);
    return true;
  }

  // Five exponent bits with bias 15 and ten mantissa bits. 0x3E00 has exponent 15 and mantissa
  // 512, giving (512 + 1024) * 2^-10 = 1.5. Exponent 0 has no implied leading bit and counts in
  // steps of 2^-24.
  static double half_to_double(std::uint16_t h) {
    int exp = (h >> 10) & 0x1F;
    int mant = h & 0x3FF;
    double v;
    if (exp == 0) v = std::ldexp(mant, -24);
    else if (exp != 31) v = std::ldexp(mant + 1024, exp - 25);
    else v = mant == 0 ? INFINITY : NAN;
    return (h & 0x8000) ? -v : v;
  }

  std::string_view in_;
  int max_depth_;
  std::size_t pos_ = 0;
  std::string error_;
};

// Picks the smallest argument that holds arg, so 1000 with major 0 becomes 19 03 e8. The shifts
// write the high byte first, and the cast keeps the low eight bits of each.
void head(std::string& out, int major, std::uint64_t arg) {
  auto m = static_cast<unsigned char>(major << 5);
  if (arg < 24) {
    out += static_cast<char>(m | arg);
  } else if (arg <= 0xFF) {
    out += static_cast<char>(m | 24);
    out += static_cast<char>(arg);
  } else if (arg <= 0xFFFF) {
    out += static_cast<char>(m | 25);
    for (int s = 8; s >= 0; s -= 8) out += static_cast<char>(arg >> s);
  } else if (arg <= 0xFFFFFFFFull) {
    out += static_cast<char>(m | 26);
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(arg >> s);
  } else {
    out += static_cast<char>(m | 27);
    for (int s = 56; s >= 0; s -= 8) out += static_cast<char>(arg >> s);
  }
}

// The shortest float width that keeps the value exactly (NaN as the canonical half).
void real(std::string& out, double d) {
  // NaN compares unequal to itself, so without this branch the exactness test below would send it
  // to the eight-byte form.
  if (std::isnan(d)) {
    out += static_cast<char>(0xF9);
    out += static_cast<char>(0x7E);
    out += static_cast<char>(0x00);
    return;
  }
  auto f = static_cast<float>(d);
  if (static_cast<double>(f) == d) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    // Moves the sign from bit 31 to bit 15; it is kept for zeros too, so -0.0 becomes f98000.
    std::uint32_t sign = (b >> 16) & 0x8000;
    int exp = static_cast<int>((b >> 23) & 0xFF);
    std::uint32_t mant = b & 0x7FFFFF;
    std::optional<std::uint16_t> half;
    if (exp == 0xFF) {
      half = static_cast<std::uint16_t>(sign | 0x7C00);  // infinity (NaN handled above)
    } else if (exp == 0 && mant == 0) {
      half = static_cast<std::uint16_t>(sign);
    } else {
      int e = exp - 127;
      // A normal half covers exponents -14 to 15 and drops 13 mantissa bits, which must all be
      // zero. For 1.5, e is 0 and mant 0x400000, giving 0x3C00 | 0x200 = 0x3E00.
      if (e >= -14 && e <= 15 && (mant & 0x1FFF) == 0) {
        half = static_cast<std::uint16_t>(sign | ((e + 15) << 10) | (mant >> 13));
      } else if (e < -14 && e >= -24) {
        std::uint32_t full = mant | 0x800000;  // 24 significant bits
        // For 2^-24, e is -24 and the shift 24 - 14 + 13 = 23, so 0x800000 becomes 1, the smallest
        // half. If a set bit would be shifted out, the value stays a single.
        int shift = -e - 14 + 13;              // bits lost turning it into a subnormal half
        if ((full & ((1u << shift) - 1)) == 0) half = static_cast<std::uint16_t>(sign | (full >> shift));
      }
    }
    if (half) {
      out += static_cast<char>(0xF9);
      out += static_cast<char>(*half >> 8);
      out += static_cast<char>(*half & 0xFF);
    } else {
      out += static_cast<char>(0xFA);
      for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(b >> s);
    }
    return;
  }
  std::uint64_t b;
  std::memcpy(&b, &d, 8);
  out += static_cast<char>(0xFB);
  for (int s = 56; s >= 0; s -= 8) out += static_cast<char>(b >> s);
}

// Appends as it goes, so out holds a partial encoding after a failure; encode then returns the
// error alone.
bool write(std::string& out, const Value& v, std::string& error) {
  switch (v.type) {
    case Type::Unsigned: head(out, 0, v.number); return true;
    case Type::Negative: head(out, 1, v.number); return true;
    case Type::Bytes: head(out, 2, v.data.size()); out += v.data; return true;
    case Type::Text: head(out, 3, v.data.size()); out += v.data; return true;
    case Type::Array:
      head(out, 4, v.items.size());
      for (const auto& i : v.items) if (!write(out, i, error)) return false;
      return true;
    case Type::Map:
      // Items alternate key and value, so an odd count has no valid pair count to write in the
      // head.
      if (v.items.size() % 2 != 0) { error = "a map holds a key without a value"; return false; }
      head(out, 5, v.items.size() / 2);
      for (const auto& i : v.items) if (!write(out, i, error)) return false;
      return true;
    case Type::Tag:
      if (v.items.size() != 1) { error = "a tag must hold exactly one item"; return false; }
      head(out, 6, v.number);
      return write(out, v.items[0], error);
    case Type::Simple:
      if (v.number < 24) { out += static_cast<char>(0xE0 | v.number); return true; }
      if (v.number >= 32 && v.number <= 255) {
        out += static_cast<char>(0xF8);
        out += static_cast<char>(v.number);
        return true;
      }
      error = "simple value " + std::to_string(v.number) + " cannot be encoded";
      return false;
    case Type::Float: real(out, v.real); return true;
  }
  error = "unknown item type";
  return false;
}

}  // namespace

// Reports how far the item reached instead of refusing what follows, so a caller that expects a
// single item must compare consumed with the input size.
std::variant<Decoded, std::string> decode(std::string_view input, int max_depth) {
  Decoder d(input, max_depth);
  Decoded r;
  if (!d.item(r.value, 0)) return d.error();
  r.consumed = d.pos();
  return r;
}

// Both alternatives are std::string, so the index has to be named; the type alone could not tell a
// result from an error.
std::variant<std::string, std::string> encode(const Value& value) {
  std::string out, error;
  if (!write(out, value, error)) return std::variant<std::string, std::string>(std::in_place_index<1>, error);
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(out));
}

// Works in 128 bits because the lowest value, -1 - (2^64 - 1) = -2^64, does not fit in 64.
std::optional<__int128> as_integer(const Value& v) {
  if (v.type == Type::Unsigned) return static_cast<__int128>(v.number);
  if (v.type == Type::Negative) return -1 - static_cast<__int128>(v.number);
  if (v.type == Type::Tag && (v.number == 2 || v.number == 3) && v.items.size() == 1 &&
      v.items[0].type == Type::Bytes) {
    // Leading zero bytes do not count toward the width.
    std::string_view b = v.items[0].data;
    while (!b.empty() && b.front() == '\0') b.remove_prefix(1);
    // Eight significant bytes are the most a CBOR integer can hold. An empty string is read as n =
    // 0, giving 0 for tag 2 and -1 for tag 3.
    if (b.size() > 8) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : b) n = (n << 8) | static_cast<unsigned char>(c);
    return v.number == 2 ? static_cast<__int128>(n) : -1 - static_cast<__int128>(n);
  }
  return std::nullopt;
}

}  // namespace trelvo::workspace::cbor
