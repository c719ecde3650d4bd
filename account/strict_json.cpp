/*
 * Reads and writes JSON objects strictly, gathering failures in a flag instead of throwing at each
 * one. ObjectReader looks members up through find; a missing required member, a wrong type or a
 * repeated name clears ok_, and later lookups then find nothing, so a caller can read its fields
 * in a row and check ok() once. The writers build their text in a Secret and clear ok_ for text
 * that is not UTF-8 or an empty embedded value. member_text works on the raw text instead, to cut
 * out a value exactly as written.
 */
#include "account/strict_json.hpp"

#include <limits>
#include <vector>

namespace trelvo {

void wipe_json(Json& value) {
  if (value.is_string()) {
    wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& item : value) wipe_json(item);
  }
}

// Holds pointers to doc and value, not copies, so both must outlive the reader. pointer is the
// path of value within the document, needed to look up repeated names. A value that is not an
// object starts the reader as failed.
ObjectReader::ObjectReader(const StrictDocument& doc, const Json& value, std::string pointer)
    : doc_(&doc), value_(&value), pointer_(std::move(pointer)), ok_(value.is_object()) {}

// Null with ok_ still true means an absent optional member. A failed reader finds nothing more, so
// the first failure sticks. A repeated name fails even an optional lookup, since the parsed object
// holds one value per name and cannot show that there were several.
const Json* ObjectReader::find(const char* name, bool required) {
  if (!ok_) return nullptr;
  std::string member = pointer_ + "/" + json_pointer_token(name);
  if (doc_->repeated.count(member)) {
    ok_ = false;
    return nullptr;
  }
  auto it = value_->find(name);
  if (it == value_->end()) {
    if (required) ok_ = false;
    return nullptr;
  }
  return &*it;
}

std::string ObjectReader::text(const char* name) {
  const Json* v = find(name, true);
  if (!v || !v->is_string()) {
    ok_ = false;
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> ObjectReader::optional_text(const char* name) {
  const Json* v = find(name, false);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    ok_ = false;
    return std::nullopt;
  }
  return v->get<std::string>();
}

bool ObjectReader::boolean(const char* name) {
  const Json* v = find(name, true);
  if (!v || !v->is_boolean()) {
    ok_ = false;
    return false;
  }
  return v->get<bool>();
}

// The fallback is meant for an absent member; a null or a text also returns it, but fails the
// reader.
bool ObjectReader::optional_boolean(const char* name, bool fallback) {
  const Json* v = find(name, false);
  if (!v) return fallback;
  if (!v->is_boolean()) {
    ok_ = false;
    return fallback;
  }
  return v->get<bool>();
}

// The JSON library stores non-negative integers from parsed text as unsigned, and its integer test
// accepts those too, so signedness is checked as well. 9223372036854775807 passes, one more fails,
// and 5.0 fails because it is stored as floating point.
std::int64_t ObjectReader::int64(const char* name) {
  const Json* v = find(name, true);
  if (v && v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v && v->is_number_unsigned() &&
      v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v->get<std::uint64_t>());
  ok_ = false;
  return 0;
}

std::uint64_t ObjectReader::uint64(const char* name) {
  const Json* v = find(name, true);
  if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  ok_ = false;
  return 0;
}

namespace {
bool fits_int64(const Json& v) {
  if (v.is_number_unsigned())
    return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return v.is_number_integer();
}
bool fits_uint64(const Json& v) {
  if (v.is_number_unsigned()) return true;
  return v.is_number_integer() && v.get<std::int64_t>() >= 0;
}
}  // namespace

std::optional<std::int64_t> ObjectReader::optional_int64(const char* name) {
  const Json* v = find(name, false);
  if (!v) return std::nullopt;
  if (!fits_int64(*v)) {
    ok_ = false;
    return std::nullopt;
  }
  return v->is_number_unsigned() ? static_cast<std::int64_t>(v->get<std::uint64_t>()) : v->get<std::int64_t>();
}

std::optional<std::uint64_t> ObjectReader::optional_uint64(const char* name) {
  const Json* v = find(name, false);
  if (!v) return std::nullopt;
  if (!fits_uint64(*v)) {
    ok_ = false;
    return std::nullopt;
  }
  return v->is_number_unsigned() ? v->get<std::uint64_t>() : static_cast<std::uint64_t>(v->get<std::int64_t>());
}

// Absent and null both give nullopt and leave ok_ alone; a number above max fails. With max 100,
// 100 is returned and 101 clears ok_.
std::optional<std::uint64_t> ObjectReader::nullable_uint64(const char* name, std::uint64_t max) {
  const Json* v = find(name, false);
  if (!v || v->is_null()) return std::nullopt;
  if (!fits_uint64(*v)) {
    ok_ = false;
    return std::nullopt;
  }
  auto n = v->is_number_unsigned() ? v->get<std::uint64_t>() : static_cast<std::uint64_t>(v->get<std::int64_t>());
  if (n > max) {
    ok_ = false;
    return std::nullopt;
  }
  return n;
}

std::optional<bool> ObjectReader::nullable_boolean(const char* name) {
  const Json* v = find(name, false);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) {
    ok_ = false;
    return std::nullopt;
  }
  return v->get<bool>();
}

double ObjectReader::number(const char* name) {
  const Json* v = find(name, true);
  if (!v || !v->is_number()) {
    ok_ = false;
    return 0;
  }
  return v->get<double>();
}

// Hands out the stored number itself, so the caller can still tell an integer from floating point,
// which number() loses by converting to double.
const Json* ObjectReader::number_value(const char* name) {
  const Json* v = find(name, true);
  if (!v || !v->is_number()) {
    ok_ = false;
    return nullptr;
  }
  return v;
}

// One item that is not a string drops the whole list: ["a", 1] gives an empty vector and a failed
// reader. An empty array is valid.
std::vector<std::string> ObjectReader::texts(const char* name) {
  const Json* v = find(name, true);
  std::vector<std::string> out;
  if (!v || !v->is_array()) {
    ok_ = false;
    return out;
  }
  for (const auto& item : *v) {
    if (!item.is_string()) {
      ok_ = false;
      return {};
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Each element's reader carries its index in the path, so repeated names inside it are found. An
// element that is not an object fails this reader too. Failures met later, while reading an
// element, stay in that element's reader and must be checked there.
std::vector<ObjectReader> ObjectReader::objects(const char* name) {
  const Json* v = find(name, true);
  std::vector<ObjectReader> out;
  if (!v || !v->is_array()) {
    ok_ = false;
    return out;
  }
  std::string base = pointer_ + "/" + json_pointer_token(name) + "/";
  for (std::size_t i = 0; i < v->size(); ++i) {
    out.emplace_back(*doc_, (*v)[i], base + std::to_string(i));
    if (!out.back().ok()) ok_ = false;
  }
  return out;
}

// Asks contains directly, because object() would fail on an absent member. A repeated name is
// passed on so that its lookup fails; a null counts as present and fails as well.
std::optional<ObjectReader> ObjectReader::optional_object(const char* name) {
  if (!ok_) return std::nullopt;
  if (!value_->contains(name) && !doc_->repeated.count(pointer_ + "/" + json_pointer_token(name)))
    return std::nullopt;
  return object(name);
}

ObjectReader ObjectReader::object(const char* name) {
  const Json* v = find(name, true);
  // Static, so the pointer that the inner reader keeps stays valid after the return; being null,
  // it makes that reader start as failed.
  static const Json kNull;
  ObjectReader inner(*doc_, v ? *v : kNull, pointer_ + "/" + json_pointer_token(name));
  if (!inner.ok()) ok_ = false;
  return inner;
}

const Json* ObjectReader::any(const char* name) {
  const Json* v = find(name, true);
  if (!v || v->is_null()) {
    ok_ = false;
    return nullptr;
  }
  return v;
}

// A null member comes back as a pointer to a null value, unlike in any(), which refuses it.
const Json* ObjectReader::optional_any(const char* name) { return find(name, false); }

namespace {

// Scanning a text that is known to be JSON: only where values begin and end matters.
std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// From the opening quote to just past the closing one.
std::size_t skip_string(std::string_view t, std::size_t i) {
  // A backslash takes the next character along, so an escaped quote does not end the string.
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') ++i;
    else if (t[i] == '"') return i + 1;
  }
  return t.size();
}

std::size_t skip_value(std::string_view t, std::size_t i) {
  if (i >= t.size()) return i;
  if (t[i] == '"') return skip_string(t, i);
  if (t[i] == '{' || t[i] == '[') {
    // One counter does for both kinds of bracket because the text is known to be JSON. In
    // {"a":[1]},2 the depth goes 1, 2, 1, 0 and the scan stops at the comma. Strings are skipped
    // whole, so brackets inside them do not count.
    int depth = 0;
    while (i < t.size()) {
      char c = t[i];
      if (c == '"') {
        i = skip_string(t, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' &&
         t[i] != '\n' && t[i] != '\r')
    ++i;
  return i;
}

}  // namespace

// Returns the first top-level member of that name as a view into t, whose buffer must outlive it.
// The spelling is kept: {"n": 1.50} gives 1.50 for n. An absent name or a text that is not an
// object gives nullopt.
std::optional<std::string_view> member_text(std::string_view t, std::string_view name) {
  std::size_t i = skip_space(t, 0);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  i = skip_space(t, i + 1);
  while (i < t.size() && t[i] == '"') {
    std::size_t key_end = skip_string(t, i);
    // Keys may be written with escapes; compare them decoded.
    auto key = Json::parse(t.substr(i, key_end - i), nullptr, false);
    i = skip_space(t, key_end);
    if (i >= t.size() || t[i] != ':') return std::nullopt;
    std::size_t start = skip_space(t, i + 1);
    std::size_t end = skip_value(t, start);
    if (key.is_string() && key.get_ref<const std::string&>() == name) return t.substr(start, end - start);
    i = skip_space(t, end);
    if (i >= t.size() || t[i] != ',') return std::nullopt;
    i = skip_space(t, i + 1);
  }
  return std::nullopt;
}

namespace {

// Appends `s` as a JSON string; false when it is not UTF-8.
bool append_json_string(Secret& out_, std::string_view s) {
  bool ok = is_valid_utf8(s);
  static constexpr char kHex[] = "0123456789abcdef";
  // Room for the text and its two quotes; escapes that need more grow the buffer through append,
  // which wipes the old one.
  out_.reserve(out_.size() + s.size() + 2);
  out_.append('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out_.append("\\\""); break;
      case '\\': out_.append("\\\\"); break;
      case '\b': out_.append("\\b"); break;
      case '\f': out_.append("\\f"); break;
      case '\n': out_.append("\\n"); break;
      case '\r': out_.append("\\r"); break;
      case '\t': out_.append("\\t"); break;
      default:
        if (c < 0x20) {
          char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          out_.append(std::string_view(esc, 6));
        } else {
          out_.append(ch);
        }
    }
  }
  out_.append('"');
  return ok;
}

}  // namespace

// Must come before each value, as it also places the comma that parts a member from the one
// before.
void JsonObjectWriter::name(std::string_view n) {
  if (!first_) out_.append(',');
  first_ = false;
  string(n);
  out_.append(':');
}

void JsonObjectWriter::string(std::string_view s) {
  if (!append_json_string(out_, s)) ok_ = false;
}

JsonObjectWriter& JsonObjectWriter::text(std::string_view n, std::string_view value) {
  name(n);
  string(value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::integer(std::string_view n, std::int64_t value) {
  name(n);
  out_.append(std::to_string(value));
  return *this;
}

JsonObjectWriter& JsonObjectWriter::boolean(std::string_view n, bool value) {
  name(n);
  out_.append(value ? "true" : "false");
  return *this;
}

// Callable only on an rvalue, since it moves the buffer out and leaves the writer spent.
Secret JsonObjectWriter::finish() && {
  out_.append('}');
  return std::move(out_);
}

JsonObjectWriter& JsonObjectWriter::unsigned_integer(std::string_view n, std::uint64_t value) {
  name(n);
  out_.append(std::to_string(value));
  return *this;
}

JsonObjectWriter& JsonObjectWriter::null(std::string_view n) {
  name(n);
  out_.append("null");
  return *this;
}

// No value is written as null, so the member is present either way.
JsonObjectWriter& JsonObjectWriter::optional_unsigned_integer(std::string_view n, std::optional<std::uint64_t> value) {
  return value ? unsigned_integer(n, *value) : null(n);
}

JsonObjectWriter& JsonObjectWriter::optional_boolean(std::string_view n, std::optional<bool> value) {
  return value ? boolean(n, *value) : null(n);
}

JsonObjectWriter& JsonObjectWriter::optional_text(std::string_view n, const std::optional<std::string>& value) {
  return value ? text(n, *value) : null(n);
}

// Inserts text that must already be JSON: it is neither quoted nor parsed. Empty text fails the
// writer, as nothing would follow the colon.
JsonObjectWriter& JsonObjectWriter::value(std::string_view n, const Secret& written) {
  name(n);
  if (written.empty()) ok_ = false;
  out_.append(written.view());
  return *this;
}

JsonArrayWriter& JsonArrayWriter::text(std::string_view value) {
  separate();
  if (!append_json_string(out_, value)) ok_ = false;
  return *this;
}

JsonArrayWriter& JsonArrayWriter::value(const Secret& written) {
  separate();
  if (written.empty()) ok_ = false;
  out_.append(written.view());
  return *this;
}

void JsonArrayWriter::separate() {
  if (!first_) out_.append(',');
  first_ = false;
}

Secret JsonArrayWriter::finish() && {
  out_.append(']');
  return std::move(out_);
}

}  // namespace trelvo
