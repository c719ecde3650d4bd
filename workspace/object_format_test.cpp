/*
 * Exercises the object format from both ends: bytes from the writer are compared with a layout
 * assembled here, and hand-made files and payloads are fed to the reader. The helpers build a
 * valid file and let a test spoil one property at a time, so each refusal can be tied to its own
 * message. Payload tests spell CBOR in hex where the encoding itself is under test. The remaining
 * tests cover title and JSON rules, size limits, path matching, descriptors and the seeds of the
 * fuzz targets.
 */
#include "workspace/object_format.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "workspace/digest.hpp"
#include "workspace/test_support.hpp"

namespace trelvo::workspace {
namespace {

using testing::from_hex;
using testing::hex_of;

// Byte 6 is 7d and byte 8 is 9f, so this passes the version 7 and variant checks of the metadata
// decoder.
const Uuid kId = *Uuid::parse("0190f5a8-3c4b-7d2e-9f10-112233445566");
const std::string kDoc = R"({"version":1,"elements":[]})";

// The initializers are positional and follow the field order of ObjectSummary, so reordering that
// struct means changing this line.
ObjectSummary sample(std::string doc = "") { return {std::move(doc), "Ideas", std::nullopt, 1734300000123ull, kId}; }

std::filesystem::path proper_path(const Uuid& id = kId) { return "/lib/W.qxw" / object_path_from_objects_root(id); }

// Builds a file from rows and payloads as given, digests computed unless overridden.
struct Row {
  std::uint16_t kind = 1, version = 1, flags = 1, reserved = 0;
  // When unset, build fills in the running position and the payload size. Setting one makes the
  // row disagree with the bytes that follow.
  std::optional<std::uint32_t> offset, length;
  std::string payload;
  // Flips one bit of the first digest byte, leaving the payload itself intact.
  bool bad_digest = false;
};

// These write the same byte order as the helpers in the format code but are separate from them, so
// a change there shows up as a difference here.
void put16(std::string& o, std::uint32_t v) { o += static_cast<char>(v >> 8); o += static_cast<char>(v); }
void put32(std::string& o, std::uint32_t v) { put16(o, v >> 16); put16(o, v & 0xFFFF); }

// Goes over the rows once, writing descriptors to one string and gathering payloads in another,
// then joins them and adds tail. No consistency is enforced, which is what lets the callers
// produce broken files.
std::string build(const std::vector<Row>& rows, std::string tail = "", std::optional<std::vector<std::string>> payload_order = {}) {
  std::string out("QXO\0", 4);
  put16(out, 1);
  put16(out, static_cast<std::uint32_t>(rows.size()));
  std::uint32_t at = 8 + 48 * static_cast<std::uint32_t>(rows.size());
  std::string payloads;
  for (const auto& r : rows) {
    put16(out, r.kind); put16(out, r.version); put16(out, r.flags); put16(out, r.reserved);
    put32(out, r.offset.value_or(at));
    put32(out, r.length.value_or(static_cast<std::uint32_t>(r.payload.size())));
    Digest d = blake3(r.payload);
    if (r.bad_digest) d[0] ^= 1;
    out.append(reinterpret_cast<const char*>(d.data()), 32);
    // Advances by the real payload size even if the row overrides its offset or length, so later
    // rows keep their natural positions.
    at += static_cast<std::uint32_t>(r.payload.size());
    payloads += r.payload;
  }
  // Replaces the payload area alone. The rows and their digests stay as computed, so the caller
  // supplies offsets that suit the new order.
  if (payload_order) {
    payloads.clear();
    for (auto& p : *payload_order) payloads += p;
  }
  return out + payloads + tail;
}

// Gives 58 bytes with the default arguments: 1 for the array head, 24 for the kind, 1 for the
// version, 17 for the identifier, 6 for the title and 9 for the timestamp. The file tests below
// rely on such a payload beginning at 56 or 104.
std::string meta_payload(const Uuid& id = kId, std::string_view title = "Ideas", std::string_view kind = "trelvo.knowledge-object") {
  using cbor::Value;
  return std::get<0>(cbor::encode(Value::array({Value::text(kind), Value::unsigned_int(1),
                                                Value::bytes({reinterpret_cast<const char*>(id.bytes.data()), 16}),
                                                Value::text(title), Value::unsigned_int(1734300000123ull)})));
}

// The kind and the JSON can be replaced; the version stays 1, and the JSON is encoded without
// being validated.
std::string doc_payload(std::string_view json = kDoc, std::string_view kind = "trelvo.object-document") {
  using cbor::Value;
  return std::get<0>(cbor::encode(Value::array({Value::text(kind), Value::unsigned_int(1), Value::text(json)})));
}

TEST(ObjectFormat, WriterLayoutIsByteExact) {
  std::string one = encode_object(sample()).value();
  std::string meta = meta_payload();
  std::string expected = std::string("QXO\0\x00\x01\x00\x01", 8) + from_hex("000100010001000000000038") +
                         from_hex("000000" + hex_of(std::string(1, static_cast<char>(meta.size())))) ;
  expected.resize(20);
  Digest d = blake3(meta);
  // The row reads kind 1, version 1, flags 1, reserved 0, then offset 0x38, which is 56 or 8 + 48.
  // The length is written as three zero bytes and one size byte, which works because the metadata
  // is shorter than 256 bytes.
  std::string expect_full = std::string("QXO\0", 4) + from_hex("00010001") + from_hex("0001000100010000") +
                            from_hex("00000038") + from_hex("000000" + hex_of(std::string(1, static_cast<char>(meta.size())))) +
                            std::string(reinterpret_cast<const char*>(d.data()), 32) + meta;
  EXPECT_EQ(hex_of(one), hex_of(expect_full));
  // 85 opens an array of five, 77 a text of 23 bytes, and 74 is the letter t that begins the kind.
  EXPECT_EQ(hex_of(meta.substr(0, 3)), "857774");
  std::string two = encode_object(sample(kDoc)).value();
  EXPECT_EQ(two, build({{1, 1, 1, 0, {}, {}, meta}, {2, 1, 0, 0, {}, {}, doc_payload()}}));
  // Index 19 is the low byte of the first row's offset: 8 bytes of header, 8 bytes into the row,
  // and the last of four. With two rows the payloads start at 8 + 2 * 48 = 104.
  EXPECT_EQ(static_cast<unsigned char>(two[8 + 8 + 3]), 104u);  // first payload after two rows
}

TEST(ObjectFormat, ReadsBackBothForms) {
  // The empty string stands for an object without a document section and must come back empty, not
  // as an error.
  for (const std::string& doc : {std::string(), kDoc}) {
    auto r = parse_object_bytes(proper_path(), encode_object(sample(doc)).value());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->document_json, doc);
    EXPECT_EQ(r->title, "Ideas");
    EXPECT_EQ(r->created_at, 1734300000123ull);
    EXPECT_EQ(r->id, kId);
    EXPECT_FALSE(r->warning);
  }
}

struct ReadCase {
  const char* name;
  std::string bytes;
  // Holds the bare reason; the tests put the common prefix with the path in front of it.
  std::string message;  // empty: accepted
};

TEST(ObjectFormat, ReaderChecksInOrder) {
  const std::string m = meta_payload(), d = doc_payload();
  std::string good = build({{1, 1, 1, 0, {}, {}, m}});
  // Patches a copy of the valid file without touching its digests. That suits the header fields,
  // which are checked before the first checksum is computed.
  auto with = [&](std::size_t at, std::string_view bytes) { std::string b = good; b.replace(at, bytes.size(), bytes); return b; };
  // Offsets are worked out by hand: with two rows the metadata lies at 104 to 162, so the document
  // in the reordered case starts at 162 and the gap case puts its byte at 163, leaving 162
  // unclaimed. In the overlap case the sorted ranges are 104 to 108 and 104 to 162, and the second
  // does not start at 108. A count of 32 is allowed but needs a table of 1544 bytes, so the short
  // file fails there instead.
  std::vector<ReadCase> cases = {
      {"one section", good, ""},
      {"document marked required", build({{1, 1, 1, 0, {}, {}, m}, {2, 1, 1, 0, {}, {}, d}}), ""},
      {"rows out of payload order", build({{2, 1, 0, 0, 56 + 48 + static_cast<std::uint32_t>(m.size()), {}, d}, {1, 1, 1, 0, 104, {}, m}}, "", std::vector<std::string>{m, d}), ""},
      {"empty unknown section", build({{1, 1, 1, 0, {}, {}, m}, {9, 4, 0, 0, {}, {}, ""}}), ""},
      {"unknown optional section", build({{1, 1, 1, 0, {}, {}, m}, {2, 1, 0, 0, {}, {}, d}, {77, 3, 0, 0, {}, {}, "opaque"}}), ""},
      {"legacy kinds", build({{1, 1, 1, 0, {}, {}, meta_payload(kId, "Ideas", "ostemira.knowledge-object")}, {2, 1, 0, 0, {}, {}, doc_payload(kDoc, "ostemira.object-document")}}), ""},
      {"7 bytes", good.substr(0, 7), "The object file is truncated."},
      {"magic", with(0, "QXP"), "The object magic is unsupported."},
      {"format version", with(4, std::string("\0\2", 2)), "The object version is unsupported."},
      {"count 0", with(6, std::string("\0\0", 2)), "The object section count is invalid or exceeds the supported limit."},
      {"count 33", with(6, std::string("\0\x21", 2)), "The object section count is invalid or exceeds the supported limit."},
      {"table truncated", with(6, std::string("\0\x20", 2)), "The section table is truncated."},
      {"flags 2", build({{1, 1, 1, 0, {}, {}, m}, {77, 1, 2, 0, {}, {}, "x"}}), "A section descriptor contains unsupported flags."},
      {"reserved", build({{1, 1, 1, 5, {}, {}, m}}), "A section descriptor contains unsupported flags."},
      {"offset in table", build({{1, 1, 1, 0, 40, {}, m}}), "A section lies outside the object payload bounds."},
      {"beyond the end", build({{1, 1, 1, 0, {}, 0xFFFFFFFF, m}}), "A section lies outside the object payload bounds."},
      {"offset overflow", build({{1, 1, 1, 0, 0xFFFFFFF0, 0x20, m}}), "A section lies outside the object payload bounds."},
      {"wrong digest", build({{1, 1, 1, 0, {}, {}, m, true}}), "A section checksum does not match."},
      {"overlap", build({{1, 1, 1, 0, {}, {}, m}, {77, 1, 0, 0, 56 + 48, 4, m.substr(0, 4)}}), "Object sections overlap or leave unreferenced data."},
      {"gap", build({{1, 1, 1, 0, {}, {}, m}, {77, 1, 0, 0, 104 + static_cast<std::uint32_t>(m.size()) + 1, 1, "z"}}, "", std::vector<std::string>{m, "?z"}), "Object sections overlap or leave unreferenced data."},
      {"trailing byte", good + "!", "The object contains trailing data."},
      {"two metadata", build({{1, 1, 1, 0, {}, {}, m}, {1, 1, 1, 0, {}, {}, m}}), "The object contains more than one metadata section."},
      {"metadata not required", build({{1, 1, 0, 0, {}, {}, m}}), "The metadata section must be marked as required."},
      {"metadata version", build({{1, 2, 1, 0, {}, {}, m}}), "The metadata section version is unsupported."},
      {"metadata too large", build({{1, 1, 1, 0, {}, {}, std::string(16385, 'x')}}), "The object metadata exceeds the supported size limit."},
      {"two documents", build({{1, 1, 1, 0, {}, {}, m}, {2, 1, 0, 0, {}, {}, d}, {2, 1, 0, 0, {}, {}, d}}), "The object contains more than one document section."},
      {"document version", build({{1, 1, 1, 0, {}, {}, m}, {2, 2, 0, 0, {}, {}, d}}), "The document section version is unsupported."},
      {"document too large", build({{1, 1, 1, 0, {}, {}, m}, {2, 1, 0, 0, {}, {}, std::string(196700, ' ')}}), "The object document exceeds the size limit."},
      {"unknown required", build({{1, 1, 1, 0, {}, {}, m}, {77, 1, 1, 0, {}, {}, "x"}}), "The object contains an unknown required section."},
      {"no metadata", build({{77, 1, 0, 0, {}, {}, "x"}}), "The required metadata section is missing."},
      {"wrong place", build({{1, 1, 1, 0, {}, {}, meta_payload(Uuid::v7())}}), "The object path does not match its identifier."},
  };
  for (const auto& c : cases) {
    // The path belongs to kId, so the case with a freshly made identifier passes the other checks
    // and fails at the final comparison.
    auto r = parse_object_bytes(proper_path(), c.bytes);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
    } else {
      // Compares the whole message, so a case that fails at an earlier or later check than
      // intended does not slip through.
      EXPECT_EQ(r.ok() ? "accepted" : r.error(), "Invalid knowledge object at " + proper_path().string() + ": " + c.message) << c.name;
    }
  }
}

// Joins already encoded fields behind the array head and kind. Working in hex allows spellings
// that a preferred encoder would not produce, such as 1801 for the number 1.
std::string meta_hex(const std::string& version, const std::string& id, const std::string& title, const std::string& created) {
  return "85" "77" + hex_of("trelvo.knowledge-object") + version + id + title + created;
}

TEST(ObjectFormat, MetadataChecksInOrder) {
  // 50 is the head of a byte string of 16 bytes, and 65 below that of a text of 5.
  const std::string id = "50" + hex_of({reinterpret_cast<const char*>(kId.bytes.data()), 16});
  const std::string title = "65" + hex_of("Ideas");
  // 1b announces an eight-byte unsigned integer; the value is 1734300000123, the same timestamp
  // sample uses.
  const std::string created = "1b00000193cc55df7b";
  // Each case changes one part of the valid payload or replaces it outright. The 9-byte bignum is
  // long enough to pass the size test and is caught by its leading zero byte. 1a00011170 is 70000,
  // 20 is -1 and f93c00 is the float 1.0. The identifier cases change one hex digit each: 4d in
  // byte 6 reads as version 4, and 1f in byte 8 has the top bits 00.
  for (const auto& c : std::vector<ReadCase>{
           {"good", from_hex(meta_hex("01", id, title, created)), ""},
           {"garbage", from_hex("ff"), "Could not decode CBOR: "},
           {"trailing", from_hex(meta_hex("01", id, title, created) + "00"), "The metadata contains trailing data."},
           {"long head", from_hex(meta_hex("1801", id, title, created)), "The metadata is not deterministically encoded."},
           {"indefinite", from_hex("9f" + meta_hex("01", id, title, created).substr(2) + "ff"), "The metadata is not deterministically encoded."},
           // Bignum tags holding what a plain integer head can carry are not the preferred form.
           {"version bignum", from_hex(meta_hex("c24101", id, title, created)), "The metadata is not deterministically encoded."},
           {"created bignum", from_hex(meta_hex("01", id, title, "c24800000193cc55df7b")), "The metadata is not deterministically encoded."},
           {"created bignum 9 bytes", from_hex(meta_hex("01", id, title, "c2490000000193cc55df7b")), "The metadata is not deterministically encoded."},
           {"map", from_hex("a0"), "The metadata must be a CBOR array."},
           {"four items", from_hex("84" "01" "01" "01" "01"), "The metadata has an unexpected field count."},
           {"kind", from_hex("85" "6178" "01" + id + title + created), "The object kind is unsupported."},
           {"version 70000", from_hex(meta_hex("1a00011170", id, title, created)), "The metadata version is invalid."},
           {"version -1", from_hex(meta_hex("20", id, title, created)), "The metadata version is invalid."},
           {"version text", from_hex(meta_hex("6131", id, title, created)), "The metadata version is invalid."},
           {"version 2", from_hex(meta_hex("02", id, title, created)), "The metadata version is unsupported."},
           {"id 15 bytes", from_hex(meta_hex("01", "4f" + id.substr(2, 30), title, created)), "The object identifier is invalid."},
           {"id v4", from_hex(meta_hex("01", "50" "0190f5a83c4b4d2e9f10112233445566", title, created)), "The object identifier must be an RFC-compatible UUIDv7."},
           {"id variant", from_hex(meta_hex("01", "50" "0190f5a83c4b7d2e1f10112233445566", title, created)), "The object identifier must be an RFC-compatible UUIDv7."},
           {"title bytes", from_hex(meta_hex("01", id, "45" + hex_of("Ideas"), created)), "The object title is invalid."},
           {"title empty", from_hex(meta_hex("01", id, "60", created)), "Enter an object title."},
           {"title blank", from_hex(meta_hex("01", id, "66" + hex_of("Ideas "), created)), "The object title is not in canonical trimmed form."},
           {"created negative", from_hex(meta_hex("01", id, title, "20")), "The creation timestamp is invalid."},
           {"created float", from_hex(meta_hex("01", id, title, "f93c00")), "The creation timestamp is invalid."},
       }) {
    // A path as short as /o will do, because the decoder uses it for errors and leaves the
    // comparison with the identifier to parse_object_bytes.
    auto r = decode_object_metadata("/o", c.bytes);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
    } else {
      // Only the beginning is compared, since the CBOR messages end with detail from the decoder
      // that the table does not spell out.
      std::string prefix = "Invalid knowledge object at /o: " + c.message;
      EXPECT_EQ(r.ok() ? "accepted" : r.error().substr(0, prefix.size()), prefix) << c.name;
    }
  }
}

TEST(ObjectFormat, DocumentChecksInOrder) {
  // 76 is the head of a text of 22 bytes, the length of the kind.
  const std::string kind = "76" + hex_of("trelvo.object-document");
  // The sample JSON has 27 bytes, more than the 23 a one-byte head can express, so 78 is followed
  // by a length byte of 1b.
  const std::string json = "78" + hex_of(std::string(1, static_cast<char>(kDoc.size()))) + hex_of(kDoc);
  // A lone 83 announces three items and then ends, so decoding fails. The bignum c34100 means -1 -
  // 0, which the plain byte 20 can carry, so it is refused for its form; the plain 20 gets past
  // that check and fails as an unsupported version. The byte string 417b is refused for its type
  // before its content is looked at, while 627b7d is the text {} and gets as far as the schema
  // check.
  for (const auto& c : std::vector<ReadCase>{
           {"good", from_hex("83" + kind + "01" + json), ""},
           {"garbage", from_hex("83"), "Could not decode document CBOR: "},
           {"trailing", from_hex("83" + kind + "01" + json + "00"), "The document contains trailing data."},
           {"long head", from_hex("83" + kind + "1801" + json), "The document is not deterministically encoded."},
           {"version bignum", from_hex("83" + kind + "c24101" + json), "The document is not deterministically encoded."},
           {"version negative bignum", from_hex("83" + kind + "c34100" + json), "The document is not deterministically encoded."},
           {"text", from_hex("6161"), "The document must be a CBOR array."},
           {"two items", from_hex("82" + kind + "01"), "The document has an unexpected field count."},
           {"kind", from_hex("83" "6161" "01" + json), "The document kind is unsupported."},
           {"version text", from_hex("83" + kind + "6131" + json), "The document version is invalid."},
           {"version 70000", from_hex("83" + kind + "1a00011170" + json), "The document version is unsupported."},
           {"version -1", from_hex("83" + kind + "20" + json), "The document version is unsupported."},
           {"json bytes", from_hex("83" + kind + "01" "41" "7b"), "The object document is invalid."},
           {"json schema", from_hex("83" + kind + "01" "627b7d"), "The object document schema is unsupported."},
       }) {
    auto r = decode_object_document("/o", c.bytes);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
    } else {
      std::string prefix = "Invalid knowledge object at /o: " + c.message;
      EXPECT_EQ(r.ok() ? "accepted" : r.error().substr(0, prefix.size()), prefix) << c.name;
    }
  }
}

TEST(ObjectFormat, TitlesAndDocuments) {
  struct Case { std::string in, out; };
  // The row with 201 letters also has a leading blank, so it shows the length being measured after
  // trimming. U+3000 counts as whitespace and leaves an empty title, while a tab inside the text
  // is a control character.
  for (const auto& c : std::vector<Case>{
           {"  Ideas\t", "Ideas"},
           {"", "Enter an object title."},
           {"\xE3\x80\x80", "Enter an object title."},
           {std::string(200, 't'), std::string(200, 't')},
           {" " + std::string(201, 't'), "Object titles must be 200 bytes or fewer."},
           {"a\tb", "Object titles cannot contain control characters."},
           {"a\xC2\x9F" "b", "Object titles cannot contain control characters."},
       }) {
    auto r = normalize_object_title(c.in);
    EXPECT_EQ(r.ok() ? *r : r.error(), c.out) << c.in;
  }
  // Member order, extra members and outer blanks are accepted. A version of 1.0 or 1e0 is refused
  // although it equals 1, because it is not written as an integer. The 196609 blanks are stopped
  // by size before parsing, and the 100000 brackets fit the size limit but nest too deeply for the
  // bounded parser.
  for (const auto& c : std::vector<Case>{
           {kDoc, ""},
           {R"( {"elements":[1],"version":1,"x":{}} )", ""},
           {R"({"version":1.0,"elements":[]})", "The object document schema is unsupported."},
           {R"({"version":1e0,"elements":[]})", "The object document schema is unsupported."},
           {R"({"version":"1","elements":[]})", "The object document schema is unsupported."},
           {R"({"version":1,"elements":{}})", "The object document schema is unsupported."},
           {"{}", "The object document schema is unsupported."},
           {R"({"version":1,"elements":[]} x)", "The object document must be valid JSON."},
           {std::string(R"({"version":1,"elements":["a)") + '\0' + "\"]}", "Object documents cannot contain null characters."},
           {std::string(196609, ' '), "Object documents must be 196608 bytes or fewer."},
           {std::string(50000, '[') + std::string(50000, ']'), "The object document must be valid JSON."},
       }) {
    auto r = validate_document_json(c.in);
    // Cuts the input to 40 characters so that a failure on one of the huge cases stays readable.
    EXPECT_EQ(r.ok() ? "" : r.error(), c.out) << c.in.substr(0, 40);
  }
}

TEST(ObjectFormat, LargestDocumentRoundTrips) {
  std::string doc = R"({"version":1,"elements":[],"pad":")";
  // Fills up to the limit exactly: the 2 stands for the closing quote and brace, and the size used
  // is the one before the append.
  doc += std::string(196608 - doc.size() - 2, 'p') + "\"}";
  ASSERT_EQ(doc.size(), 196608u);
  // With the current kind the document payload takes 196638 bytes, three below the cap of 196641
  // that the longer legacy kind sets. The complete file also stays under the 262144-byte file
  // limit.
  auto bytes = encode_object(sample(doc)).value();
  auto r = parse_object_bytes(proper_path(), bytes);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->document_json, doc);
}

TEST(ObjectFormat, ObjectPathComesFromTheIdentifier) {
  // Computed straight from the identifier bytes rather than through object_path_digest, so a
  // change in what is hashed would be noticed.
  std::string h = hex(blake3({reinterpret_cast<const char*>(kId.bytes.data()), 16}));
  EXPECT_EQ(object_path_from_objects_root(kId), std::filesystem::path("objects") / h.substr(0, 2) / h.substr(2, 2) / (h + ".qxo"));
  EXPECT_EQ(relative_object_path("/a/b/objects/x/y/z.qxo"), std::filesystem::path("objects/x/y/z.qxo"));
  std::string upper = proper_path().string();
  // Changes the last three characters of the path and leaves the file content valid, which shows
  // that the comparison respects case.
  upper.replace(upper.size() - 3, 3, "QXO");
  auto r = parse_object_bytes(upper, encode_object(sample()).value());
  EXPECT_EQ(r.ok() ? "" : r.error(), "Invalid knowledge object at " + upper + ": The object path does not match its identifier.");
}

TEST(ObjectFormat, ReadFileBoundsAndKinds) {
  testing::TempDir dir;
  // Opening a FIFO for reading normally waits for a writer; O_NONBLOCK makes it return at once so
  // that the test cannot hang. The descriptor goes straight to read_object_file, which closes it.
  auto open = [](const std::filesystem::path& p) { return ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); };
  testing::write_file(dir / "big.qxo", std::string(262145, 'x'));
  auto r = read_object_file(dir / "big.qxo", open(dir / "big.qxo"));
  EXPECT_NE(r.error().find("The object exceeds the supported size limit."), std::string::npos);
  // Exactly at the limit, so the size checks pass and the run of x fails at the magic instead.
  // Together with the file one byte longer above, this fixes the boundary.
  testing::write_file(dir / "max.qxo", std::string(262144, 'x'));
  r = read_object_file(dir / "max.qxo", open(dir / "max.qxo"));
  EXPECT_NE(r.error().find("The object magic is unsupported."), std::string::npos);
  ::mkfifo((dir / "fifo.qxo").c_str(), 0600);
  // A FIFO can be opened but is refused by its type before a read is attempted.
  r = read_object_file(dir / "fifo.qxo", open(dir / "fifo.qxo"));
  EXPECT_NE(r.error().find("The object is not a regular file."), std::string::npos);
}

// The fuzz targets start from these seeds; they are only worth it while they are valid files that
// pass the digest and encoding checks, so the fuzzer starts past them.
TEST(ObjectFormat, FuzzSeedsAreValidFiles) {
  const std::filesystem::path corpus = TRELVO_FUZZ_CORPUS;
  auto seed = [&](const char* target, const char* name) { return testing::read_file(corpus / target / name); };
  for (const char* name : {"object-metadata-only", "object-with-document"}) {
    // The path is made up and cannot match the identifier in the seed. That comparison is the last
    // check of the parser, so receiving its message proves that the digests, the tiling and the
    // CBOR were accepted.
    auto r = parse_object_bytes("/fuzz/W.qxw/objects/00/00/x.qxo", seed("object_fuzz", name));
    EXPECT_EQ(r.ok() ? "accepted" : r.error(),
              "Invalid knowledge object at /fuzz/W.qxw/objects/00/00/x.qxo: The object path does not match its identifier.") << name;
  }
  // These seeds are bare payloads without header or table, so they go directly to the decoder,
  // where no path comparison takes place and success is expected.
  for (const char* name : {"metadata-payload", "legacy-metadata-payload"})
    EXPECT_TRUE(decode_object_metadata("/fuzz", seed("object_fuzz", name)).ok()) << name;
  EXPECT_TRUE(decode_object_document("/fuzz", seed("object_fuzz", "document-payload")).ok());
  for (const char* name : {"manifest", "manifest-long-name", "manifest-legacy-kind"})
    EXPECT_TRUE(decode_manifest("/fuzz/manifest.qxm", seed("manifest_fuzz", name)).ok()) << name;
}

}  // namespace
}  // namespace trelvo::workspace
