// The option helpers: finding rows, coercing values, the quote and
// missing-value rules, dumps with secrets masked, and releases.
#include <cstring>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "xq/kernel.h"
#include "xq/status.h"
#include "xqresult.h"

using namespace xq;

namespace {

// Adjacent literals join and take the U prefix, so name has to be a string literal. The length
// leaves out the terminator: "Port" fills 20 bytes, and 20 / 4 - 1 gives 4.
#define ROW(name, tag, type, canonical) \
  { reinterpret_cast<const XQChar*>(U"" name), sizeof(U"" name) / 4 - 1, tag, type, canonical, 0, nullptr, 0, 0 }

// The word list behind the Kind row. A match hands back the tag, so "topic" is read as code 12 in
// the coercion test.
const ResultsOptionRow kKinds[] = {ROW("Direct", 10, 7, 0), ROW("Topic", 12, 7, 0)};

// The numbers follow the order, from T_NB = 0 to T_PASS = 14. The dump test spells out 12 for Host
// and 14 for Password, so a tag inserted before them changes its expected lines.
enum Tag : uint32_t { T_NB, T_INT, T_SHORT, T_LONG, T_DBL, T_FLT, T_BOOL, T_STR, T_KIND, T_UUID, T_LEVEL, T_FLAG,
                      T_HOST, T_BYTES, T_PASS };
// The third value is the type that drives coercion. Host and HostName share a tag and differ in
// the canonical mark, which the alias test relies on. nonBlocking has to stay first, because a
// test compares against the address of row 0.
const ResultsOptionRow kRows[] = {
    ROW("nonBlocking", T_NB, 8, 0),
    ROW("Port", T_INT, 1, 0),
    ROW("Small", T_SHORT, 3, 0),
    ROW("Big", T_LONG, 2, 0),
    ROW("Ratio", T_DBL, 5, 0),
    ROW("Scale", T_FLT, 4, 0),
    ROW("Flag", T_BOOL, 8, 0),
    ROW("Text", T_STR, 7, 0),
    {reinterpret_cast<const XQChar*>(U"Kind"), 4, T_KIND, 9, 0, 0, kKinds, 2, 0},
    ROW("Id", T_UUID, 10, 0),
    ROW("Level", T_LEVEL, 11, 0),
    ROW("Verbose", T_FLAG, 12, 0),
    ROW("Host", T_HOST, 7, 0),
    ROW("HostName", T_HOST, 7, 1),
    ROW("Blob", T_BYTES, 6, 0),
    ROW("Password", T_PASS, 7, 0),
    ROW("Odd", 99, 0, 0),
};
constexpr int32_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);

// Holds one attribute at a time. A test that looks something up has to release its last attribute
// before it ends, or the block count in TearDown fails.
class ResultsTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // The pool and the journal come before the count, so their own blocks belong to the baseline
    // and only what a test leaves behind shows up.
    pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "results");
    jnl = service<JnlCreateFn>(h, K_JNL_CREATE)(h, nullptr, nullptr, "options");
    blocks = xqk::liveBlocks();
  }
  void TearDown() override {
    // Compared while the pool still stands; destroying it first would change the count and hide a
    // leak.
    EXPECT_EQ(xqk::liveBlocks(), blocks) << "every attribute is released";
    destroyObject(jnl);
    destroyObject(pool);
    KernelTest::TearDown();
  }

  // Looks an option up; the attribute is kept for release in the test.
  XQStatus lookup(const std::string& name, const char* value, bool canonical = false, XQJnl* j = nullptr) {
    // Both strings are locals that outlive the call below, which gets bare pointers into them and
    // explicit lengths.
    const std::u32string n = xqtest::u32(name);
    // A null value and an empty one stay distinct: null passes a null pointer with length 0, ""
    // passes a real pointer with length 0.
    const std::u32string v = value ? xqtest::u32(value) : U"";
    // 9 is neither of the two expected answers, so a test that reads 0 or 1 knows the lookup wrote
    // it.
    present = 9;
    // Frees the result of the previous lookup, so tests can call this repeatedly, and leaves attr
    // null so that a failed lookup can be checked for leaving it that way.
    release();
    return resultsLookupOption(nullptr, pool, kRows, kRowCount, reinterpret_cast<const XQChar*>(n.data()),
                               static_cast<int64_t>(n.size()), value ? reinterpret_cast<const XQChar*>(v.data()) : nullptr,
                               static_cast<int64_t>(v.size()), canonical ? 1 : 0, &present, &attr, j);
  }
  // Also runs before the first lookup, when attr is still null, so the destroy function has to
  // accept null.
  void release() {
    resultsAttributeDestroy(pool, attr);
    attr = nullptr;
  }
  // Valid only after a successful lookup of a row that takes a value; for a no-value row the
  // values array is null.
  const ResultsValue& value() const { return *attr->values[0]; }
  std::string text() const { return xqtest::utf8(value().text, static_cast<size_t>(value().textLen)); }

  XQPool* pool = nullptr;
  XQJnl* jnl = nullptr;
  size_t blocks = 0;
  ResultsAttribute* attr = nullptr;
  uint8_t present = 0;
};

TEST_F(ResultsTest, NamesMatchIgnoringCaseAndOnlyAtTheirLength) {
  EXPECT_EQ(lookup("NonBlocking", "yes"), 0u);
  EXPECT_EQ(attr->tag, T_NB);
  // The attribute carries the spelling of the row, not the one the caller typed with a capital N.
  EXPECT_EQ(xqtest::utf8(attr->name, static_cast<size_t>(attr->nameLen)), "nonBlocking");
  EXPECT_EQ(attr->name[attr->nameLen], 0u);
  // One name is a prefix of the row's 11 characters and the other is one character longer; both
  // must miss.
  EXPECT_EQ(lookup("nonBlock", "yes"), RESULTS_NO_SUCH_OPTION);
  EXPECT_EQ(lookup("nonBlockingX", "yes"), RESULTS_NO_SUCH_OPTION);
  release();
  EXPECT_TRUE(xqk::journalLines().empty());

  const std::u32string upper = U"NONBLOCKING";
  const auto* up = reinterpret_cast<const XQChar*>(upper.data());
  // The third argument asks for an exact-case match: with 1 the capitals miss, with 0 they find
  // row 0. A row count of 0 finds nothing.
  EXPECT_EQ(resultsFindEntry(kRows, kRowCount, 1, up, 11), nullptr);
  EXPECT_EQ(resultsFindEntry(kRows, kRowCount, 0, up, 11), &kRows[0]);
  EXPECT_EQ(resultsFindEntry(kRows, 0, 0, up, 11), nullptr);
  // T_NB is 0, so the variable starts at 77 to show that the lookup really stored the tag.
  uint32_t tag = 77;
  EXPECT_EQ(resultsLookup2(nullptr, up, 11, nullptr, 0, kRows, kRowCount, 0, &tag, nullptr), 0u);
  EXPECT_EQ(tag, T_NB);
}

TEST_F(ResultsTest, CoercionByType) {
  struct Case {
    const char* name;
    const char* value;
    XQStatus status;
    uint32_t type;
    int64_t number;  // integer kinds and Boolean
  };
  // A Boolean never fails here: words other than yes, on, true and 1 give 0 with a good status.
  // The integer rows sit on both sides of each limit, such as 32767 and 32768 for Small, while a
  // number beyond 64 bits has a status of its own.
  const Case cases[] = {
      {"Flag", "yes", 0, 8, 1},         {"Flag", "On", 0, 8, 1},
      {"Flag", "TRUE", 0, 8, 1},        {"Flag", "1", 0, 8, 1},
      {"Flag", "2", 0, 8, 0},           {"Flag", "Y", 0, 8, 0},
      {"Flag", "", 0, 8, 0},            {"Flag", "truex", 0, 8, 0},
      {"Port", "2147483647", 0, 1, 2147483647},
      {"Port", "-2147483648", 0, 1, -2147483648LL},
      {"Port", "2147483648", RESULTS_OUT_OF_RANGE, 0, 0},
      {"Port", "-2147483649", RESULTS_OUT_OF_RANGE, 0, 0},
      {"Port", "12ab", XQS_NO_NUMBER, 0, 0},
      {"Small", "32767", 0, 3, 32767},  {"Small", "-32768", 0, 3, -32768},
      {"Small", "32768", RESULTS_OUT_OF_RANGE, 0, 0},
      {"Small", "-32769", RESULTS_OUT_OF_RANGE, 0, 0},
      {"Big", "9223372036854775807", 0, 2, INT64_MAX},
      {"Big", "99999999999999999999", XQS_NUMBER_TOO_LARGE, 0, 0},
      {"Level", "warn", 0, 11, 5},      {"Level", "OFF", 0, 11, 8},
      {"Level", "null", 0, 11, 0},      {"Level", "VERBOSE", RESULTS_NOT_A_LEVEL, 0, 0},
      {"Level", "LOUD", RESULTS_NOT_A_LEVEL, 0, 0},
      {"Kind", "topic", 0, 7, 12},      {"Kind", "Queue", RESULTS_NOT_IN_LIST, 0, 0},
      {"Text", "anything", 0, 7, 0},    {"Odd", "as string", 0, 7, 0},
      {"Id", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", 0, 10, 0},
      {"Id", "0f1e2d3c-4b5a-6978-8796Xa5b4c3d2e1f0", XQS_INVALID, 0, 0},
      {"Id", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f", XQS_INVALID, 0, 0},
      {"Id", "0g1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", XQS_INVALID, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // Stops the test on a mismatch, since the checks below read through attr.
    ASSERT_EQ(lookup(c.name, c.value), c.status);
    if (c.status != 0) {
      EXPECT_EQ(attr, nullptr);
      continue;
    }
    EXPECT_EQ(present, 1);
    EXPECT_EQ(value().type, c.type);
    // The text is kept as typed next to the coerced value, so "On" stays "On" although the Boolean
    // is 1.
    EXPECT_EQ(text(), c.value);
    switch (c.type) {
      case 1: EXPECT_EQ(value().value.i32, c.number); break;
      case 2: EXPECT_EQ(value().value.i64, c.number); break;
      case 3: EXPECT_EQ(value().value.i16, c.number); break;
      case 8: EXPECT_EQ(value().value.boolean, c.number); break;
      case 11: EXPECT_EQ(value().value.level, static_cast<uint32_t>(c.number)); break;
      // Kind, Text and Odd all come back as type 7. The code tells them apart: 12 for the listed
      // word "topic", 0 for a plain string.
      case 7: EXPECT_EQ(value().code, static_cast<uint32_t>(c.number)); break;
      // Checks one byte from the middle and the last one: byte 8 is 0x87 and byte 15 is 0xf0,
      // which combine to 0x87f0. A shift caused by the dashes would show here.
      case 10: EXPECT_EQ(value().value.uuid[15] | value().value.uuid[8] << 8, 0x87f0); break;
    }
  }
  // Blanks around a floating-point number are accepted, a trailing letter is not. 2.5 and -0.25
  // are exact in binary, so rounding plays no part.
  ASSERT_EQ(lookup("Ratio", " 2.5 "), 0u);
  EXPECT_DOUBLE_EQ(value().value.f64, 2.5);
  ASSERT_EQ(lookup("Scale", "-0.25"), 0u);
  EXPECT_FLOAT_EQ(value().value.f32, -0.25f);
  EXPECT_NE(lookup("Ratio", "2.5x"), 0u);
  ASSERT_EQ(lookup("Blob", "abc"), 0u);
  EXPECT_EQ(value().type, 6u);
  EXPECT_EQ(value().text, nullptr);
  // The length counts bytes: three characters of four bytes each give 12. Such a value has no
  // text.
  EXPECT_EQ(value().value.bytes.length, 12);
  release();
}

TEST_F(ResultsTest, OnlyAMatchingPairOfQuotesIsStripped) {
  struct Case {
    const char* value;
    XQStatus status;
    const char* stored;
  };
  // Quotes go only when the first and last characters are the same quote. "''" becomes an empty
  // string, an unmatched quote next to other text stays as part of the value, and a quote on its
  // own is an error.
  const Case cases[] = {
      {"'secret'", 0, "secret"},     {"\"secret\"", 0, "secret"}, {"''", 0, ""},
      {"'secret", 0, "'secret"},     {"\"secret'", 0, "\"secret'"}, {"se'cret'", 0, "se'cret'"},
      {"\"", RESULTS_QUOTE_UNCLOSED, nullptr}, {"'", RESULTS_QUOTE_UNCLOSED, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Drops the lines of earlier cases, so the count of exactly one below belongs to this case.
    xqk::clearCaptures();
    ASSERT_EQ(lookup("Password", c.value, false, jnl), c.status);
    if (c.stored) {
      EXPECT_EQ(text(), c.stored);
      continue;
    }
    auto lines = xqtest::linesOf("options");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].status, RESULTS_QUOTE_UNCLOSED);
    EXPECT_EQ(lines[0].severity, XQ_SEV_ERROR);
    // The message names the offending quote by its code point: 0022 for the double quote, 0027 for
    // the single one.
    EXPECT_NE(lines[0].text.find(c.value[0] == '"' ? "0022" : "0027"), std::string::npos) << lines[0].text;
  }
  release();
}

TEST_F(ResultsTest, AValueForANoValueRowIsIgnored) {
  // Supplying a value is no error, yet present becomes 0 and no values array is built, just as
  // when the value is null.
  ASSERT_EQ(lookup("verbose", "whatever"), 0u);
  EXPECT_EQ(present, 0);
  EXPECT_EQ(attr->count, 0);
  EXPECT_EQ(attr->values, nullptr);
  ASSERT_EQ(lookup("verbose", nullptr), 0u);
  release();
}

TEST_F(ResultsTest, MissingValuesWithAndWithoutAJournal) {
  struct Case {
    const char* name;
    XQStatus journaled;  // 0: nothing journaled
    const char* typeName;
  };
  // Blob and Level have no status listed: they fail like the others but leave the journal empty.
  // Port and Id share one status, the remaining types another.
  const Case cases[] = {
      {"Port", 0x807FC1D9, "Integer"}, {"Id", 0x807FC1D9, "UUID"},   {"Big", 0x807FC1D1, "Long"},
      {"Small", 0x807FC1D1, "Short"},  {"Scale", 0x807FC1D1, "Float"}, {"Ratio", 0x807FC1D1, "Double"},
      {"Text", 0x807FC1D1, "String"},  {"Flag", 0x807FC1D1, "Boolean"}, {"Kind", 0x807FC1D1, "Dictionary"},
      {"Blob", 0, nullptr},            {"Level", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xqk::clearCaptures();
    // The returned status tells whether a journal was passed: the same missing value gives one
    // code without it and another with it.
    EXPECT_EQ(lookup(c.name, nullptr), RESULTS_VALUE_MISSING_NO_JNL);
    EXPECT_EQ(present, 0);
    EXPECT_EQ(lookup(c.name, nullptr, false, jnl), RESULTS_VALUE_MISSING);
    EXPECT_EQ(attr, nullptr);
    auto lines = xqtest::linesOf("options");
    if (!c.journaled) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].status, c.journaled);
    EXPECT_EQ(lines[0].severity, XQ_SEV_ERROR);
    EXPECT_NE(lines[0].text.find(std::string(c.name) + " needs a value of type " + c.typeName), std::string::npos)
        << lines[0].text;
  }
}

TEST_F(ResultsTest, TheCanonicalRowTakesTheAliasPlace) {
  // "host" finds the Host row, then the flag swaps in the row with the same tag that carries the
  // canonical mark, HostName. Without the flag the matched row is kept.
  ASSERT_EQ(lookup("host", "h1", true), 0u);
  EXPECT_EQ(xqtest::utf8(attr->name, static_cast<size_t>(attr->nameLen)), "HostName");
  ASSERT_EQ(lookup("host", "h1", false), 0u);
  EXPECT_EQ(xqtest::utf8(attr->name, static_cast<size_t>(attr->nameLen)), "Host");
  ASSERT_EQ(lookup("text", "t", true), 0u);  // no canonical row of that tag: the row stays
  EXPECT_EQ(xqtest::utf8(attr->name, static_cast<size_t>(attr->nameLen)), "Text");
  release();
}

TEST_F(ResultsTest, AnAllocationFailureAtEachStepLeavesThePoolAsItWas) {
  for (const char* name : {"Port", "Password", "Verbose"}) {
    // Has no upper bound: each round fails one allocation later, until nth passes the last
    // allocation and the lookup succeeds.
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(name) + " allocation " + std::to_string(nth));
      xqk::failAllocation(nth);
      // Port can only succeed once the quotes are gone, so this input also takes the integer row
      // through the stripping step.
      const XQStatus rc = lookup(name, "'8080'", false, jnl);
      xqk::clearFaults();
      if (rc == 0) {
        // Success at 3 or later proves that at least two allocations were made to fail before it.
        EXPECT_GT(nth, 2);
        break;
      }
      EXPECT_EQ(rc, XQS_NOMEM);
      EXPECT_EQ(attr, nullptr);
      // A failed lookup has to give back whatever it had already allocated, which brings the count
      // to the baseline.
      EXPECT_EQ(xqk::liveBlocks(), blocks);
    }
  }
  release();
}

TEST_F(ResultsTest, DumpsMaskEveryValueOfASecretAttribute) {
  const XQStatus entryStatus = 0x807FC1D5, attrStatus = 0x807FC1D6;
  // The inserts are the tag, then a length and a name, so tag 3 and "conn" render as "entry 3
  // conn".
  xqk::addMessage(entryStatus, "entry %d %U.*s");
  xqk::addMessage(attrStatus, "attribute %d %U.*s");
  ResultsAttribute* host = nullptr;
  ResultsAttribute* pass = nullptr;
  uint8_t p = 0;
  const std::u32string hn = U"Host", hv = U"broker", pn = U"Password", pv = U"hunter2";
  auto x = [](const std::u32string& s) { return reinterpret_cast<const XQChar*>(s.data()); };
  ASSERT_EQ(resultsLookupOption(nullptr, pool, kRows, kRowCount, x(hn), 4, x(hv), 6, 0, &p, &host, nullptr), 0u);
  ASSERT_EQ(resultsLookupOption(nullptr, pool, kRows, kRowCount, x(pn), 8, x(pv), 7, 0, &p, &pass, nullptr), 0u);

  // The zero fill supplies the terminators used below: the fifth character of the name and the
  // second slot of the list.
  auto alloc = [&](size_t n) { return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, n, POOL_ZERO_FILL); };
  auto* entry = static_cast<ResultsEntry*>(alloc(sizeof(ResultsEntry)));
  entry->name = static_cast<XQChar*>(alloc(5 * 4));
  std::memcpy(entry->name, U"conn", 16);
  entry->nameLen = 4;
  entry->tag = 3;
  entry->count = 2;
  // Everything under the entry comes from the pool, because resultsDestroy frees the whole tree at
  // the end, host and pass included. Those two are not held in attr, so release() does not cover
  // them.
  entry->attributes = static_cast<ResultsAttribute**>(alloc(2 * sizeof(void*)));
  entry->attributes[0] = host;
  entry->attributes[1] = pass;
  entry->extra = alloc(16);
  auto** list = static_cast<ResultsEntry**>(alloc(2 * sizeof(void*)));
  list[0] = entry;

  const uint32_t secrets[] = {T_PASS};
  // The logger admits level 3 and up, so the dump at 4 is captured and the later one at 2 is not.
  xqk::setLoggerLevel("dump", 3);
  resultsDumpLogger(list, entryStatus, attrStatus, 1, secrets, xqk::logger("dump"), 4);
  std::vector<std::string> logged;
  for (const auto& e : xqk::logEvents())
    if (e.logger == "dump") logged.push_back(e.text);
  // The mask is eight stars for a value of seven letters, so it does not give away the length.
  const std::vector<std::string> expected = {"entry 3 conn", "attribute 12 Host", "  value 0: broker",
                                             "attribute 14 Password", "  value 0: ********"};
  EXPECT_EQ(logged, expected);

  // Below the logger's level nothing is captured.
  xqk::clearCaptures();
  resultsDumpLogger(list, entryStatus, attrStatus, 1, secrets, xqk::logger("dump"), 2);
  EXPECT_TRUE(xqk::logEvents().empty());

  EXPECT_EQ(resultsDump2(list, entryStatus, attrStatus, 1, secrets, jnl), 0u);
  std::vector<std::string> journaled;
  for (const auto& l : xqtest::linesOf("options")) {
    EXPECT_EQ(l.severity, XQ_SEV_INFO);
    journaled.push_back(l.text);
  }
  EXPECT_EQ(journaled, expected);
  for (const auto& l : journaled) EXPECT_EQ(l.find("hunter2"), std::string::npos);

  // A null list is accepted by both dumps, and a null secrets array goes with a count of 0.
  resultsDumpLogger(nullptr, entryStatus, attrStatus, 0, nullptr, xqk::logger("dump"), 4);
  EXPECT_EQ(resultsDump2(nullptr, entryStatus, attrStatus, 0, nullptr, jnl), 0u);
  // Frees the list, the entry with its name and extra block, and both attributes; the count in
  // TearDown would expose anything left over.
  resultsDestroy(pool, list);
  resultsDestroy(pool, nullptr);
}

}  // namespace
