// UUID text and base64.
#include <cstring>
#include <random>
#include <vector>

#include "text_support.h"
#include "xq/base64.h"
#include "xq/status.h"
#include "xq/uuid.h"

using namespace xqtest;

namespace {

// Checks the UUID text conversion and the base64 routines by comparing exact text, bytes, lengths
// and status codes. The base64 routines work in two modes: given a pool they allocate the result
// and return it through the out pointer, and given a null pool they write where that pointer
// already points. XQChar data is turned into UTF-8 for comparison, and test input is widened the
// other way. Tests of refusals start the lengths at -1, so a routine that fails without setting
// them is noticed.
std::string text(const XQChar* t, int64_t n) { return utf8(t, static_cast<size_t>(n)); }
// Makes one unit from each byte without decoding UTF-8, so byte 0xC3 becomes unit 0xC3. The loop
// variable must be unsigned: a signed char would widen the same byte to 0xFFFFFFC3.
std::u32string units(const std::string& s) {
  std::u32string u;
  for (unsigned char c : s) u.push_back(c);
  return u;
}

TEST(TextUuid, TextOfTheKernelsLayout) {
  uint8_t uuid[16];
  // With byte i holding the value i, the text shows the byte order directly: the first three
  // fields are stored low byte first (bytes 0 to 3 print as 03020100), while the last eight bytes
  // print in order.
  for (int i = 0; i < 16; ++i) uuid[i] = static_cast<uint8_t>(i);
  XQChar t[37];
  // A marker behind the 36 units of text, which must survive because the writer adds no
  // terminator. The parser below then reads the same unterminated buffer.
  t[36] = '#';
  EXPECT_EQ(xqUuidToStr(uuid, t), 0u);
  EXPECT_EQ(text(t, 36), "03020100-0504-0706-0809-0A0B0C0D0E0F");
  EXPECT_EQ(t[36], XQChar('#'));

  uint8_t back[16] = {};
  EXPECT_EQ(xqStrToUuid(t, back), 0u);
  EXPECT_EQ(std::memcmp(back, uuid, 16), 0);

  const std::u32string lower = X("03020100-0504-0706-0809-0a0b0c0d0e0f");
  // Cleared so that the comparison cannot pass on the bytes left by the upper-case parse.
  std::memset(back, 0, 16);
  EXPECT_EQ(xqStrToUuid(reinterpret_cast<const XQChar*>(lower.data()), back), 0u);
  EXPECT_EQ(std::memcmp(back, uuid, 16), 0);

  // The hyphen positions are not examined.
  std::u32string other = lower;
  other[8] = other[13] = other[18] = other[23] = 'x';
  EXPECT_EQ(xqStrToUuid(reinterpret_cast<const XQChar*>(other.data()), back), 0u);
  EXPECT_EQ(std::memcmp(back, uuid, 16), 0);
}

TEST(TextUuid, EveryDigitPositionRefusesANonDigit) {
  const std::u32string good = X("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");
  for (size_t pos = 0; pos < 36; ++pos) {
    // These four positions hold the hyphens, which are not examined, so a bad unit there would be
    // accepted.
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23) continue;
    // G, and a unit whose low byte is the digit 'A'.
    for (char32_t bad : {U'G', char32_t(0x141), U'-'}) {
      // A fresh copy for each attempt keeps the bad unit the only fault in the text. The unit
      // 0x141 would pass as 'A' (0x41) if the parser looked at the low byte alone.
      std::u32string t = good;
      t[pos] = bad;
      uint8_t out[16];
      EXPECT_EQ(xqStrToUuid(reinterpret_cast<const XQChar*>(t.data()), out), XQS_INVALID) << pos;
    }
  }
}

class TextBase64 : public KernelTest {};

// Both members are zero-terminated strings and their lengths are found from that, so a vector
// cannot contain a zero byte. RandomRoundTrips covers such data.
struct Vector {
  const char* bytes;
  const char* text;
};
// RFC 4648, section 10, and the Part's cases.
const Vector VECTORS[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"Man", "TWFu"},
                          {"Ma", "TWE="},     {"M", "TQ=="}};

// Sends each vector through all four routines: encoding from bytes and from units, then decoding
// to bytes and to units. Both encoders must give the same text.
TEST_F(TextBase64, Rfc4648VectorsIntoThePool) {
  Pool pool(h);
  for (const Vector& v : VECTORS) {
    const std::string bytes = v.bytes;
    const std::u32string u = units(bytes);
    XQChar* out = nullptr;
    int32_t len = -1;
    ASSERT_EQ(base64EncodeBlob(pool.get(), bytes.data(), static_cast<int64_t>(bytes.size()), &out, &len), 0u);
    EXPECT_EQ(text(out, len), v.text);
    EXPECT_EQ(out[len], 0u);  // terminated, not counted
    // Reset so that the second encoder has to supply its own result and cannot pass on the first
    // one's.
    out = nullptr;
    ASSERT_EQ(base64Encode(pool.get(), reinterpret_cast<const XQChar*>(u.data()), static_cast<int64_t>(u.size()),
                           &out, &len),
              0u);
    EXPECT_EQ(text(out, len), v.text);

    const std::u32string t = X(v.text);
    uint8_t* blob = nullptr;
    int64_t blobLen = -1;
    ASSERT_EQ(base64DecodeBlob(pool.get(), reinterpret_cast<const XQChar*>(t.data()), static_cast<int32_t>(t.size()),
                               &blob, &blobLen),
              0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(blob), blobLen), bytes);
    // A decoded blob from the pool also has a zero byte behind it that is not counted: "TWFu"
    // gives length 3 and blob[3] is 0.
    EXPECT_EQ(blob[blobLen], 0);
    XQChar* decoded = nullptr;
    ASSERT_EQ(base64Decode(pool.get(), reinterpret_cast<const XQChar*>(t.data()), static_cast<int32_t>(t.size()),
                           &decoded, &len),
              0u);
    EXPECT_EQ(std::u32string(reinterpret_cast<char32_t*>(decoded), len), u);
    EXPECT_EQ(decoded[len], 0u);
  }
}

TEST_F(TextBase64, IntoTheCallersBuffer) {
  XQChar out[8];
  std::fill(out, out + 8, XQChar('#'));
  // The buffer goes in through p, and p must come back unchanged because nothing is allocated
  // without a pool.
  XQChar* p = out;
  int32_t len = 0;
  ASSERT_EQ(base64EncodeBlob(nullptr, "Ma", 2, &p, &len), 0u);
  EXPECT_EQ(p, out);
  EXPECT_EQ(text(out, 5), "TWE=#");  // no terminator in a caller's buffer

  const std::u32string t = X("TWFu");
  // Three bytes are decoded into four, so the last 9 must still be there afterwards.
  uint8_t bytes[4] = {9, 9, 9, 9};
  uint8_t* b = bytes;
  int64_t blen = 0;
  ASSERT_EQ(base64DecodeBlob(nullptr, reinterpret_cast<const XQChar*>(t.data()), 4, &b, &blen), 0u);
  EXPECT_EQ(blen, 3);
  EXPECT_EQ(std::memcmp(bytes, "Man\x09", 4), 0);

  // Zero units: nothing written, length 0; into the pool only the terminator.
  p = out;
  ASSERT_EQ(base64Encode(nullptr, nullptr, 0, &p, &len), 0u);
  EXPECT_EQ(len, 0);
  Pool pool(h);
  p = nullptr;
  ASSERT_EQ(base64Encode(pool.get(), nullptr, 0, &p, &len), 0u);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0u);
}

// The decoder is strict. It refuses padding anywhere but at the end ("TQ==TQ=="), missing padding
// ("TWE"), too little data before the padding ("T==="), blanks and line breaks, and the '-' and
// '_' of the URL alphabet.
TEST_F(TextBase64, InvalidTextIsRefusedAndNothingLeaks) {
  Pool pool(h);
  const std::u32string cases[] = {
      X("TQ==TQ=="), X("TWE"),      X("TWFuT"),   X("TW=E"),      X("T==="), X("=QQQ"),
      X("TW E"),     X("TWE\n"),    X("TQ=a"),    X("TWFu\r\nTWFu"), X("TW-u"), X("TW_u"),
      std::u32string(U"TW\u0146u"),  // a unit whose low byte is 'F'
      std::u32string(U"TWF\u0175"),  // ... in the last group, 'u'
      std::u32string(U"TQ\u013D="),  // a unit whose low byte is '='
  };
  for (const std::u32string& t : cases) {
    const auto* in = reinterpret_cast<const XQChar*>(t.data());
    const auto n = static_cast<int32_t>(t.size());
    // Taken while the pool is alive, so an equal count after both refusals means that any block
    // obtained during decoding was given back.
    const size_t live = xqk::liveBlocks();
    uint8_t* blob = nullptr;
    int64_t blobLen = -1;
    EXPECT_EQ(base64DecodeBlob(pool.get(), in, n, &blob, &blobLen), XQS_INVALID) << utf8(in, n);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(blobLen, 0);
    XQChar* out = nullptr;
    int32_t len = -1;
    EXPECT_EQ(base64Decode(pool.get(), in, n, &out, &len), XQS_INVALID) << utf8(in, n);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(xqk::liveBlocks(), live);
  }
  uint8_t* blob = nullptr;
  int64_t blobLen;
  // A length of -4 is a multiple of four, so a check of the remainder alone would not refuse it.
  EXPECT_EQ(base64DecodeBlob(pool.get(), nullptr, -4, &blob, &blobLen), XQS_INVALID);
  EXPECT_EQ(base64DecodeBlob(pool.get(), nullptr, 4, nullptr, &blobLen), XQS_INVALID);
}

TEST_F(TextBase64, EncodeRefusesUnitsAboveAByte) {
  Pool pool(h);
  // The last unit is 0x141, whose low byte is 'A'. It must be refused, not cut down to a byte and
  // encoded as "MaA".
  const std::u32string t = U"Ma\u0141";
  XQChar* out = nullptr;
  int32_t len = -1;
  const size_t live = xqk::liveBlocks();
  EXPECT_EQ(base64Encode(pool.get(), reinterpret_cast<const XQChar*>(t.data()), 3, &out, &len), XQS_INVALID);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(xqk::liveBlocks(), live);
}

TEST_F(TextBase64, FailedAllocation) {
  Pool pool(h);
  XQChar* out = nullptr;
  int32_t len = -1;
  // Set after the pool is built, so that the failure strikes the encoder's own request. It is set
  // again before the decoder runs.
  xqk::failAllocation(1);
  EXPECT_EQ(base64EncodeBlob(pool.get(), "abc", 3, &out, &len), XQS_NOMEM);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(len, 0);
  const std::u32string t = X("TWFu");
  uint8_t* blob = nullptr;
  int64_t blobLen = -1;
  xqk::failAllocation(1);
  EXPECT_EQ(base64DecodeBlob(pool.get(), reinterpret_cast<const XQChar*>(t.data()), 4, &blob, &blobLen), XQS_NOMEM);
  EXPECT_EQ(blob, nullptr);
}

TEST_F(TextBase64, RandomRoundTrips) {
  Pool pool(h);
  // The fixed seed gives the same data on every run, so a failing round can be repeated.
  std::mt19937 rng(4648);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes(rng() % 1000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    XQChar* encoded = nullptr;
    int32_t len = 0;
    ASSERT_EQ(base64EncodeBlob(pool.get(), bytes.data(), static_cast<int64_t>(bytes.size()), &encoded, &len), 0u);
    // Each started group of three bytes gives four units: 3 bytes give 5 / 3 * 4 = 4, and 4 bytes
    // give 6 / 3 * 4 = 8. The division has to come first, since its rounding down is what counts
    // the groups.
    ASSERT_EQ(len, static_cast<int32_t>((bytes.size() + 2) / 3 * 4));
    uint8_t* decoded = nullptr;
    int64_t dlen = 0;
    ASSERT_EQ(base64DecodeBlob(pool.get(), encoded, len, &decoded, &dlen), 0u);
    ASSERT_EQ(std::vector<uint8_t>(decoded, decoded + dlen), bytes);
    XQChar* units = nullptr;
    int32_t ulen = 0;
    ASSERT_EQ(base64Decode(pool.get(), encoded, len, &units, &ulen), 0u);
    ASSERT_EQ(ulen, static_cast<int32_t>(bytes.size()));
    // Each unit must equal its byte in the range 0 to 255, so bytes from 0x80 up must not be
    // sign-extended.
    for (int32_t i = 0; i < ulen; ++i) ASSERT_EQ(units[i], bytes[i]);
  }
}

TEST(TextBase64Index, MapsTheAlphabetAndNothingElse) {
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  int valid = 0;
  for (int c = 0; c < 256; ++c) {
    // Zero is handled apart because strchr also finds the terminator, which would make index 64
    // look valid.
    const char* at = c ? std::strchr(alphabet, c) : nullptr;
    EXPECT_EQ(base64Index[c], at ? at - alphabet : 255) << c;
    valid += base64Index[c] != 255;
  }
  EXPECT_EQ(valid, 64);
}

}  // namespace
