// The path helpers on any input: nothing they accept can leave its place in the path or query.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account/paths.hpp"

namespace {
bool plain(std::string_view s, std::string_view extra) {
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              extra.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trelvo;
  std::string in(reinterpret_cast<const char*>(data), size);
  if (auto p = paged_path("/api/x", "after", 20, in)) {
    // An accepted cursor consists of digits, an optional "+", colons and a UUID that may be
    // braced, hence these extra characters. A "&", "#", "/" or "%" getting through would abort.
    if (!plain(in, "+:-{}")) std::abort();
    if (*p != "/api/x?limit=20&after=" + in) std::abort();
  }
  // Checks the answer rather than the input, because the UUID is rewritten: 32 hex digits and 4
  // hyphens make 36 characters.
  if (auto id = node_id_path(in); id && (id->size() != 36 || !plain(*id, "-"))) std::abort();
  if (auto id = user_id_path(in); id && (*id != in || !plain(in, "-_"))) std::abort();
  if (auto p = session_id_path(in); p && !plain(in, "-_")) std::abort();
  if (!plain(query_escape(in), "%-._~")) std::abort();
  return 0;
}
