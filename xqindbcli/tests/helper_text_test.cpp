// The helper's text operations and its entry: the one-statement check of
// user Scala code, trimming and searching as tables, the small texts in the
// caller's pool, the forwarders, and the entry's failures.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "helper_fixture.h"

namespace xqtest {
namespace {

// Calls the helper through the function pointers in its record and compares results against small
// tables. A check looks at the returned status or text, at the journal lines and kernel calls
// captured since the last clear, and at the pool, which must hold no block once the returned texts
// are released. Allocation failures are scripted just before the call they should hit. A second
// fixture loads and destroys the record itself, so that it can compare the number of live pools
// before and after.
class HelperText : public HelperTest {};

// The text in a heap block of exactly its length, nothing behind it.
std::unique_ptr<char[]> exact(const std::string& text) {
  // The block has no terminator, so a helper that reads past the length it was given leaves the
  // allocation, where a memory checker can notice it. An empty text gives a block of zero bytes.
  std::unique_ptr<char[]> block(new char[text.size()]);
  std::memcpy(block.get(), text.data(), text.size());
  return block;
}

// The verdicts fit a count of double quotes on each side of the semicolon: it is refused when both
// counts are even. In "a";"b" there are two before and two after, so it separates statements; in
// the spark.sql call there is one on each side, so it lies inside a string. An odd count on one
// side is enough to accept. Line breaks and form feeds are refused whatever the quotes say.
TEST_F(HelperText, CheckScalaCodeAcceptsOneStatementOnOneLine) {
  struct Case {
    const char* name;
    std::string text;
    int64_t length;  // -1: the text's own
    bool accepted;
  } const cases[] = {
      {"a call whose only semicolon is inside a string", "spark.sql(\"select 1; select 2\")", -1, true},
      {"two statements", "val a = 1; val b = 2", -1, false},
      {"two quoted strings joined by a semicolon", "\"a\";\"b\"", -1, false},
      {"an odd count of quotes after the semicolon", "val a = 1; \"b", -1, true},
      {"a semicolon at position 0", ";spark.table(\"t\")", -1, false},
      {"a semicolon at the end", "spark.table(\"t\");", -1, false},
      {"a line feed", "spark.table(\"t\")\n.limit(3)", -1, false},
      {"a carriage return", "spark.table(\"t\")\r", -1, false},
      {"a form feed", "\fspark.table(\"t\")", -1, false},
      {"the empty text", "", -1, true},
      {"a quote beyond the length does not count", std::string("a;b\"", 4), 3, false},
      {"a line feed beyond the length does not count", std::string("spark.table(\"t\")\n", 17), 16, true},
      {"quotes before a semicolon stop at a NUL", std::string("\"\0;", 3), -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The block keeps the whole text even when the length is shorter, so the extra bytes can be
    // read and would change the verdict. With a;b" and length 3, counting the last quote would
    // make the count odd and accept the text.
    const int64_t length = c.length < 0 ? int64_t(c.text.size()) : c.length;
    auto text = exact(c.text);
    // A line left from an earlier refusal would break both the empty check and the count of one
    // below.
    clearCaptures();
    EXPECT_EQ(helper->checkScalaCode(jnl, text.get(), length), c.accepted ? 0u : XQSJZCLI_E_SCALA_MULTI_STATEMENT);
    const auto lines = linesOf("helper test");
    const auto calls = xqk::callLog();
    if (c.accepted) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].severity, 4);
      EXPECT_EQ(lines[0].status, XQSJZCLI_E_SCALA_MULTI_STATEMENT);
      EXPECT_NE(lines[0].text.find("Only one statement"), std::string::npos);
      EXPECT_NE(std::find(calls.begin(), calls.end(), "jnl.flush helper test"), calls.end());
    }
  }
  // The journal is optional: the verdict comes back as a status even when there is nowhere to
  // write the message.
  EXPECT_EQ(helper->checkScalaCode(nullptr, "a;b", 3), XQSJZCLI_E_SCALA_MULTI_STATEMENT) << "no journal";
}

TEST_F(HelperText, TrimSpacesCutsWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {" \t two words \t ", "two words"}, {"   ", ""}, {"", ""}, {"x", "x"}, {"\n\v x\r", "x"}, {"a  b", "a  b"},
  };
  for (const auto& [in, out] : cases) {
    std::vector<char> text(in.begin(), in.end());
    // The call takes no length, so the copy needs its own terminator; it is also writable, which a
    // string literal is not.
    text.push_back('\0');
    EXPECT_EQ(std::string(helper->trimSpaces(text.data())), out) << '"' << in << '"';
  }
  EXPECT_EQ(helper->trimSpaces(nullptr), nullptr);
}

TEST_F(HelperText, IndexOfLooksNoFurtherThanTheLength) {
  // The first semicolon is at index 3, so length 3 stops just short of it and length 4 finds it. A
  // length of zero or below leaves nothing to search and gives -1.
  const char text[] = "abc;def;";
  const struct {
    int32_t length;
    char c;
    int32_t index;
  } cases[] = {{3, ';', -1}, {4, ';', 3}, {8, 'f', 6}, {0, 'a', -1}, {8, 'z', -1}, {-1, 'a', -1}};
  for (const auto& c : cases) EXPECT_EQ(helper->indexOf(text, c.length, c.c), c.index) << c.length << c.c;
}

TEST_F(HelperText, ExistsSubstringFoldsAsciiLettersOnly) {
  // In abababc the first try fails at its fifth letter and the match starts at index 2, inside the
  // part already compared, so the search may not skip what it has read. The bytes 0x84 and 0xa4
  // differ by 0x20, as ASCII cases do; folding every byte would wrongly match them. An empty
  // pattern is found even in an empty text.
  const struct {
    std::string text, pattern;
    int32_t found;
  } cases[] = {
      {"Hello WORLD", "world", 1},
      {"Hello", "", 1},
      {"", "", 1},
      {"abc", "abcd", 0},
      {"AAAB", "aab", 1},
      {"abababc", "ABABC", 1},
      {"abcab", "abd", 0},
      {"\xc3\x84" "BC", "\xc3\xa4" "bc", 0},  // "ÄBC" and "äbc": only ASCII letters fold
      {"x\xc3\x84y", "\xc3\x84", 1},
      {"select * from t", "SELECT", 1},
  };
  for (const auto& c : cases) {
    auto text = exact(c.text);
    auto pattern = exact(c.pattern);
    EXPECT_EQ(helper->existsUTF8SubstringCaseInsen(text.get(), int64_t(c.text.size()), pattern.get(),
                                                   int64_t(c.pattern.size())),
              c.found)
        << c.text << " / " << c.pattern;
  }
}

TEST_F(HelperText, SmallTextsInTheCallersPool) {
  // The fixture's own address serves as a marker that no pool block can have, which shows whether
  // a call wrote to the output.
  char* out = reinterpret_cast<char*>(this);
  EXPECT_EQ(helper->copyStringToXQMemory(pool, nullptr, 4, &out), 0u);
  EXPECT_EQ(helper->copyStringToXQMemory(pool, "abc", 0, &out), 0u);
  EXPECT_EQ(out, reinterpret_cast<char*>(this)) << "left untouched";
  // Zero length is a success without a copy, but a negative one is an error.
  EXPECT_EQ(helper->copyStringToXQMemory(pool, "abc", -1, &out), XQS_INVALID);
  ASSERT_EQ(helper->copyStringToXQMemory(pool, "abcdef", 3, &out), 0u);
  EXPECT_STREQ(out, "abc");
  release(out);

  ASSERT_EQ(helper->concatUTF8Str(pool, "first", "second", &out), 0u);
  EXPECT_STREQ(out, "firstsecond");
  release(out);
  ASSERT_EQ(helper->concatUTF8Str(pool, nullptr, "second", &out), 0u);
  EXPECT_STREQ(out, "second");
  release(out);
  // The lowest value is written as a subtraction because 2147483648 does not fit in an int. It is
  // also the one value whose negation overflows 32 bits, and with 11 characters it gives the
  // longest text.
  for (const auto& [value, text] : {std::pair<int32_t, const char*>{0, "0"}, {-2147483647 - 1, "-2147483648"},
                                   {2147483647, "2147483647"}}) {
    ASSERT_EQ(helper->intToUTF8Str(pool, value, &out), 0u);
    EXPECT_STREQ(out, text);
    release(out);
  }
  // The failure is set again before each call, since each is meant to meet it on its first
  // allocation.
  xqk::failAllocation(1);
  EXPECT_EQ(helper->concatUTF8Str(pool, "a", "b", &out), XQS_NOMEM);
  xqk::failAllocation(1);
  EXPECT_EQ(helper->intToUTF8Str(pool, 1, &out), XQS_NOMEM);
  xqk::failAllocation(1);
  EXPECT_EQ(helper->copyStringToXQMemory(pool, "a", 1, &out), XQS_NOMEM);
  expectNoBlockLeft();
}

TEST_F(HelperText, ForwardersReachTheUtilLibrary) {
  char* text = nullptr;
  int64_t length = 0;
  ASSERT_EQ(helper->createUUIDAsChar(helper, pool, &text, &length), 0u);
  EXPECT_EQ(length, 32);
  release(text);
  char* name = helper->generateUniqueNameUnderFolder(helper, pool, "/data");
  ASSERT_NE(name, nullptr);
  // A backward search from position 0 can match only there, so this tests the prefix and leaves
  // the generated rest open.
  EXPECT_EQ(std::string(name).rfind("/data/zovjzcli_", 0), 0u);
  release(name);

  const std::u32string wide = U"caf\u00e9";
  // Lengths count characters on the wide side and bytes on the other: four characters go in and
  // five bytes come out, as the last one takes two in UTF-8.
  ASSERT_EQ(helper->transcodeXQCharToChar(pool, chars(wide), 4, &text, &length), 0u);
  EXPECT_EQ(std::string(text, size_t(length)), "caf\xc3\xa9");
  XQChar* back = nullptr;
  int64_t backLength = 0;
  ASSERT_EQ(helper->transcodeCharToXQChar(pool, text, length, &back, &backLength), 0u);
  EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t*>(back), size_t(backLength)), wide);
  release(text);
  release(back);

  const char* password = secret("forwarded-Pa55");
  char* encoded = nullptr;
  ASSERT_EQ(helper->ensurePasswordEncoding(pool, password, &encoded, &length), 0u);
  EXPECT_EQ(std::string(encoded).rfind("{ZOV011}", 0), 0u);
  char* decoded = nullptr;
  ASSERT_EQ(helper->decodeString(pool, encoded, &decoded, &length, jnl), 0u);
  EXPECT_STREQ(decoded, password);
  char* again = nullptr;
  // The texts can be equal only if encoding the same password twice gives the same result, with
  // nothing random mixed in.
  ASSERT_EQ(helper->encodeString(pool, decoded, &again, &length, 11, jnl), 0u);
  EXPECT_STREQ(again, encoded);
  release(encoded);
  release(decoded);
  release(again);

  char* value = reinterpret_cast<char*>(this);
  // An unset variable is a success with a null value, not an error; the marker put in beforehand
  // proves that the null was written.
  ASSERT_EQ(helper->getEnvironmentVariable(pool, chars(U"XQ_HELPER_TEST_VALUE"), 20, &value, &length), 0u);
  EXPECT_EQ(value, nullptr);
  setOption("XQ_HELPER_TEST_VALUE", "v");
  ASSERT_EQ(helper->getEnvironmentVariable(pool, chars(U"XQ_HELPER_TEST_VALUE"), 20, &value, &length), 0u);
  EXPECT_STREQ(value, "v");
  release(value);

  int64_t count = 0;
  char** parts = helper->sanitizeDatabaseObjectNames(pool, "`db`.`table`", &count);
  // This stops the test before it indexes names that may not be there.
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(parts[0], "db");
  EXPECT_STREQ(parts[1], "table");
  releaseTokens(parts, count);
  expectNoBlockLeft();
}

class HelperEntry : public AdapterTest {};

TEST_F(HelperEntry, TheRecordAndItsFailures) {
  XQJnl* jnl = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, "entry test");
  // The name travels with its length, 14 characters, which must change along with it.
  auto load = [&] {
    return reinterpret_cast<ZovJzCliHelperExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(U"zovjzclihelper"), 14, jnl));
  };
  // Taken before the load, so that the record's own pool shows up as a difference if destroying
  // the record leaves it behind.
  const size_t pools = xqk::livePools();
  ZovJzCliHelperExt* helper = load();
  ASSERT_NE(helper, nullptr);
  EXPECT_STREQ(helper->hdr.name, "ZOV Omni Query Adapter Helper");
  EXPECT_EQ(helper->hdr.parent, h);
  EXPECT_EQ(helper->journal, jnl);
  uint64_t v[3] = {};
  EXPECT_EQ(helper->hdr.getVersion(helper, &v[0], &v[1], &v[2]), 0u);
  // The three parts 9, 1 and 1 fold into 900 + 10 + 1.
  EXPECT_EQ(v[0] * 100 + v[1] * 10 + v[2], 911u);
  const auto calls = xqk::callLog();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "pool.create ZOVJZCLIHELPER Pool"), calls.end());
  xq::destroyObject(helper);
  EXPECT_EQ(xqk::livePools(), pools);

  // The first round fails the pool. The second lets the pool be made and fails the allocation
  // after it, so the entry has to destroy that pool again before it gives null.
  for (int fault = 0; fault < 2; ++fault) {
    SCOPED_TRACE(fault == 0 ? "pool" : "record");
    clearCaptures();
    if (fault == 0)
      xqk::failFactory("xqPoolCreate");
    else
      xqk::failAllocation(1);
    EXPECT_EQ(load(), nullptr);
    EXPECT_EQ(xqk::livePools(), pools);
    ASSERT_EQ(statusesOf("entry test"), std::vector<XQStatus>{XQS_NOMEM});
    EXPECT_EQ(linesOf("entry test")[0].severity, 4);
    xqk::clearFaults();
  }
  // The journal goes last because the record keeps a pointer to it.
  xq::destroyObject(jnl);
}

}  // namespace
}  // namespace xqtest
