// Decoding an IPC request into a call, apart from WebKit so it can be tested alone: the command
// name from the request path, the headers, and the body as bytes or as strictly parsed JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/command_registry.hpp"

namespace trelvo {

// The path's percent-decoded name ("/auth_me" → "auth_me"); "" when the path is malformed.
std::string ipc_command_name(std::string_view request_path);

// A call from the decoded name, the request's headers as sent (names in any case, the first of a
// repeated header counting) and its body. A body whose content type starts with
// "application/octet-stream" stays bytes; any other body is JSON: empty is an empty record, text
// that is not one complete JSON text is null (no command's argument reads it), and a member given
// twice is noted for the argument reader to refuse.
Call decode_ipc_call(std::string name, const std::vector<std::pair<std::string, std::string>>& headers,
                     std::vector<std::uint8_t> body);

}  // namespace trelvo
