/*
 * Builds a call from a request's parts. The headers are stored before the body is looked at,
 * because the stored content type decides whether the bytes are kept or parsed.
 */
#include "shell/ipc_call.hpp"

#include <algorithm>
#include <cctype>

#include "shell/embedded_assets.hpp"
#include "util/strict_json.hpp"

namespace trelvo {

std::string ipc_command_name(std::string_view request_path) {
  std::string name = percent_decode(request_path).value_or("");
  // Drops one slash only: "//a" becomes "/a".
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  return name;
}

Call decode_ipc_call(std::string name, const std::vector<std::pair<std::string, std::string>>& headers,
                     std::vector<std::uint8_t> body) {
  Call call;
  call.name = std::move(name);
  for (const auto& [key, value] : headers) {
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // emplace leaves an existing entry alone, which is what makes the first of a repeated header
    // count.
    call.body.headers.emplace(std::move(lower), value);
  }
  const std::string* type = call.body.header("content-type");
  // A prefix test, so parameters after the type, as in "application/octet-stream; charset=binary",
  // still mean bytes.
  if (type && type->rfind("application/octet-stream", 0) == 0) {
    call.body.body = std::move(body);
    return call;
  }
  if (body.empty()) {
    call.body.body = Json::object();
    return call;
  }
  auto doc = parse_strict(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!doc) {
    // Null, unlike the empty record an empty body gives.
    call.body.body = Json();
    return call;
  }
  call.body.body = std::move(doc->value);
  call.body.repeated = std::move(doc->repeated);
  return call;
}

}  // namespace trelvo
