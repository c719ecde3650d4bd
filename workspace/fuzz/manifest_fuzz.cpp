// The manifest reader on any input; what it accepts must survive being written again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workspace/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trelvo::workspace;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto m = decode_manifest("/fuzz/manifest.qxm", in);
  if (!m.ok()) return 0;
  auto bytes = encode_manifest(m->name, m->id, m->created_at);
  if (!bytes.ok()) std::abort();
  auto back = decode_manifest("/fuzz/manifest.qxm", *bytes);
  if (!back.ok() || back->name != m->name || back->id != m->id || back->created_at != m->created_at) std::abort();
  return 0;
}
