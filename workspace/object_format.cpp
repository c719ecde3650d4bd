/*
 * Turns a knowledge object into the bytes of a .qxo file and back. Writing validates the document
 * JSON, encodes metadata and document as CBOR sections and lays out header, rows and payloads.
 * Reading goes through layers: file type and size, section table with checksums, tiling, section
 * rules, CBOR form and field values, and last the match between the path and the identifier found
 * inside. The first failure ends the read with an error. Nothing is kept between calls except one
 * cached size limit.
 */
#include "workspace/object_format.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "util/unicode_text.hpp"
#include "workspace/digest.hpp"
#include "workspace/error.hpp"
#include "workspace/json_depth.hpp"
#include "workspace/names.hpp"
#include "workspace/sys.hpp"

namespace trelvo::workspace {
namespace {

// The writer uses the current kinds; the legacy ones are accepted on reading through matches_kind,
// and the longer one also sets the document payload limit.
constexpr std::string_view kObjectKind = "trelvo.knowledge-object";
constexpr std::string_view kLegacyObjectKind = "ostemira.knowledge-object";
constexpr std::string_view kDocumentKind = "trelvo.object-document";
constexpr std::string_view kLegacyDocumentKind = "ostemira.object-document";
constexpr std::size_t kHeader = 8;
// Sixteen bytes of descriptor fields, then the 32-byte digest.
constexpr std::size_t kRow = 48;

// The caller must have checked that at + 1 lies inside the view. Without the casts to unsigned
// char, bytes from 0x80 up could be sign-extended and spoil the high half.
std::uint16_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) << 8 | static_cast<unsigned char>(b[at + 1]));
}
std::uint32_t be32(std::string_view b, std::size_t at) {
  // Widened before the shift: a 16-bit value is promoted to int, and 0x8000 or more shifted by 16
  // would not fit there.
  return static_cast<std::uint32_t>(be16(b, at)) << 16 | be16(b, at + 2);
}
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}
// Drops whatever lies above 32 bits, so encode_object compares its values with UINT32_MAX before
// calling this.
void put32(std::string& out, std::uint64_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(v >> s);
}

// The view points into id and must not outlive it.
std::string_view uuid_bytes(const Uuid& id) {
  return {reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()};
}

// Size of the largest document payload the reader accepts: the array head, the longer kind, the
// version and a text of the document limit.
std::size_t max_document_payload() {
  using cbor::Value;
  // The legacy kind has 24 bytes and needs a two-byte head, and the 196608-byte text needs a
  // five-byte one, so the size is 1 + 26 + 1 + 5 + 196608 = 196641 bytes.
  auto r = cbor::encode(Value::array({Value::text(kLegacyDocumentKind), Value::unsigned_int(1),
                                      Value::text(std::string(kObjectDocumentLimit, 'x'))}));
  return std::get<0>(r).size();
}

// A bignum tag whose value a plain integer head can carry (or that has leading zero bytes) is
// not the preferred form of that integer, though it re-encodes to itself.
bool holds_nonpreferred_bignum(const cbor::Value& v) {
  if (v.type == cbor::Value::Type::Tag && (v.number == 2 || v.number == 3) && v.items.size() == 1 &&
      v.items[0].is_bytes()) {
    const std::string& b = v.items[0].data;
    // Eight bytes or fewer fit a plain integer head: c2 41 01 is the number 1, which the single
    // byte 01 already expresses. Testing the size first also keeps front() away from an empty
    // string.
    if (b.size() <= 8 || b.front() == '\0') return true;
  }
  // The content of tags and arrays sits in items, so the walk also finds a bignum nested inside
  // other values.
  for (const auto& i : v.items)
    if (holds_nonpreferred_bignum(i)) return true;
  return false;
}

struct Section {
  std::uint16_t kind, version;
  bool required;
  // Points into the buffer passed to parse_object_bytes, so a Section is valid only as long as
  // that buffer.
  std::string_view payload;
};

// Decodes one payload that must be the preferred encoding of exactly one item.
std::variant<cbor::Value, std::string> strict_item(const std::filesystem::path& path, std::string_view payload,
                                                   const char* decode_msg, const char* trailing_msg,
                                                   const char* reencode_msg, const char* nondet_msg) {
  auto d = cbor::decode(payload);
  if (d.index() == 1) return std::string(decode_msg) + std::get<1>(d);
  auto& dec = std::get<0>(d);
  if (dec.consumed != payload.size()) return std::string(trailing_msg);
  // Encoding the decoded value again and comparing the bytes reveals other spellings: 18 01
  // decodes to 1, comes back as 01 and is refused. A bignum tag passes that comparison, hence the
  // separate walk below.
  auto re = cbor::encode(dec.value);
  if (!cbor::encoded(re)) return std::string(reencode_msg) + std::get<1>(re);
  if (std::get<0>(re) != payload || holds_nonpreferred_bignum(dec.value)) return std::string(nondet_msg);
  // The name dec is a reference into the variant, so without the move the whole value tree would
  // be copied.
  return std::move(dec.value);
}

}  // namespace

bool matches_kind(const cbor::Value& v, std::string_view current, std::string_view legacy) {
  // Text and byte strings both keep their content in data, so the type test is what refuses a byte
  // string that spells a valid kind.
  return v.is_text() && (v.data == current || v.data == legacy);
}

std::string object_path_digest(const Uuid& id) { return hex(blake3(uuid_bytes(id))); }

std::filesystem::path object_path_from_objects_root(const Uuid& id) {
  std::string h = object_path_digest(id);
  // A digest starting with ab12 gives objects/ab/12/ab12... with the extension. The result has
  // four components, the same number relative_object_path keeps, so the two can be compared.
  return std::filesystem::path("objects") / h.substr(0, 2) / h.substr(2, 2) / (h + ".qxo");
}

std::filesystem::path relative_object_path(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts(path.begin(), path.end());
  std::filesystem::path out;
  // The root of an absolute path counts as a component: /a/b/objects/x/y/z.qxo has seven, so
  // copying starts at index 3.
  std::size_t from = parts.size() > 4 ? parts.size() - 4 : 0;
  for (std::size_t i = from; i < parts.size(); ++i) out /= parts[i];
  return out;
}

Result<std::string> normalize_object_title(std::string_view title) {
  auto fail = [](std::string m) -> Error { return WorkspaceError::of(ErrorKind::InvalidObjectTitle, std::move(m)); };
  if (!is_valid_utf8(title)) return fail("Object titles cannot contain control characters.");
  // Trimming precedes the length and control character checks, so a tab at the end is dropped
  // while one in the middle is refused, and outer blanks do not count towards the 200 bytes.
  std::string_view t = trim_white_space(title);
  if (t.empty()) return fail("Enter an object title.");
  if (t.size() > 200) return fail("Object titles must be 200 bytes or fewer.");
  // Scanning bytes is enough because the text is known to be valid UTF-8: C2 cannot be a
  // continuation byte, so it starts a two-byte character and the next byte settles which one.
  for (std::size_t i = 0; i < t.size(); ++i) {
    auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x20 || c == 0x7F) return fail("Object titles cannot contain control characters.");
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < t.size()) {
      auto n = static_cast<unsigned char>(t[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return fail("Object titles cannot contain control characters.");
    }
  }
  return std::string(t);
}

Status validate_document_json(std::string_view json) {
  auto fail = [](std::string m) -> Error { return WorkspaceError::of(ErrorKind::InvalidObjectDocument, std::move(m)); };
  // The cheap size test comes first, so the search and the parser work on bounded input.
  if (json.size() > kObjectDocumentLimit) return fail("Object documents must be 196608 bytes or fewer.");
  if (json.find('\0') != std::string_view::npos) return fail("Object documents cannot contain null characters.");
  auto parsed = parse_json_bounded(json);
  if (!parsed) return fail("The object document must be valid JSON.");
  if (!has_document_schema(*parsed)) return fail("The object document schema is unsupported.");
  return ok_status();
}

// The title is encoded as given, but the reader accepts it only in the form normalize_object_title
// returns, so it must be normalized beforehand. The warning field is not written to the file.
Result<std::string> encode_object(const ObjectSummary& object) {
  using cbor::Value;
  auto meta = cbor::encode(Value::array({Value::text(kObjectKind), Value::unsigned_int(1), Value::bytes(uuid_bytes(object.id)),
                                         Value::text(object.title), Value::unsigned_int(object.created_at)}));
  if (!cbor::encoded(meta)) return WorkspaceError::of(ErrorKind::Encode, std::get<1>(meta));
  struct Out { std::uint16_t kind, version, flags; std::string payload; };
  std::vector<Out> sections;
  // Flag 1 marks a section that a reader must understand. The document below gets 0, and the
  // reader takes it with either value.
  sections.push_back({1, 1, 1, std::get<0>(std::move(meta))});
  if (!object.document_json.empty()) {
    TRELVO_CHECK(validate_document_json(object.document_json));
    auto doc = cbor::encode(Value::array({Value::text(kDocumentKind), Value::unsigned_int(1), Value::text(object.document_json)}));
    if (!cbor::encoded(doc)) return WorkspaceError::of(ErrorKind::Encode, std::get<1>(doc));
    sections.push_back({2, 1, 0, std::get<0>(std::move(doc))});
  }
  if (sections.size() >= 65536) return WorkspaceError::of(ErrorKind::Encode, "Too many object sections.");
  // The explicit length keeps the zero byte; built from the literal alone, the string would end
  // after three characters.
  std::string out = std::string("QXO\0", 4);
  put16(out, 1);
  put16(out, static_cast<std::uint32_t>(sections.size()));
  // Payloads start right behind the table, at 8 + 48 = 56 for one section and 8 + 96 = 104 for
  // two. The 64-bit sum lets the check in the loop see a value that no longer fits the field.
  std::uint64_t offset = kHeader + kRow * sections.size();
  for (const auto& s : sections) {
    put16(out, s.kind);
    put16(out, s.version);
    put16(out, s.flags);
    put16(out, 0);
    if (offset > UINT32_MAX) return WorkspaceError::of(ErrorKind::Encode, "Object offset is too large.");
    put32(out, offset);
    if (s.payload.size() > UINT32_MAX) return WorkspaceError::of(ErrorKind::Encode, "Object section is too large.");
    put32(out, s.payload.size());
    Digest d = blake3(s.payload);
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
    offset += s.payload.size();
  }
  // Same order as the rows, since the offsets written above were added up in that order.
  for (const auto& s : sections) out += s.payload;
  return out;
}

Result<ObjectSummary> read_object_file(const std::filesystem::path& path, int fd) {
  // Takes the descriptor before the first check, so the early returns below close it too.
  sys::Fd owned(fd);
  struct stat st{};
  // Inspects the open descriptor instead of the path, so the answer concerns the very file that is
  // read next.
  if (::fstat(fd, &st) != 0) return WorkspaceError::io("inspect the opened knowledge object", path, errno);
  if (!S_ISREG(st.st_mode)) return invalid_object(path, "The object is not a regular file.");
  if (static_cast<std::uint64_t>(st.st_size) > kObjectFileLimit)
    return invalid_object(path, "The object exceeds the supported size limit.");
  std::string bytes;
  // Asks for one byte more than allowed. A file that grew after fstat then yields more than the
  // limit and fails the size check below, instead of being cut to a length that looks acceptable.
  if (int e = sys::read_bounded(fd, kObjectFileLimit + 1, bytes)) return WorkspaceError::io("read the knowledge object", path, e);
  owned.reset();
  if (bytes.size() > kObjectFileLimit) return invalid_object(path, "The object exceeds the supported size limit.");
  return parse_object_bytes(path, bytes);
}

Result<ObjectSummary> parse_object_bytes(const std::filesystem::path& path, std::string_view b) {
  if (b.size() < kHeader) return invalid_object(path, "The object file is truncated.");
  if (b.substr(0, 4) != std::string_view("QXO\0", 4)) return invalid_object(path, "The object magic is unsupported.");
  if (be16(b, 4) != 1) return invalid_object(path, "The object version is unsupported.");
  std::size_t n = be16(b, 6);
  if (n < 1 || n > kMaxObjectSections)
    return invalid_object(path, "The object section count is invalid or exceeds the supported limit.");
  // With at most 32 rows the table ends no later than byte 1544, and once the size check passes
  // the row reads in the loop stay inside the buffer.
  std::size_t table_end = kHeader + kRow * n;
  if (b.size() < table_end) return invalid_object(path, "The section table is truncated.");
  std::vector<Section> sections;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t row = kHeader + kRow * i;
    std::uint16_t flags = be16(b, row + 4);
    if (flags > 1 || be16(b, row + 6) != 0) return invalid_object(path, "A section descriptor contains unsupported flags.");
    // Held in 64 bits so the sum cannot wrap: 0xFFFFFFF0 + 0x20 would be 0x10 in 32 bits and pass
    // as in range. The bounds check must come before substr, which throws when the offset is past
    // the end.
    std::uint64_t off = be32(b, row + 8), len = be32(b, row + 12);
    if (off < table_end || off + len > b.size()) return invalid_object(path, "A section lies outside the object payload bounds.");
    std::string_view payload = b.substr(off, len);
    Digest d = blake3(payload);
    if (!std::equal(d.begin(), d.end(), reinterpret_cast<const std::uint8_t*>(b.data() + row + 16)))
      return invalid_object(path, "A section checksum does not match.");
    sections.push_back({be16(b, row), be16(b, row + 2), flags == 1, payload});
    ranges.emplace_back(off, off + len);
  }
  // Rows may list payloads in any order, so tiling is checked on sorted ranges. Equal starts sort
  // by end, which puts an empty section before a full one at the same offset, and both pass.
  std::sort(ranges.begin(), ranges.end());
  std::uint64_t at = table_end;
  for (auto [start, end] : ranges) {
    // A start below the running end is an overlap and one above it a gap.
    if (start != at) return invalid_object(path, "Object sections overlap or leave unreferenced data.");
    at = end;
  }
  if (at != b.size()) return invalid_object(path, "The object contains trailing data.");
  // Computed on the first call that gets here and then reused, because working it out encodes a
  // text of the full document size.
  static const std::size_t max_doc = max_document_payload();
  // Both pointers refer to elements of sections, so the vector must not grow from here on.
  const Section* meta = nullptr;
  const Section* doc = nullptr;
  for (const auto& s : sections) {
    if (s.kind == 1) {
      if (meta) return invalid_object(path, "The object contains more than one metadata section.");
      if (!s.required) return invalid_object(path, "The metadata section must be marked as required.");
      if (s.version != 1) return invalid_object(path, "The metadata section version is unsupported.");
      if (s.payload.size() > kObjectMetadataLimit) return invalid_object(path, "The object metadata exceeds the supported size limit.");
      meta = &s;
    } else if (s.kind == 2) {
      if (doc) return invalid_object(path, "The object contains more than one document section.");
      if (s.version != 1) return invalid_object(path, "The document section version is unsupported.");
      if (s.payload.size() > max_doc) return invalid_object(path, "The object document exceeds the size limit.");
      doc = &s;
    } else if (s.required) {
      // Unknown sections without the flag are skipped, though they have already passed the bounds,
      // checksum and tiling checks.
      return invalid_object(path, "The object contains an unknown required section.");
    }
  }
  if (!meta) return invalid_object(path, "The required metadata section is missing.");
  TRELVO_TRY(ObjectSummary summary, decode_object_metadata(path, meta->payload));
  if (doc) {
    TRELVO_TRY(summary.document_json, decode_object_document(path, doc->payload));
  }
  // Possible only now, since the identifier comes from the metadata. The comparison is exact, so
  // an object copied to another object's place, or one whose extension changed case, is refused.
  if (relative_object_path(path) != object_path_from_objects_root(summary.id))
    return invalid_object(path, "The object path does not match its identifier.");
  return summary;
}

Result<ObjectSummary> decode_object_metadata(const std::filesystem::path& path, std::string_view payload) {
  auto r = strict_item(path, payload, "Could not decode CBOR: ", "The metadata contains trailing data.",
                       "Could not re-encode CBOR: ", "The metadata is not deterministically encoded.");
  if (r.index() == 1) return invalid_object(path, std::get<1>(r));
  const auto& item = std::get<0>(r);
  if (!item.is_array()) return invalid_object(path, "The metadata must be a CBOR array.");
  if (item.items.size() != 5) return invalid_object(path, "The metadata has an unexpected field count.");
  const auto& f = item.items;
  if (!matches_kind(f[0], kObjectKind, kLegacyObjectKind)) return invalid_object(path, "The object kind is unsupported.");
  auto version = cbor::as_integer(f[1]);
  // Values outside 0 to 65535 and non-integers are called invalid, other numbers unsupported:
  // 70000 gets the first message and 2 the second.
  if (!version || *version < 0 || *version > 65535) return invalid_object(path, "The metadata version is invalid.");
  if (*version != 1) return invalid_object(path, "The metadata version is unsupported.");
  if (!f[2].is_bytes() || f[2].data.size() != 16) return invalid_object(path, "The object identifier is invalid.");
  ObjectSummary s;
  std::copy(f[2].data.begin(), f[2].data.end(), s.id.bytes.begin());
  // The high half of byte 6 holds the version and the top two bits of byte 8 the variant. Bytes 7d
  // and 9f pass, as 7d >> 4 is 7 and 9f >> 6 is 2.
  if ((s.id.bytes[6] >> 4) != 7 || (s.id.bytes[8] >> 6) != 2)
    return invalid_object(path, "The object identifier must be an RFC-compatible UUIDv7.");
  if (!f[3].is_text()) return invalid_object(path, "The object title is invalid.");
  auto title = normalize_object_title(f[3].data);
  if (!title.ok()) return invalid_object(path, title.error());
  // The reader refuses a title that needs trimming instead of repairing it, so the returned title
  // equals the stored one.
  if (*title != f[3].data) return invalid_object(path, "The object title is not in canonical trimmed form.");
  s.title = std::move(*title);
  auto created = cbor::as_integer(f[4]);
  if (!created || *created < 0) return invalid_object(path, "The creation timestamp is invalid.");
  s.created_at = static_cast<std::uint64_t>(*created);
  return s;
}

Result<std::string> decode_object_document(const std::filesystem::path& path, std::string_view payload) {
  auto r = strict_item(path, payload, "Could not decode document CBOR: ", "The document contains trailing data.",
                       "Could not re-encode document CBOR: ", "The document is not deterministically encoded.");
  if (r.index() == 1) return invalid_object(path, std::get<1>(r));
  const auto& item = std::get<0>(r);
  if (!item.is_array()) return invalid_object(path, "The document must be a CBOR array.");
  if (item.items.size() != 3) return invalid_object(path, "The document has an unexpected field count.");
  const auto& f = item.items;
  if (!matches_kind(f[0], kDocumentKind, kLegacyDocumentKind)) return invalid_object(path, "The document kind is unsupported.");
  auto version = cbor::as_integer(f[1]);
  if (!version) return invalid_object(path, "The document version is invalid.");
  // There is no range test as in the metadata, so 70000 and -1 are reported as unsupported here.
  if (*version != 1) return invalid_object(path, "The document version is unsupported.");
  if (!f[2].is_text()) return invalid_object(path, "The object document is invalid.");
  // The same check the writer applies. It also refuses an empty text, which is not JSON, so an
  // empty document_json in the result still means that the section is absent.
  auto valid = validate_document_json(f[2].data);
  if (!valid.ok()) return invalid_object(path, valid.error());
  return f[2].data;
}

}  // namespace trelvo::workspace
