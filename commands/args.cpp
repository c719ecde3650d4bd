/*
 * Checks a call's JSON arguments against the declared specs and gives typed access to the result.
 * Both public readers share read_from, which walks the specs in order, looks each key up and hands
 * its value to read_value. That function and read_record call each other for nested records,
 * rewriting each declared record in place. The checks return an optional detail, empty on success,
 * and read_from turns the first detail into the refusal. The getters run later on the checked
 * object and convert without checking types again.
 */
#include "commands/args.hpp"

#include "util/strict_json.hpp"

namespace trelvo {

// Both tests are needed: read_from leaves an absent or null optional argument out of its result,
// while read_record stores an explicit null for an absent optional field. The get throws if the
// value is not a string, so the key must have been declared with a text kind.
std::optional<std::string> CommandArgs::optional_text(const char* key) const {
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// The conversion to 32 bits has no range check of its own. It relies on the kind checked earlier;
// under a 64-bit kind, 4294967296 would come out as 0.
std::optional<std::uint32_t> CommandArgs::optional_count(const char* key) const {
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return std::nullopt;
  return it->get<std::uint32_t>();
}

std::optional<std::uint64_t> CommandArgs::optional_size(const char* key) const {
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<bool> CommandArgs::optional_flag(const char* key) const {
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return std::nullopt;
  return it->get<bool>();
}

// The returned reader points into this reader's JSON and copies nothing, so it must not outlive
// that object.
CommandArgs CommandArgs::record(const char* key) const { return CommandArgs(*this, key, &at(key)); }

// Every element's reader gets the list's own key, so an error raised on one names the list and not
// the position in it.
std::vector<CommandArgs> CommandArgs::records(const char* key) const {
  std::vector<CommandArgs> out;
  for (const Json& item : at(key)) out.push_back(CommandArgs(*this, key, &item));
  return out;
}

// Inside a record the outer argument's key wins over the field's: an error on avatarMimeType read
// through `input` is reported against `input`.
Error CommandArgs::argument_error(const char* key, const std::string& detail) const {
  return Error("invalid args `" + std::string(record_key_ ? record_key_ : key) + "` for command `" + command_ +
               "`: " + detail);
}

// Strings and floats go through dump, so quotes come out escaped and 1e2 reads as 100.0. Signed
// and unsigned integers are read separately because values above INT64_MAX fit only the unsigned
// type. Arrays and objects are named without their contents.
std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

namespace {

using Detail = std::optional<std::string>;

std::string type_error(const Json& v, const std::string& expected) {
  return "invalid type: " + describe_json(v) + ", expected " + expected;
}

// The unsigned test comes first because is_number_integer is true for unsigned values too, and
// reading a large one as int64 would turn it negative. With max 255, 256 fails in the first branch
// and -1 in the second, both as an invalid value; 1.0 reaches the end as an invalid type.
Detail check_unsigned(const Json& v, std::uint64_t max, const char* name) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > max) return "invalid value: " + describe_json(v) + ", expected " + name;
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    // Non-negative values built in C++ are signed integers in the JSON value; the number counts.
    if (v.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max) return std::nullopt;
    return "invalid value: " + describe_json(v) + ", expected " + name;
  }
  return type_error(v, name);
}

Detail check_signed(const Json& v) {
  // Only the upper end needs a test: 9223372036854775807 passes, one more is refused. Any value
  // held as signed already fits.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return "invalid value: " + describe_json(v) + ", expected i64";
  if (v.is_number_integer()) return std::nullopt;
  return type_error(v, "i64");
}

// Decides where null or an absent key means none. An optional kind missing from this list would
// have its null refused by read_value. Any is left out on purpose of its contract: its null is a
// value, and its key must be present.
bool optional_kind(ArgKind k) {
  return k == ArgKind::OptionalText || k == ArgKind::OptionalFlag || k == ArgKind::OptionalCount ||
         k == ArgKind::OptionalSize || k == ArgKind::OptionalByte;
}

Detail read_value(ArgKind kind, const RecordSpec* record, Json& v);

// Without a field list a record is only checked to be an object and is kept as sent, unknown
// fields included.
bool declared(const RecordSpec* record) { return record && !record->fields.empty(); }
std::string struct_name(const RecordSpec* record) { return record ? std::string("struct ") + record->name : "a map"; }

// A record in object or positional form, rewritten in place into the object form.
Detail read_record(const RecordSpec& spec, Json& v) {
  std::string expected = std::string("struct ") + spec.name;
  // The positional form is first turned into an object, so both forms pass the same field checks
  // below. ["n1","p1","public"] becomes nodeId, postId and space by declared order. The length
  // must match exactly, even where trailing fields are optional.
  if (v.is_array() && spec.positional) {
    if (v.size() != spec.fields.size())
      return "invalid length " + std::to_string(v.size()) + ", expected " + expected + " with " +
             std::to_string(spec.fields.size()) + " elements";
    Json object = Json::object();
    for (std::size_t i = 0; i < spec.fields.size(); ++i) object[spec.fields[i].key] = std::move(v[i]);
    v = std::move(object);
  }
  if (!v.is_object()) return type_error(v, expected);
  Json out = Json::object();
  for (const FieldSpec& f : spec.fields) {
    auto it = v.find(f.key);
    // Null counts as none only for optional kinds. A field with a fallback may be absent, but a
    // null sent for it goes on to read_value and is judged by its kind.
    bool none = it == v.end() || (it->is_null() && optional_kind(f.kind));
    if (none) {
      if (optional_kind(f.kind)) {
        out[f.key] = nullptr;
      } else if (f.fallback) {
        // The fallback skips read_value, so its text must be valid JSON and already fit the
        // field's kind.
        out[f.key] = Json::parse(f.fallback);
      } else {
        return "missing field `" + std::string(f.key) + "`";
      }
      continue;
    }
    if (auto detail = read_value(f.kind, f.record, *it)) return detail;
    // Only declared fields are moved across; unknown ones vanish when v is replaced below. After a
    // failure v may be partly emptied, so callers must drop it.
    out[f.key] = std::move(*it);
  }
  v = std::move(out);
  return std::nullopt;
}

// Callers filter out null for optional kinds first, which is why those share the checks of the
// required ones.
Detail read_value(ArgKind kind, const RecordSpec* record, Json& v) {
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText:
      if (!v.is_string()) return type_error(v, "a string");
      return std::nullopt;
    case ArgKind::Count:
    case ArgKind::OptionalCount: return check_unsigned(v, 0xffffffffULL, "u32");
    case ArgKind::Size:
    case ArgKind::OptionalSize: return check_unsigned(v, ~0ULL, "u64");
    case ArgKind::OptionalByte: return check_unsigned(v, 0xff, "u8");
    case ArgKind::Integer: return check_signed(v);
    case ArgKind::Flag:
    case ArgKind::OptionalFlag:
      if (!v.is_boolean()) return type_error(v, "a boolean");
      return std::nullopt;
    case ArgKind::TextList:
      if (!v.is_array()) return type_error(v, "a sequence");
      for (auto& item : v)
        if (!item.is_string()) return type_error(item, "a string");
      return std::nullopt;
    case ArgKind::Record:
      if (!declared(record)) return v.is_object() ? Detail() : type_error(v, struct_name(record));
      return read_record(*record, v);
    case ArgKind::RecordList:
      if (!v.is_array()) return type_error(v, "a sequence");
      for (auto& item : v) {
        if (!declared(record)) {
          if (!item.is_object()) return type_error(item, struct_name(record));
        } else if (auto detail = read_record(*record, item)) {
          return detail;
        }
      }
      return std::nullopt;
    case ArgKind::Any: return std::nullopt;
  }
  return std::nullopt;
}

// The first member given twice under the top-level key `key`, by its pointer.
const std::string* repeated_under(const RawCall& call, const std::string& key) {
  std::string token = json_pointer_token(key);
  for (const std::string& pointer : call.repeated) {
    std::string_view p(pointer);
    // The character after the token must be the end or a slash, so `limit` matches /limit and
    // /limit/x but not /limits.
    if (p.substr(1, token.size()) == token && (p.size() == token.size() + 1 || p[token.size() + 1] == '/'))
      return &pointer;
  }
  return nullptr;
}

// Reads the arguments of `call`; with `taken`, the call's own JSON body, each value is moved out
// of it instead of copied.
Result<Json> read_from(const char* command, const std::vector<ArgSpec>& args, const RawCall& call, Json* taken) {
  auto fail = [&](const std::string& key, const std::string& detail) {
    return Error("invalid args `" + key + "` for command `" + command + "`: " + detail);
  };
  Json out = Json::object();
  for (const ArgSpec& a : args) {
    if (call.is_bytes())
      return fail(a.key, "command " + std::string(command) + " expected a value for key " + a.key +
                             " but the IPC call used a bytes payload");
    const Json& object = call.json();
    const Json* value = nullptr;
    Json* source = nullptr;
    if (object.is_object()) {
      auto it = object.find(a.key);
      if (it != object.end()) value = &*it;
      if (taken && value) source = &taken->at(a.key);
    }
    // Repeats are checked before absence and null, so a key sent first as null and then with a
    // value is still refused.
    if (const std::string* pointer = repeated_under(call, a.key)) return fail(a.key, duplicate_member_detail(*pointer));
    if (!value) {
      if (optional_kind(a.kind)) continue;
      return fail(a.key, "command " + std::string(command) + " missing required key " + a.key);
    }
    if (value->is_null() && optional_kind(a.kind)) continue;
    // The move happens before the check, so a refused value is gone from the call's body as well.
    Json read = source ? std::move(*source) : *value;
    if (auto detail = read_value(a.kind, a.record, read)) return fail(a.key, *detail);
    out[a.key] = std::move(read);
  }
  // A member given twice outside every argument is refused too: the page never sends one.
  if (!call.is_bytes() && !call.repeated.empty()) {
    const std::string& pointer = *call.repeated.begin();
    // For /extra/a~1b the slash is found at 6, giving the five characters `extra`. For /extra
    // nothing is found, and the huge count takes the rest.
    std::string top = json_pointer_unescape(pointer.substr(1, pointer.find('/', 1) - 1));
    return fail(top, duplicate_member_detail(pointer));
  }
  return out;
}

}  // namespace

Result<Json> read_arguments(const char* command, const std::vector<ArgSpec>& args, const RawCall& call) {
  return read_from(command, args, call, nullptr);
}

Result<Json> take_arguments(const char* command, const std::vector<ArgSpec>& args, RawCall& call) {
  // std::get throws when the body holds bytes, so those calls pass null and are refused in
  // read_from if the command has arguments.
  return read_from(command, args, call, call.is_bytes() ? nullptr : &std::get<0>(call.body));
}

}  // namespace trelvo
