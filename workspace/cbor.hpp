// A small CBOR (RFC 8949) codec for the manifest and the object sections. The decoder reports how
// many bytes the item used and refuses nesting beyond a limit; the encoder writes the preferred
// serialisation (shortest heads, definite lengths), which the strict object reader compares with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trelvo::workspace::cbor {

struct Value {
  enum class Type { Unsigned, Negative, Bytes, Text, Array, Map, Tag, Simple, Float };
  Type type = Type::Simple;
  // Unsigned: the value. Negative: n for the value -1 - n. Tag: the tag number. Simple: its value
  // (20 false, 21 true, 22 null, 23 undefined).
  std::uint64_t number = 0;
  double real = 0;          // Float
  std::string data;         // Bytes, Text
  std::vector<Value> items; // Array; Map as key, value, key, value...; Tag: the tagged item

  static Value unsigned_int(std::uint64_t n) { Value v; v.type = Type::Unsigned; v.number = n; return v; }
  static Value negative(std::uint64_t n) { Value v; v.type = Type::Negative; v.number = n; return v; }
  static Value bytes(std::string_view b) { Value v; v.type = Type::Bytes; v.data = b; return v; }
  static Value text(std::string_view t) { Value v; v.type = Type::Text; v.data = t; return v; }
  static Value array(std::vector<Value> items) { Value v; v.type = Type::Array; v.items = std::move(items); return v; }
  bool is_text() const { return type == Type::Text; }
  bool is_bytes() const { return type == Type::Bytes; }
  bool is_array() const { return type == Type::Array; }
};

struct Decoded {
  Value value;
  std::size_t consumed = 0;
};

inline constexpr int kMaxDepth = 256;

// Decodes the one item at the start of `input`; bytes after it are left to the caller. The error
// is a one-line description of the fault.
std::variant<Decoded, std::string> decode(std::string_view input, int max_depth = kMaxDepth);

// Preferred serialisation of `value`. Fails only for values that cannot be written (a tag or
// simple value out of range); answers the description then.
std::variant<std::string, std::string> encode(const Value& value);
inline bool encoded(const std::variant<std::string, std::string>& r) { return r.index() == 0; }

// An integer item, bignum tags 2 and 3 included when they fit a CBOR integer (-2^64 .. 2^64-1).
std::optional<__int128> as_integer(const Value& value);

}  // namespace trelvo::workspace::cbor
