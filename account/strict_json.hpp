// The strict JSON layer for answers of the account service, over the strict parser of
// util/strict_json.hpp: a reader for records with required, optional and skipped members, and a
// byte-exact compact writer for request bodies.
#pragma once

#include "util/utf8.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/secret.hpp"
#include "util/strict_json.hpp"

namespace trelvo {

// Overwrites every string inside a parsed value (used where an answer carried a session key).
void wipe_json(Json& value);

// Reads the members of one object of a StrictDocument. A member that is repeated, missing while
// required, null, or of another JSON type makes the reader fail; unknown members are skipped.
class ObjectReader {
 public:
  // Fails (ok() false) when `value` is not an object.
  ObjectReader(const StrictDocument& doc, const Json& value, std::string pointer);
  static ObjectReader root(const StrictDocument& doc) { return ObjectReader(doc, doc.value, ""); }

  bool ok() const { return ok_; }

  std::string text(const char* name);
  std::optional<std::string> optional_text(const char* name);
  bool boolean(const char* name);
  bool optional_boolean(const char* name, bool fallback);
  std::int64_t int64(const char* name);
  std::uint64_t uint64(const char* name);
  std::optional<std::int64_t> optional_int64(const char* name);
  std::optional<std::uint64_t> optional_uint64(const char* name);
  // Optional members that may also be null (both read as nullopt); a number must not exceed `max`.
  std::optional<std::uint64_t> nullable_uint64(const char* name, std::uint64_t max = UINT64_MAX);
  std::optional<bool> nullable_boolean(const char* name);
  // Any JSON number, integer or not.
  double number(const char* name);
  // The same, as the value was written (an integer stays an integer), for passing it on.
  const Json* number_value(const char* name);
  // A list of texts.
  std::vector<std::string> texts(const char* name);
  // A list of objects, each with a reader of its own (fails unless every element is an object).
  std::vector<ObjectReader> objects(const char* name);
  // The member as an object reader of its own (fails unless it is an object).
  ObjectReader object(const char* name);
  // The same for an optional member: nullopt when absent (null is refused like any wrong type).
  std::optional<ObjectReader> optional_object(const char* name);
  // The member's value as it is, any JSON type but null.
  const Json* any(const char* name);
  // The member's value or nullptr when absent; fails only on repetition.
  const Json* optional_any(const char* name);

 private:
  const Json* find(const char* name, bool required);
  const StrictDocument* doc_;
  const Json* value_;
  std::string pointer_;
  bool ok_ = true;
};

// The text of the member `name` of a JSON object text exactly as written (whitespace around it
// excluded), for passing a part of an answer on unchanged. `object_text` must be one complete JSON
// text (parse_strict accepted it); nullopt when it is not an object or has no such member. Of a
// member given twice the first counts, so callers refuse repeated members first.
std::optional<std::string_view> member_text(std::string_view object_text, std::string_view name);

// The ordered writer for request bodies: compact JSON, members in the order they are added (the
// order the service's records declare, never a sorted map), text escaped as JSON requires.
// Writes into a Secret because most bodies carry a proof, a seed phrase or a key.
class JsonObjectWriter {
 public:
  JsonObjectWriter() { out_.append('{'); }
  JsonObjectWriter& text(std::string_view name, std::string_view value);
  // The text, or null when absent.
  JsonObjectWriter& optional_text(std::string_view name, const std::optional<std::string>& value);
  JsonObjectWriter& integer(std::string_view name, std::int64_t value);
  JsonObjectWriter& unsigned_integer(std::string_view name, std::uint64_t value);
  JsonObjectWriter& boolean(std::string_view name, bool value);
  JsonObjectWriter& null(std::string_view name);
  // The value, or null when absent.
  JsonObjectWriter& optional_unsigned_integer(std::string_view name, std::optional<std::uint64_t> value);
  JsonObjectWriter& optional_boolean(std::string_view name, std::optional<bool> value);
  // A value finished by another writer (an object or an array nested in this one).
  JsonObjectWriter& value(std::string_view name, const Secret& written);
  // False once a text given was not valid UTF-8: such a body cannot be sent.
  bool ok() const { return ok_; }
  Secret finish() &&;

 private:
  void name(std::string_view n);
  void string(std::string_view s);
  Secret out_;
  bool first_ = true;
  bool ok_ = true;
};

// The same for a JSON array: values in the order they are added.
class JsonArrayWriter {
 public:
  JsonArrayWriter() { out_.append('['); }
  JsonArrayWriter& text(std::string_view value);
  JsonArrayWriter& value(const Secret& written);
  bool ok() const { return ok_; }
  Secret finish() &&;

 private:
  void separate();
  Secret out_;
  bool first_ = true;
  bool ok_ = true;
};


}  // namespace trelvo
