// JSON string escaping: each class of the escapes in both text kinds, the
// repair of ill-formed UTF-8 (or its bytes kept), the caller-buffer form
// within its room at every length, and the pool form's failures.
#include <cstring>
#include <string>
#include <vector>

#include "cpr_fixture.h"
#include "xq/status.h"

namespace {

using namespace cprtest;

class CprJson : public CprTest {
 protected:
  std::string poolU8(const std::string& in) {
    char* out = nullptr;
    int64_t n = -1;
    EXPECT_EQ(cpr_json_escape_u8(pool, in.data(), static_cast<int64_t>(in.size()), &out, &n), 0u);
    std::string s(out, static_cast<size_t>(n));
    freeBlock(out);
    return s;
  }
  std::u32string poolXQ(const std::u32string& in) {
    XQChar* out = nullptr;
    int64_t n = -1;
    EXPECT_EQ(cpr_json_escape_xq(pool, X(in), static_cast<int64_t>(in.size()), &out, &n), 0u);
    std::u32string s(reinterpret_cast<const char32_t*>(out), static_cast<size_t>(n));
    freeBlock(out);
    return s;
  }
  // The caller-buffer form in a buffer of exactly its room, guarded on both
  // sides.
  static std::string into(const std::string& in, int32_t repair) {
    const auto n = static_cast<int64_t>(in.size());
    const size_t room = static_cast<size_t>(cpr_json_escape_room(n));
    std::vector<char> buf(room + 32, '\x55');
    const int64_t written = cpr_json_escape_u8_into(buf.data() + 16, in.data(), n, repair);
    for (size_t k = 0; k < 16; ++k) {
      EXPECT_EQ(buf[k], '\x55');
      EXPECT_EQ(buf[16 + room + k], '\x55');
    }
    return std::string(buf.data() + 16, static_cast<size_t>(written));
  }
};

TEST_F(CprJson, EachClassOfEscapeInBothTextKinds) {
  struct Row {
    std::string in, out;
    int needs;
  } rows[] = {
      {"plain text", "plain text", 0},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r", 1},
      {"\"/\\", "\\\"\\/\\\\", 1},
      {std::string("\x00\x01\x0b\x0e\x1f", 5), "\\u0000\\u0001\\u000b\\u000e\\u001f", 1},
      {"\x7f", "\\u007f", 1},
      {"caf\xC3\xA9 \xE4\xB8\xAD", "caf\xC3\xA9 \xE4\xB8\xAD", 0},
      {"", "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.out);
    const auto n = static_cast<int64_t>(r.in.size());
    EXPECT_EQ(poolU8(r.in), r.out);
    EXPECT_EQ(into(r.in, 0), r.out);
    EXPECT_EQ(into(r.in, 1), r.out);
    EXPECT_EQ(cpr_json_needs_escape_u8(r.in.data(), n), r.needs);
    // The same characters as XQChar text; units from 128 up are copied.
    std::u32string wide, wideOut;
    for (unsigned char c : r.in) wide += c;
    for (unsigned char c : r.out) wideOut += c;
    EXPECT_TRUE(poolXQ(wide) == wideOut);
    EXPECT_EQ(cpr_json_needs_escape_xq(X(wide), n), r.needs);
  }
  EXPECT_TRUE(poolXQ(U"\U0001F600\"") == U"\U0001F600\\\"");
  EXPECT_EQ(blocksHeld(), 0u);
}

TEST_F(CprJson, IllFormedUtf8IsRepairedOrKept) {
  struct Row {
    std::string in, repaired;
  } rows[] = {
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                        // cut short at the end
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},            // one replacement for the started sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate's encoding
      {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},  // a stray continuation byte
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.repaired);
    EXPECT_EQ(into(r.in, 1), r.repaired);
    EXPECT_EQ(into(r.in, 0), r.in);
    EXPECT_EQ(poolU8(r.in), r.in);
  }
}

// Long runs go sixteen bytes at a time: a byte that needs a look at every
// offset of a long text, the worst case of growth, and text escaped in
// pieces that end before a character's first byte, all stay within the room
// and give the result of a single call.
TEST_F(CprJson, LongTextAtEveryOffsetAndInPieces) {
  for (const char special : {'"', '\x01', '\x7f', '\xC3'}) {
    for (size_t at = 0; at < 40; ++at) {
      std::string in(40, 'x');
      in[at] = special;
      std::string expected = poolU8(in);
      if (special == '\xC3') expected.replace(at, 1, "\xEF\xBF\xBD");
      EXPECT_EQ(into(in, 1), expected) << at;
    }
  }
  const std::string controls(100, '\x01');
  EXPECT_EQ(into(controls, 1).size(), 600u);

  std::string text;
  for (int i = 0; i < 500; ++i) text += "k\"\xE4\xB8\xAD\x01/\xF0\x9F\x98\x80 ";
  const std::string whole = into(text, 1);
  std::string pieces;
  for (size_t i = 0; i < text.size();) {
    size_t end = std::min(text.size(), i + 37);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    pieces += into(text.substr(i, end - i), 1);
    i = end;
  }
  EXPECT_EQ(pieces, whole);
}

TEST_F(CprJson, PoolFormFailures) {
  char* out = nullptr;
  int64_t n = 0;
  EXPECT_EQ(cpr_json_escape_u8(nullptr, "a", 1, &out, &n), XQS_INVALID);
  EXPECT_EQ(cpr_json_escape_u8(pool, "a", 1, nullptr, &n), XQS_INVALID);
  EXPECT_EQ(cpr_json_escape_u8(pool, nullptr, 1, &out, &n), XQS_INVALID);
  xqk::failAllocation(1);
  EXPECT_EQ(cpr_json_escape_u8(pool, "a\"", 2, &out, &n), XQS_NOMEM);
  XQChar* wide = nullptr;
  xqk::failAllocation(1);
  EXPECT_EQ(cpr_json_escape_xq(pool, X(U"a"), 1, &wide, &n), XQS_NOMEM);
  EXPECT_EQ(blocksHeld(), 0u);
}

}  // namespace
