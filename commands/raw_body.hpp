// The raw-body chunk protocol shared by the commands that receive files in pieces: the chunk as the
// call's body (raw bytes, or a JSON array of byte values) and its arguments as `x-trelvo-*` headers
// (texts in base64url without padding, numbers in plain decimal).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/command.hpp"

namespace trelvo {

// The sentences a command answers for headers and bodies it cannot use.
struct RawBodyMessages {
  const char* incomplete;        // a header is absent
  const char* invalid_metadata;  // a header value is not visible ASCII, base64url or UTF-8
  const char* invalid_data;      // the body is neither bytes nor an array of byte values
};

// The header's value as text: absent gives `incomplete`; a byte that is neither visible ASCII
// (0x20–0x7E) nor a tab gives `invalid_metadata`. An empty value passes.
Result<std::string> plain_header(const RawCall& call, const std::string& name, const RawBodyMessages& m);

// The header's value decoded from base64url without padding into UTF-8 text.
Result<std::string> decoded_header(const RawCall& call, const std::string& name, const RawBodyMessages& m);

// A decimal number: an optional "+" and one or more digits (leading zeros allowed), at most
// 18446744073709551615. Nothing else: no blanks, no "-", no other character.
std::optional<std::uint64_t> parse_decimal_u64(const std::string& text);

// The chunk: the raw bytes as sent, or the values of a JSON array of integers 0 to 255.
Result<std::vector<std::uint8_t>> raw_request_bytes(const RawCall& call, const RawBodyMessages& m);


}  // namespace trelvo
