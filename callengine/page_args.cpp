/*
 * Looks up one key in a JSON value and turns it into a typed result. The readers share one lookup,
 * which folds "not an object", "no such key" and "null" into a single missing case, so they answer
 * all three with a fallback or an empty value. A value of the wrong type becomes an error naming
 * the key, except in the best-effort text read, which gives an empty string.
 */
#include "callengine/page_args.hpp"

#include <cmath>

namespace trelvo::callengine {

namespace {

// The pointer refers into `object`, so it holds only while that value lives unchanged; the readers
// copy out of it.
const nlohmann::json* field(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

std::string unreadable(const char* key) { return std::string("The call engine cannot read `") + key + "`."; }

Result<std::string> text_field(const nlohmann::json& object, const char* key, std::string fallback) {
  const nlohmann::json* v = field(object, key);
  if (!v) return fallback;
  if (!v->is_string()) return Error(unreadable(key));
  return v->get<std::string>();
}

std::string text_or_empty(const nlohmann::json& object, const char* key) {
  const nlohmann::json* v = field(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

Result<bool> flag_field(const nlohmann::json& object, const char* key, bool fallback) {
  const nlohmann::json* v = field(object, key);
  if (!v) return fallback;
  if (!v->is_boolean()) return Error(unreadable(key));
  return v->get<bool>();
}

Result<long long> whole_field(const nlohmann::json& object, const char* key, long long fallback, long long min,
                              long long max) {
  const nlohmann::json* v = field(object, key);
  if (!v) return fallback;
  if (v->is_number_integer()) {
    // Unsigned values above the signed range are out of every range the engine reads.
    if (v->is_number_unsigned() && v->get<unsigned long long>() > static_cast<unsigned long long>(max)) {
      return Error(unreadable(key));
    }
    // Converted only after the unsigned check: 18446744073709551615 would turn into -1 here and
    // could pass a range that allows negatives.
    long long n = v->get<long long>();
    if (n < min || n > max) return Error(unreadable(key));
    return n;
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    // The range is tested before the fraction is cut: with max 100, 99.9 gives 99 but 100.5 is
    // refused.
    if (!std::isfinite(d) || d < static_cast<double>(min) || d > static_cast<double>(max)) return Error(unreadable(key));
    return static_cast<long long>(d);
  }
  return Error(unreadable(key));
}

Result<nlohmann::json> object_field(const nlohmann::json& object, const char* key) {
  const nlohmann::json* v = field(object, key);
  if (!v) return nlohmann::json::object();
  if (!v->is_object()) return Error(unreadable(key));
  return *v;
}

}  // namespace trelvo::callengine
