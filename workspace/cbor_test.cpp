/*
 * Checks the codec through its public functions, writing input and output as hex. Most tests
 * decode bytes and then either encode the result again, to compare it with the preferred form, or
 * expect a refusal. Others feed very deep or falsely long input, and the last one compares with an
 * encoder written by someone else, run as a separate process. A change to how the encoder picks
 * lengths or float widths shows up in several of them.
 */
#include "workspace/cbor.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "workspace/test_support.hpp"

namespace trelvo::workspace::cbor {
namespace {

using testing::from_hex;
using testing::hex_of;

// For values expected to encode; std::get throws on a failure, which fails the running test.
std::string enc(const Value& v) { return std::get<0>(encode(v)); }

// A decoding failure is recorded with its hex and an empty Decoded is returned, so the calling
// loop goes on to its remaining vectors.
Decoded dec(std::string_view hex) {
  std::string bytes = from_hex(hex);
  auto r = decode(bytes);
  EXPECT_EQ(r.index(), 0u) << hex << ": " << (r.index() ? std::get<1>(r) : "");
  return r.index() == 0 ? std::get<0>(r) : Decoded{};
}

// Fixed vectors from RFC 8949 Appendix A: decoding them and encoding again gives the same bytes,
// since each is in preferred serialisation.
TEST(Cbor, RfcVectorsRoundTripByteForByte) {
  // The floats sit on the edges of the width choice: f90001 is the smallest subnormal half, f90400
  // the smallest normal one, f97bff the largest finite one, and fa47c35000 (100000.0) is too big
  // for a half.
  for (const char* hex : {"00", "17", "1818", "1903e8", "1a000f4240", "1b000000e8d4a51000", "1bffffffffffffffff",
                          "3bffffffffffffffff", "20", "3863", "f90000", "f98000", "f93c00", "fb3ff199999999999a",
                          "f93e00", "f97bff", "fa47c35000", "fa7f7fffff", "fb7e37e43c8800759c", "f90001", "f90400",
                          "f9c400", "fbc010666666666666", "f97c00", "f97e00", "f9fc00", "f4", "f5", "f6", "f7", "f0",
                          "f8ff", "c074323031332d30332d32315432303a30343a30305a", "c11a514b67b0", "d82076687474703a2f2f7777772e6578616d706c652e636f6d",
                          "c249010000000000000000", "40", "4401020304", "60", "6161", "6449455446", "62c3bc", "63e6b0b4",
                          "64f0908591", "80", "83010203", "8301820203820405", "a0", "a201020304", "a26161016162820203",
                          "826161a161626163"}) {
    Decoded d = dec(hex);
    EXPECT_EQ(d.consumed, from_hex(hex).size()) << hex;
    EXPECT_EQ(hex_of(enc(d.value)), hex) << hex;
  }
}

// Other encodings of the same values decode, and re-encode in the shorter preferred form.
TEST(Cbor, NonPreferredFormsDecodeAndReencodeShorter) {
  struct Case { const char* in; const char* preferred; };
  // In 5f 42 0102 43 030405 ff the two chunks join into five bytes, written back with the single
  // head 45. The last two entries are 1.5 as a single and as a double, both of which fit a half.
  for (auto c : std::initializer_list<Case>{
           {"1a00000001", "01"},
           {"1b0000000000000001", "01"},
           {"9f010203ff", "83010203"},
           {"5f42010243030405ff", "450102030405"},
           {"7f657374726561646d696e67ff", "6973747265616d696e67"},
           {"bf61610161629f0203ffff", "a26161016162820203"},
           {"fa3fc00000", "f93e00"},
           {"fb3ff8000000000000", "f93e00"},
       }) {
    Decoded d = dec(c.in);
    EXPECT_EQ(hex_of(enc(d.value)), c.preferred) << c.in;
  }
}

TEST(Cbor, ReportsBytesConsumedAndLeavesTheRest) {
  std::string bytes = from_hex("8201020304");
  auto r = decode(bytes);
  ASSERT_EQ(r.index(), 0u);
  // The array 82 01 02 takes three bytes; 03 and 04 are not looked at.
  EXPECT_EQ(std::get<0>(r).consumed, 3u);
}

TEST(Cbor, RefusesMalformedInput) {
  // Covers missing arguments, reserved heads, a stray break, wrong chunk types, cut-off containers
  // and lengths beyond the input.
  for (const char* hex : {"", "18", "1c", "1f", "3f", "df", "ff", "f818", "5f01ff", "5f4101", "7f4101ff", "62c3",
                          "61ff", "830102", "a1", "9f01", "c2", "fa000000", "5affffffff", "9bffffffffffffffff",
                          "bbffffffffffffffff"}) {
    std::string bytes = from_hex(hex);
    EXPECT_EQ(decode(bytes).index(), 1u) << hex;
  }
}

TEST(Cbor, NestingIsBoundedWithoutRecursingPastTheLimit) {
  std::string ok(256, '\x81');
  // Appended as a char: a string literal holding a zero byte would append nothing.
  ok += '\x00';
  EXPECT_EQ(decode(ok).index(), 0u);
  std::string deep(257, '\x81');
  deep += '\x00';
  EXPECT_EQ(decode(deep).index(), 1u);
  // Far beyond the limit: a clean failure, never a stack overflow.
  std::string hostile(10'000'000, '\x9f');
  auto r = decode(hostile);
  ASSERT_EQ(r.index(), 1u);
  // The input also lacks its breaks, so the message is checked to show that the depth limit
  // stopped it and not the end of the input.
  EXPECT_NE(std::get<1>(r).find("depth"), std::string::npos);
  std::string tags(1'000'000, '\xc6');
  EXPECT_EQ(decode(tags).index(), 1u);
}

TEST(Cbor, HugeDeclaredLengthsDoNotAllocate) {
  // These heads declare up to 2^63 - 1 elements with no bytes behind them, so the length must be
  // refused before any space is set aside.
  for (const char* hex : {"9b7fffffffffffffff", "5b7fffffffffffffff", "bb00000000ffffffff"}) {
    std::string bytes = from_hex(hex);
    EXPECT_EQ(decode(bytes).index(), 1u) << hex;
  }
}

TEST(Cbor, BignumsCountAsIntegersWithinRange) {
  struct Case { const char* hex; std::optional<__int128> value; };
  __int128 two64 = static_cast<__int128>(1) << 64;
  // Leading zeros do not count, so eight bytes ending in 01 give 1, while nine significant bytes
  // are out of range. Tag 1 is not a bignum, and 3903e7 is -1 - 999 = -1000.
  for (auto c : std::initializer_list<Case>{
           {"c24101", 1},
           {"c2480000000000000001", 1},
           {"c248ffffffffffffffff", two64 - 1},
           {"c249010000000000000000", std::nullopt},
           {"c348ffffffffffffffff", -two64},
           {"c240", 0},
           {"c14101", std::nullopt},
           {"3903e7", -1000},
       }) {
    EXPECT_EQ(as_integer(dec(c.hex).value), c.value) << c.hex;
  }
}

// An independent encoder: Python's cbor2 writes values in canonical form; decoding those bytes and
// encoding again must give exactly the same bytes. (65504.0 is left out: cbor2 writes it as a
// single although RFC 8949's own vector, checked above, writes it as the half f97bff.)
TEST(Cbor, AgreesWithAnIndependentEncoder) {
  // The fixed seed keeps the values repeatable. From depth 4 on only scalars are drawn, which ends
  // the recursion, and maps have a single entry, so key order cannot cause a difference.
  const char* script =
      "import cbor2, random\n"
      "r = random.Random(8949)\n"
      "def val(d):\n"
      "  k = r.randrange(8 if d < 4 else 5)\n"
      "  if k == 0: return r.choice([0, 23, 24, 255, 256, 65535, 65536, 2**32-1, 2**32, 2**64-1, r.randrange(2**64)])\n"
      "  if k == 1: return -r.choice([1, 24, 25, 256, 257, 65537, 2**32+1, 2**64, r.randrange(1, 2**64)])\n"
      "  if k == 2: return bytes(r.randrange(256) for _ in range(r.choice([0, 1, 23, 24, 300])))\n"
      "  if k == 3: return ''.join(r.choice('aZ\\u00fc\\u6c34\\U0001f600 ') for _ in range(r.choice([0, 5, 30])))\n"
      "  if k == 4: return r.choice([True, False, None, 0.0, -0.0, 1.5, 100000.0, 3.4028234663852886e+38, 1.1, 1e300, float('inf'), 5.960464477539063e-08])\n"
      "  if k == 5: return [val(d + 1) for _ in range(r.choice([0, 1, 3, 24]))]\n"
      "  if k == 6: return {r.randrange(1000): val(d + 1)}\n"
      "  return cbor2.CBORTag(r.choice([0, 1, 32, 1000]), val(d + 1))\n"
      "for _ in range(500): print(cbor2.dumps(val(0), canonical=True).hex())\n";
  testing::TempDir dir;
  testing::write_file(dir / "vectors.py", script);
  std::FILE* p = ::popen(("/usr/bin/python3 " + (dir / "vectors.py").string() + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = ::pclose(p);
  // A missing interpreter or module gives a failing status or no output, and the test is skipped
  // rather than failed.
  if (status != 0 || out.empty()) GTEST_SKIP() << "python3-cbor2 is not installed";
  std::size_t lines = 0;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t nl = out.find('\n', at);
    std::string hex = out.substr(at, nl - at);
    // If the last line has no newline, substr stops at the end and at moves to out.size(), which
    // ends the loop.
    at = nl == std::string::npos ? out.size() : nl + 1;
    Decoded d = dec(hex);
    // Comparing inside EXPECT_TRUE keeps long hex strings out of the failure output; the first 200
    // characters identify the vector.
    EXPECT_TRUE(hex_of(enc(d.value)) == hex) << hex.substr(0, 200);
    ++lines;
  }
  // Guards against output that stopped early, which would otherwise pass with fewer vectors.
  EXPECT_EQ(lines, 500u);
}

}  // namespace
}  // namespace trelvo::workspace::cbor
