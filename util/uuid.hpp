// UUIDs: version 7 made from the clock and the kernel's random source, version 4 from the random
// source alone, and a parser for the
// simple (32 hex digits), hyphenated, braced and URN forms, either case.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trelvo {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static Uuid v7();
  // Random: for identifiers that must not tell when they were made.
  static Uuid v4();
  static std::optional<Uuid> parse(std::string_view text);
  // Lower-case hyphenated form.
  std::string str() const;
  int version() const { return bytes[6] >> 4; }
  bool operator==(const Uuid&) const = default;
};

}  // namespace trelvo
