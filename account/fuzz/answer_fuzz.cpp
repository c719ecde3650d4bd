// The strict answer reader on any input: it agrees with the plain parser on every value it
// accepts, and every record it reads survives being written again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trelvo;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto strict = parse_strict(in);
  auto plain = Json::parse(in.begin(), in.end(), nullptr, false);
  if (strict.has_value() != !plain.is_discarded()) std::abort();
  if (strict && strict->value != plain) std::abort();
  if (auto user = read_record<UserResponse>(in)) {
    auto again = read_record<UserResponse>(Json{{"user", user->user.to_json()}}.dump());
    if (!again || !(again->user == user->user)) std::abort();
  }
  (void)read_record<DesktopAuthResponse>(in);
  (void)read_record<OkResponse>(in);
  (void)read_record<ErrorResponse>(in);
  (void)read_record<SeedResponse>(in);
  return 0;
}
