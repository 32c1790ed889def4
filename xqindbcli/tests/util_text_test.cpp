// The util library's transcoders, growable buffers, concatenation and
// number texts.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adapter_fixture.h"
#include "zovutil.h"

namespace xqtest {
namespace {

using Util = AdapterTest;

// Checks the util library's conversions between wide XQChar text and UTF-8, its growable buffer,
// its number texts and its concatenation. The transcoders share one signature for each direction,
// so tables of function pointers send the same texts and faults through every one. The buffer
// functions take a data pointer, a used count and a capacity by address and may change all three,
// so the tests carry them from call to call in Buffer. Results are pool blocks, released before
// the block check that ends each test.
typedef XQStatus (*ToUtf8Fn)(XQPool*, const XQChar*, int64_t, char**, int64_t*);
typedef XQStatus (*ToWideFn)(XQPool*, const char*, int64_t, XQChar**, int64_t*);

struct ToUtf8 {
  const char* name;
  ToUtf8Fn fn;
} const kToUtf8[] = {{"U8", utilTranscodeXQCharToCharU8},
                     {"NTS", utilTranscodeXQCharToCharNTS},
                     {"ToChar", utilTranscodeXQCharToChar}};
struct ToWide {
  const char* name;
  ToWideFn fn;
  // Whether a zero is expected after the text. Where it is false, callers must go by the length,
  // and out[length] is not read because it may lie past the block.
  bool terminated;
} const kToWide[] = {{"NTS", utilTranscodeCharToXQCharNTS, true}, {"ToXQChar", utilTranscodeCharToXQChar, false}};

TEST_F(Util, TranscodersCarryAnyTextEachWay) {
  const std::string texts[] = {"",
                               "plain ascii",
                               "caf\xC3\xA9 \xC3\xBC",                    // two-byte characters
                               "\xE2\x82\xAC\xE5\xAF\x86\xE7\xA0\x81",    // three-byte
                               "\xF0\x9F\x94\x91\xF0\x9F\x98\x80",        // four-byte
                               "/opt/\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x94\x91.jar"};
  for (const std::string& t : texts) {
    // Lengths are in units of the input: the text of two four-byte characters is 8 for the
    // functions that read UTF-8 and 2 for those that read wide text.
    const std::u32string w = u32(t);
    for (const ToUtf8& f : kToUtf8) {
      SCOPED_TRACE(std::string(f.name) + " " + t);
      char* out = nullptr;
      int64_t length = -1;
      ASSERT_EQ(f.fn(pool, chars(w), int64_t(w.size()), &out, &length), 0u);
      // An empty text also gives a block, which the caller has to release.
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(std::string(out, size_t(length)), t);
      EXPECT_EQ(out[length], '\0');
      release(out);
    }
    for (const ToWide& f : kToWide) {
      SCOPED_TRACE(std::string(f.name) + " " + t);
      XQChar* out = nullptr;
      int64_t length = -1;
      ASSERT_EQ(f.fn(pool, t.data(), int64_t(t.size()), &out, &length), 0u);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t*>(out), size_t(length)), w);
      if (f.terminated) EXPECT_EQ(out[length], 0u);
      release(out);
    }
  }
  expectNoBlockLeft();
}

TEST_F(Util, TranscoderFailuresClearTheOutputsAndLeaveNoBlock) {
  const std::u32string w = U"abc\u00E9";
  const std::string u = "abc\xC3\xA9";
  const std::u32string illWide = std::u32string(U"ab") + char32_t(0xD800);
  // The byte 0xFF occurs nowhere in valid UTF-8.
  const std::string illUtf8 = "ab\xFF";
  // Ill-formed input counts as a failure: XQS_UTF8_REPLACED comes with cleared outputs, not with a
  // text that holds replacement characters.
  struct Fault {
    const char* name;
    void (*arm)();
    XQStatus toUtf8, toWide;  // expected statuses
    bool illFormed;
  } const faults[] = {
      {"no converter", [] {
         // One row serves both directions, so both factories are armed; clearFaults removes the
         // unused one before the next call.
         xqk::failFactory("xqnlsTPCreateFromXQChar", 1);
         xqk::failFactory("xqnlsTPCreateToXQChar", 1);
       }, XQS_NOMEM, XQS_NOMEM, false},
      {"no memory", [] { xqk::failAllocation(1); }, XQS_NOMEM, XQS_NOMEM, false},
      {"ill-formed input", [] {}, XQS_UTF8_REPLACED, XQS_UTF8_REPLACED, true},
  };
  for (const Fault& fault : faults) {
    for (const ToUtf8& f : kToUtf8) {
      SCOPED_TRACE(std::string(fault.name) + " " + f.name);
      xqk::clearFaults();
      fault.arm();
      char* out = reinterpret_cast<char*>(1);
      int64_t length = 7;
      const std::u32string& in = fault.illFormed ? illWide : w;
      EXPECT_EQ(f.fn(pool, chars(in), int64_t(in.size()), &out, &length), fault.toUtf8);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(length, 0);
    }
    for (const ToWide& f : kToWide) {
      SCOPED_TRACE(std::string(fault.name) + " " + f.name);
      xqk::clearFaults();
      fault.arm();
      // Only compared, never followed; 4 rather than 1 suits the alignment of a four-byte
      // character.
      XQChar* out = reinterpret_cast<XQChar*>(4);
      int64_t length = 7;
      const std::string& in = fault.illFormed ? illUtf8 : u;
      EXPECT_EQ(f.fn(pool, in.data(), int64_t(in.size()), &out, &length), fault.toWide);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(length, 0);
    }
  }
  expectNoBlockLeft();
}

// A growable buffer of the test pool.
struct Buffer {
  char* data = nullptr;
  int64_t used = 0, capacity = 0;
  // The used count marks the end of the text, not a terminator, and a null buffer reads as empty.
  std::string text() const { return data ? std::string(data, size_t(used)) : std::string(); }
};

// When used plus append exceeds the capacity, the new capacity is the old one plus ten times the
// append: 4090 + 100 is over 4096, so it becomes 4096 + 1000 = 5096. One byte too many is enough:
// 4095 + 2 gives 4096 + 20 = 4116.
TEST_F(Util, BufferGrowsByTenTimesTheAppendWhenItDoesNotFit) {
  struct Case {
    int64_t capacity, used, append, grownTo;
  } const cases[] = {
      {4096, 4090, 100, 5096},
      {4096, 0, 5000, 54096},
      {4096, 0, 4096, 4096},    // fits exactly
      {4096, 4095, 2, 4116},
      {0, 0, 3, 30},            // no buffer yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.capacity) + "+" + std::to_string(c.append));
    Buffer b;
    b.capacity = c.capacity;
    // The block must come from the pool that the append is given, since growth reallocates it
    // there. With capacity 0 the pointer stays null and the append makes the first block.
    if (c.capacity) b.data = static_cast<char*>(xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, size_t(c.capacity), 0));
    // A filler other than the appended letter shows that the old content survives a move.
    if (c.used) std::memset(b.data, 'u', size_t(c.used));
    b.used = c.used;
    const std::string more(size_t(c.append), 'm');
    ASSERT_EQ(utilMoveIntoBufferWithLength(pool, more.data(), c.append, &b.data, &b.used, &b.capacity), 0u);
    EXPECT_EQ(b.capacity, c.grownTo);
    EXPECT_EQ(b.used, c.used + c.append);
    EXPECT_EQ(b.text(), std::string(size_t(c.used), 'u') + more);
    release(b.data);
  }
  expectNoBlockLeft();
}

TEST_F(Util, AFailedGrowthLeavesANullEmptyBufferAndNoBlock) {
  Buffer b;
  ASSERT_EQ(utilMoveIntoBuffer(pool, "abc", &b.data, &b.used, &b.capacity), 0u);
  xqk::failReallocation(1);
  const std::string big(100, 'x');
  // A failed growth frees the old block and resets all three fields, so the earlier "abc" is lost
  // too; after an error a caller must build the whole text again.
  EXPECT_EQ(utilMoveIntoBuffer(pool, big.c_str(), &b.data, &b.used, &b.capacity), XQS_NOMEM);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.used, 0);
  EXPECT_EQ(b.capacity, 0);
  expectNoBlockLeft();
  // The buffer starts again rather than write through the null pointer.
  ASSERT_EQ(utilMoveIntoBuffer(pool, "z", &b.data, &b.used, &b.capacity), 0u);
  EXPECT_EQ(b.text(), "z");
  release(b.data);
  expectNoBlockLeft();
}

// An argument is written as a blank, the name, "=" and the value in double quotes. A list is
// written likewise, its items joined by semicolons.
TEST_F(Util, ArgumentsAndListsAppendWhole) {
  Buffer b;
  EXPECT_EQ(utilMoveArgument(pool, "name", nullptr, &b.data, &b.used, &b.capacity), 0u);
  EXPECT_EQ(b.data, nullptr) << "a null value appends nothing";
  ASSERT_EQ(utilMoveArgument(pool, "-db", "sales db", &b.data, &b.used, &b.capacity), 0u);
  const char* abc[] = {"a", "b", "c"};
  ASSERT_EQ(utilMoveArrayIntoBuffer(pool, "cols", abc, 3, &b.data, &b.used, &b.capacity), 0u);
  // A count of 0 appends nothing, not even the name, so "none" is absent from the text below.
  ASSERT_EQ(utilMoveArrayIntoBuffer(pool, "none", abc, 0, &b.data, &b.used, &b.capacity), 0u);
  EXPECT_EQ(b.text(), " -db=\"sales db\" cols=\"a;b;c\"");
  const std::string big(5000, 'k');
  // The long item stands in the middle, so the ";k3" and the closing quote after it show that
  // nothing was cut off.
  const char* keys[] = {"k1", big.c_str(), "k3"};
  ASSERT_EQ(utilMoveArrayIntoBuffer(pool, "keys", keys, 3, &b.data, &b.used, &b.capacity), 0u);
  EXPECT_EQ(b.text(), " -db=\"sales db\" cols=\"a;b;c\" keys=\"k1;" + big + ";k3\"");
  ASSERT_EQ(utilMoveArgument(pool, "props", big.c_str(), &b.data, &b.used, &b.capacity), 0u);
  EXPECT_TRUE(b.text().ends_with(" props=\"" + big + "\"")) << "a value of 5,000 bytes arrives whole";
  release(b.data);
  expectNoBlockLeft();
}

TEST_F(Util, NumberTextsAndConcatenation) {
  struct Case {
    // All the calls run while the table is built, so their blocks are held together until the loop
    // releases them one by one.
    char* text;
    const char* expected;
  } const cases[] = {
      {utilIntToString(pool, INT_MIN), "-2147483648"},
      {utilIntToString(pool, 0), "0"},
      {utilLongToString(pool, LONG_MIN), "-9223372036854775808"},
      {utilLongToString(pool, LONG_MAX), "9223372036854775807"},
      {utilConcatStrings(pool, 4, "a", "", nullptr, "bc"), "abc"},
      {utilConcatStrings(pool, 0), ""},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.text, nullptr) << c.expected;
    EXPECT_STREQ(c.text, c.expected);
    release(c.text);
  }
  // Includes the largest double, the smallest normal one, the smallest of all (5e-324) and
  // negative zero, where too few digits or a lost sign would show.
  for (double d : {0.1, -1.0 / 3.0, 1e300, DBL_MIN, DBL_MAX, 123456789.123456789, -0.0, 5e-324}) {
    char* t = utilDoubleToString(pool, d);
    ASSERT_NE(t, nullptr);
    const double back = std::strtod(t, nullptr);
    // The bytes are compared because == takes -0.0 and 0.0 as equal; the text must read back as
    // exactly the same double.
    EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0) << t;
    release(t);
  }
  xqk::failAllocation(1);
  EXPECT_EQ(utilDoubleToString(pool, 1.5), nullptr);
  expectNoBlockLeft();
}

}  // namespace
}  // namespace xqtest
