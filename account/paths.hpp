// The one form in which values from the page may enter an account-service path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace trelvo {

// `path` + "?limit=N", then "&key=cursor" with the cursor exactly as the service issued it. The
// cursor must be "position:uuid", so nothing in it can add a query member or change the path.
Result<std::string> paged_path(std::string_view path, std::string_view query_key, std::uint32_t limit,
                               const std::optional<std::string>& cursor);

// The canonical (lower-case hyphenated) text of a UUID in any accepted form.
Result<std::string> node_id_path(std::string_view id);

// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~, with upper-case hex digits.
std::string query_escape(std::string_view value);

// A user identifier: 22 base64url characters, answered unchanged.
Result<std::string> user_id_path(std::string_view id);

// "/api/auth/sessions/" + a session identifier of 43 base64url characters.
Result<std::string> session_id_path(std::string_view id);

// Whether `text` is an accepted UUID text (simple, hyphenated, braced or lower-case URN).
bool is_uuid_text(std::string_view text);

}  // namespace trelvo
