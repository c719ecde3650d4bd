/*
 * Checks the manifest writer against hand-built bytes and the reader against hand-written hex, so
 * each is tested apart from the other as well as in a round trip. The fragments kKind, kUuid and
 * kName are joined into whole manifests, and table rows alter a part to reach a particular check.
 * Expected errors are listed without their common prefix.
 */
#include "workspace/manifest.hpp"

#include <gtest/gtest.h>

#include "workspace/test_support.hpp"

namespace trelvo::workspace {
namespace {

using testing::from_hex;
using testing::hex_of;

const Uuid kId = *Uuid::parse("0190f5a8-3c4b-7d2e-9f10-112233445566");

TEST(Manifest, WriterIsByteExact) {
  std::string bytes = encode_manifest("Notes", kId, 1734300000123ull).value();
  std::string expected = "\x85\x78\x19" + std::string(kManifestKind) + "\x01" "\x50" +
                         from_hex("0190f5a83c4b7d2e9f10112233445566") + "\x65Notes" "\x1b" +
                         from_hex("00000193cc55df7b");
  // 61 is 1 for the array head, 27 for the kind, 1 for the version, 17 for the id, 6 for the name
  // and 9 for the time.
  ASSERT_EQ(bytes.size(), 61u);
  EXPECT_EQ(hex_of(bytes), hex_of(expected));
  // 24 bytes of name take the one-byte length head; the time head shrinks for small values.
  EXPECT_EQ(encode_manifest(std::string(23, 'n'), kId, 4294967296ull)->size(), 56u + 23);
  EXPECT_EQ(encode_manifest(std::string(24, 'n'), kId, 4294967296ull)->size(), 57u + 24);
  // Offset 46 skips the array head, kind, version and id, which leaves the one-character name, 61
  // 61, and a time that fits in its head byte.
  EXPECT_EQ(hex_of(encode_manifest("a", kId, 5)->substr(46)), "616105");
}

TEST(Manifest, ReadsBackWhatItWrites) {
  auto m = decode_manifest("/m", encode_manifest("Plan", kId, 77).value());
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->name, "Plan");
  EXPECT_EQ(m->id, kId);
  EXPECT_EQ(m->created_at, 77u);
}

// 78 announces a text with a one-byte length, the shortest form for 24 to 255 bytes; the kinds
// used here have 25 or 27.
std::string kind_hex(std::string_view kind) { return "78" + hex_of(std::string(1, static_cast<char>(kind.size()))) + hex_of(kind); }
const std::string kKind = kind_hex(kManifestKind);
const std::string kUuid = "50" "0190f5a83c4b7d2e9f10112233445566";
const std::string kName = "64506c616e";  // "Plan"

struct DecodeCase {
  std::string hex;
  std::string message;  // empty: decodes
};

TEST(Manifest, ChecksInOrder) {
  const std::string p = "Invalid workspace manifest at /w/manifest.qxm: ";
  // Less obvious rows: 300 nested one-element arrays are well-formed but refused for their depth;
  // 1a00011170 is 70000, above 65535; 20 and c34100 both mean -1; c249 followed by 01 and eight
  // zero bytes is 2^64; f93c00 is the float 1.0, not an integer.
  for (const auto& c : std::vector<DecodeCase>{
           {"85" + kKind + "01" + kUuid + kName + "05", ""},
           {"85" + kind_hex(kLegacyManifestKind) + "01" + kUuid + kName + "05", ""},
           {"9f" + kKind + "01" + kUuid + kName + "05ff", ""},                      // indefinite array
           {"85" + kKind + "1a00000001" + kUuid + kName + "05", ""},                // 4-byte version head
           {"85" + kKind + "c24101" + kUuid + kName + "c2420100", ""},              // bignums as integers
           {"85" + kKind + "01" + kUuid + "7f627a61ff" + "05", ""},                 // indefinite name
           {"", "Could not decode CBOR: "},
           {"85" + kKind + "01", "Could not decode CBOR: "},
           {[] { std::string h; for (int i = 0; i < 300; ++i) h += "81"; return h + "00"; }(), "Could not decode CBOR: "},
           {"85" + kKind + "01" + kUuid + kName + "0500", "The manifest contains trailing data."},
           {"a0", "The manifest must be a CBOR array."},
           {"86" + kKind + "01" + kUuid + kName + "0505", "The manifest has an unexpected field count."},
           {"85" + kind_hex("trelvo.workspace-Manifest") + "01" + kUuid + kName + "05", "The manifest kind is unsupported."},
           {"85" "4101" "01" + kUuid + kName + "05", "The manifest kind is unsupported."},
           {"85" + kKind + "1a00011170" + kUuid + kName + "05", "The manifest version is invalid."},
           {"85" + kKind + "20" + kUuid + kName + "05", "The manifest version is invalid."},
           {"85" + kKind + "c34100" + kUuid + kName + "05", "The manifest version is invalid."},
           {"85" + kKind + "c501" + kUuid + kName + "05", "The manifest version is invalid."},   // other tag
           {"85" + kKind + "02" + kUuid + kName + "05", "The manifest version is unsupported."},
           {"85" + kKind + "01" "4f0190f5a83c4b7d2e9f101122334455" + kName + "05", "The workspace identifier is invalid."},
           {"85" + kKind + "01" "510190f5a83c4b7d2e9f1011223344556677" + kName + "05", "The workspace identifier is invalid."},
           {"85" + kKind + "01" + kUuid + "44506c616e" + "05", "The workspace name is invalid."},
           {"85" + kKind + "01" + kUuid + kName + "20", "The creation timestamp is invalid."},
           {"85" + kKind + "01" + kUuid + kName + "c249010000000000000000", "The creation timestamp is invalid."},
           {"85" + kKind + "01" + kUuid + kName + "f93c00", "The creation timestamp is invalid."},
       }) {
    auto r = decode_manifest("/w/manifest.qxm", from_hex(c.hex));
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << c.hex << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.hex;
      EXPECT_EQ(r.error().substr(0, p.size() + c.message.size()), p + c.message) << c.hex;
    }
  }
}

// New workspaces get version 7 identifiers, but the reader checks only that there are 16 bytes.
TEST(Manifest, AnyUuidVersionIsAccepted) {
  Uuid v4 = *Uuid::parse("12345678-1234-4234-8234-123456789abc");
  EXPECT_TRUE(decode_manifest("/m", encode_manifest("a", v4, 1).value()).ok());
}

}  // namespace
}  // namespace trelvo::workspace
