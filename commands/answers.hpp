// The answers a command gives besides a plain JSON value, and how the bridge sends each:
//
// - bytes_answer: raw bytes. A call that accepts "application/octet-stream" gets them as they are;
//   any other call gets a JSON array of integers 0 to 255.
// - passed_unchanged: the account service's JSON text, checked to be one complete JSON text and
//   sent byte for byte (re-serialising would reorder keys, respell numbers and merge repeated keys).
// - any other JSON value: compact JSON.
// Both special forms travel inside the command's result as JSON binary values; only the bridge's
// encoder (CommandRegistry::encode_result) looks inside.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "account/request.hpp"
#include "commands/command.hpp"

namespace trelvo {

inline constexpr std::uint8_t kPassThroughSubtype = 0x4a;  // 'J'

inline Json bytes_answer(std::vector<std::uint8_t> bytes) { return Json::binary(std::move(bytes)); }

// `json_text` must already be one complete JSON text (see authorized_request_text).
inline Json passed_unchanged(std::string_view json_text) {
  return Json::binary(std::vector<std::uint8_t>(json_text.begin(), json_text.end()), kPassThroughSubtype);
}

inline bool is_passed_unchanged(const Json& answer) {
  return answer.is_binary() && answer.get_binary().has_subtype() &&
         answer.get_binary().subtype() == kPassThroughSubtype;
}

// An authorised request whose 2xx answer goes to the page unchanged: the service command's shape
// for answers "passed to the web user interface unchanged".
inline CommandResult authorized_request_unchanged(AuthClient& client, Method method, std::string_view path,
                                                  const Secret* body = nullptr, Timeout timeout = kApiTimeout) {
  TRELVO_TRY(std::string text, authorized_request_text(client, method, path, body, timeout));
  return passed_unchanged(text);
}

// One member of a 2xx object answer, passed on as the service wrote it. The member must be given
// once and have the shape `fits`; anything else is the invalid-response sentence.
inline CommandResult member_unchanged(const HttpAnswer& answer, const char* member, bool (*fits)(const Json&)) {
  TRELVO_TRY(std::string text, json_text(answer));
  auto doc = parse_strict(text);
  if (!doc) return Error(kInvalidResponse);
  ObjectReader root = ObjectReader::root(*doc);
  const Json* value = root.optional_any(member);
  if (!root.ok() || !value || !fits(*value)) return Error(kInvalidResponse);
  auto slice = member_text(text, member);
  if (!slice) return Error(kInvalidResponse);
  return passed_unchanged(*slice);
}

}  // namespace trelvo
