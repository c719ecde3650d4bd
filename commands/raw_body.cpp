/*
 * Reads the headers and body of a raw call into checked values, answering failures with sentences
 * the calling command supplies. Header text passes the byte check in plain_header before
 * decoded_header decodes it, and numbers are parsed separately from text already fetched. The body
 * is accepted in either of its two forms and comes out as one byte vector.
 */
#include "commands/raw_body.hpp"

#include "util/base64.hpp"
#include "util/utf8.hpp"

namespace trelvo {

Result<std::string> plain_header(const RawCall& call, const std::string& name, const RawBodyMessages& m) {
  const std::string* value = call.header(name);
  if (!value) return Error(m.incomplete);
  for (unsigned char c : *value)
    if (!((c >= 0x20 && c <= 0x7e) || c == '\t')) return Error(m.invalid_metadata);
  return *value;
}


Result<std::string> decoded_header(const RawCall& call, const std::string& name, const RawBodyMessages& m) {
  TRELVO_TRY(std::string value, plain_header(call, name, m));
  auto bytes = base64url_decode(value);
  if (!bytes) return Error(m.invalid_metadata);
  std::string text(bytes->begin(), bytes->end());
  // Decoding can yield any bytes, so the ASCII check on the encoded value says nothing about the
  // result.
  if (!is_valid_utf8(text)) return Error(m.invalid_metadata);
  return text;
}

std::optional<std::uint64_t> parse_decimal_u64(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  // Refuses both an empty text and a lone "+".
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value cannot wrap. At 1844674407370955161 a next digit of 5
    // still fits, while 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Result<std::vector<std::uint8_t>> raw_request_bytes(const RawCall& call, const RawBodyMessages& m) {
  if (call.is_bytes()) return call.bytes();
  const Json& body = call.json();
  if (!body.is_array()) return Error(m.invalid_data);
  std::vector<std::uint8_t> out;
  out.reserve(body.size());
  for (const Json& v : body) {
    // Integers only: nlohmann keeps "1.0" and "1e2" as floating point, so they are refused here.
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() > 255) return Error(m.invalid_data);
      out.push_back(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
    } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 255) {
      out.push_back(static_cast<std::uint8_t>(v.get<std::int64_t>()));
    } else {
      return Error(m.invalid_data);
    }
  }
  return out;
}

}  // namespace trelvo
