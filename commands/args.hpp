// The argument reader shared by every command: a call's JSON body, parsed strictly by the bridge,
// read against the command's declared arguments before the handler runs.
//
// - Each named argument has a kind (ArgKind). Text, count, size, flag and list kinds must be
//   present; the optional kinds take an absent key and null alike as "none".
// - A record argument has a declared field list (RecordSpec). It arrives as an object, read by its
//   field names (a missing required field is refused, unknown fields are ignored, null is "none"
//   for optional fields), or, where the record allows it, as an array of exactly as many values as
//   it has fields, in declared order. Either way the handler sees the object form.
// - A member given twice anywhere in the body is refused, naming the top-level key that holds it.
// - Keys the command does not take are ignored.
//
// Refusals read "invalid args `key` for command `name`: detail", the detail being one of
// "command {name} missing required key {key}", "command {name} expected a value for key {key} but
// the IPC call used a bytes payload", "invalid type: {what}, expected {kind}", "invalid value:
// {what}, expected {kind}", "invalid length {n}, expected {record} with {m} elements",
// "missing field `{field}`" or the strict reader's "duplicate field `{member}`".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/command.hpp"

namespace trelvo {

// `Any` takes whatever JSON value is sent (null included) and hands it on untouched. Count is an
// unsigned 32-bit integer, Size an unsigned 64-bit one, Byte an unsigned 8-bit one and Integer a
// signed 64-bit one; a number written with a fraction (1.0 included) is none of them.
enum class ArgKind {
  Text,
  OptionalText,
  Count,
  OptionalCount,
  Size,
  OptionalSize,
  OptionalByte,
  Integer,
  Flag,
  OptionalFlag,
  TextList,
  Record,
  RecordList,
  Any
};

// One field of a record. Optional kinds may be absent or null; another kind with a `fallback`
// (a JSON text such as "0") may be absent and is then read as that value.
struct RecordSpec;
struct FieldSpec {
  const char* key;
  ArgKind kind;
  const char* fallback = nullptr;
  const RecordSpec* record = nullptr;  // for a Record or RecordList field
};

// A record whose field list is still empty passes as the object sent, for a section whose
// handlers do not read it yet.
struct RecordSpec {
  const char* name;
  std::vector<FieldSpec> fields;  // in declared order, the order of the positional form
  bool positional = false;        // an array of exactly fields.size() values is accepted too
};

struct ArgSpec {
  const char* key;
  ArgKind kind;
  const RecordSpec* record = nullptr;  // for Record and RecordList
};

// Reads a call's named arguments in declared order; the first failure is the refusal. Answers the
// arguments as one object (records in object form, absent optional fields as null or their
// fallback), which CommandArgs reads.
Result<Json> read_arguments(const char* command, const std::vector<ArgSpec>& args, const RawCall& call);
// The same, moving each argument's value out of the call's JSON body instead of copying it (a
// content move's file is tens of megabytes of text); the body is left without them.
Result<Json> take_arguments(const char* command, const std::vector<ArgSpec>& args, RawCall& call);

// Describes a JSON value the way refusals name it: "null", "integer `5`", "string \"a\"".
std::string describe_json(const Json& value);

}  // namespace trelvo
