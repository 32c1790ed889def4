// Comparisons, pool strings, the tokenizer, the stack, hexadecimal text and
// the environment.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpr_fixture.h"
#include "xq/status.h"

namespace {

using namespace cprtest;

// The byte 0xE9 sorts after "a" because it counts as 233, where a signed char would make it -23
// and reverse the order. A count of 9 on "ab" is fine, since the comparison ends at the
// terminator.
TEST(CprCompare, BytesCompareUnsignedAndStopAtTheEnd) {
  struct Case {
    const char* a;
    const char* b;
    size_t n;  // 0: cpr_strcmp
    int32_t expected;
  } cases[] = {
      {"abc", "abd", 0, -1}, {"abc", "abc", 0, 0}, {"abcd", "abc", 0, 1}, {"\xE9", "a", 0, 1},
      {"abc", "abd", 2, 0},  {"abc", "abd", 3, -1}, {"ab", "ab", 9, 0},  {"a", "b", 0, -1},
  };
  for (const Case& c : cases) {
    const int32_t got = c.n ? cpr_strncmp(c.a, c.b, c.n) : cpr_strcmp(c.a, c.b);
    EXPECT_EQ(got, c.expected) << c.a << " " << c.b << " " << c.n;
  }
  // Tested apart from the table, where a count of 0 selects cpr_strcmp.
  EXPECT_EQ(cpr_strncmp("x", "y", 0), 0);
}

TEST(CprCompare, XQCharUnitsCompareSigned) {
  const XQChar high[] = {0x80000000u, 0};  // negative as a signed unit
  const XQChar low[] = {'a', 0};
  EXPECT_EQ(cpr_wstrcmp(high, low), -1);
  EXPECT_EQ(cpr_wstrcmp(low, high), 1);
  EXPECT_EQ(cpr_wstrcmp(low, low), 0);
  const XQChar abc[] = {'a', 'b', 'c', 0};
  const XQChar abd[] = {'a', 'b', 'd', 0};
  EXPECT_EQ(cpr_wstrncmp(abc, abd, 2), 0);
  EXPECT_EQ(cpr_wstrncmp(abc, abd, 3), -1);
  EXPECT_EQ(cpr_wstrncmp(abc, abd, 0), 0);
  EXPECT_EQ(cpr_wstrncmp(high, low, 1), -1);
}

// A null result does not prove that the character is absent: "/ab" gives null although it starts
// with the slash. A caller that cares about the first position has to test it separately.
TEST(CprCompare, LastCharacterSearchNeverExaminesIndexZero) {
  const std::u32string aSlashB = W("a/b"), slashAB = W("/ab"), slash = W("/");
  EXPECT_EQ(cpr_wcstrrchr(X(aSlashB), 3, '/'), X(aSlashB) + 1);
  EXPECT_EQ(cpr_wcstrrchr(X(slashAB), 3, '/'), nullptr);
  EXPECT_EQ(cpr_wcstrrchr(X(slash), 1, '/'), nullptr);
  const std::u32string twice = W("a/b/c");
  EXPECT_EQ(cpr_wcstrrchr(X(twice), 5, '/'), X(twice) + 3);
  EXPECT_EQ(cpr_wcstrrchr(X(twice), 5, 'z'), nullptr);
}

using CprStrings = CprTest;

// The output pointer is also an input. It must be null or hold a string from the same pool,
// because the call frees whatever it finds there.
TEST_F(CprStrings, DuplicatesFreeTheOldStringAndHandNullBackForNull) {
  char* s = nullptr;
  int64_t n = -1;
  ASSERT_EQ(cpr_str_ndup(pool, &s, &n, "hello", 4), 0u);
  EXPECT_STREQ(s, "hell");
  EXPECT_EQ(n, 4);
  ASSERT_EQ(cpr_str_ndup(pool, &s, &n, "xy", 2), 0u);  // the old string is freed
  EXPECT_STREQ(s, "xy");
  EXPECT_EQ(blocksHeld(), 1u);
  // A null source succeeds and stores a length of 0, whatever count is passed with it.
  EXPECT_EQ(cpr_str_ndup(pool, &s, &n, nullptr, 5), 0u);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(n, 0);

  XQChar* w = nullptr;
  const std::u32string abc = W("abc");
  ASSERT_EQ(cpr_wstr_ndup(pool, &w, &n, X(abc), 3), 0u);
  EXPECT_EQ(N(w, n), "abc");
  EXPECT_EQ(w[3], 0u);
  freeBlock(w);
}

TEST_F(CprStrings, DuplicateThatCannotAllocateAfterFreeingLeavesNull) {
  char* s = nullptr;
  ASSERT_EQ(cpr_str_ndup(pool, &s, nullptr, "old", 3), 0u);
  // The old string is freed before the new one is allocated, so a failure loses both. The pointer
  // must then be null, or the caller would keep the address of a freed block.
  xqk::failAllocation(1);
  EXPECT_EQ(cpr_str_ndup(pool, &s, nullptr, "new", 3), XQS_NOMEM);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(blocksHeld(), 0u);

  XQChar* w = nullptr;
  const std::u32string abc = W("abc");
  ASSERT_EQ(cpr_wstr_ndup(pool, &w, nullptr, X(abc), 3), 0u);
  xqk::failAllocation(1);
  EXPECT_EQ(cpr_wstr_ndup(pool, &w, nullptr, X(abc), 3), XQS_NOMEM);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(blocksHeld(), 0u);
}

TEST_F(CprStrings, BuildAppendsEveryStringButNullOnes) {
  char* s = nullptr;
  int64_t n = 0;
  ASSERT_EQ(cpr_str_ndup(pool, &s, &n, "ab", 2), 0u);
  // The count covers null arguments too, so it is 3 for two strings that get appended. The cast
  // matters in a variable argument list, where a bare null has no pointer type to be read as.
  char* built = cpr_str_build(pool, &s, &n, 3, "cd", static_cast<const char*>(nullptr), "e");
  EXPECT_EQ(built, s);
  EXPECT_STREQ(s, "abcde");
  EXPECT_EQ(n, 5);

  char* fresh = nullptr;
  EXPECT_STREQ(cpr_str_build(pool, &fresh, nullptr, 2, "x", "yz"), "xyz");
  // One block for each of the two strings: appending to "ab" replaced its block and did not add
  // another.
  EXPECT_EQ(blocksHeld(), 2u);
  // The count is 16 bits wide: 0x10001 counts one string.
  EXPECT_STREQ(cpr_str_build(pool, &fresh, nullptr, 0x10001, "!", "not taken"), "xyz!");

  // Unlike the duplicate functions, a failed append keeps the old string and its length, so the
  // caller can still use and free it.
  xqk::failReallocation(1);
  EXPECT_EQ(cpr_str_build(pool, &s, &n, 1, "f"), nullptr);
  EXPECT_STREQ(s, "abcde");
  EXPECT_EQ(n, 5);
}

TEST_F(CprStrings, ConcatenationMeasuresWhenTheLengthIsZeroAndKeepsTheStringOnFailure) {
  struct Case {
    const char* start;  // null: no string yet
    int64_t storedLen;  // 0: measured
    const char* src;
    int64_t srcLen;     // 0: measured
    const char* expected;
  } cases[] = {
      {nullptr, 0, "abc", 0, "abc"}, {"ab", 2, "cdef", 2, "abcd"}, {"ab", 0, "cd", 0, "abcd"},
      {"ab", 1, "X", 1, "aX"},       {"", 0, "", 0, ""},
  };
  // The stored length, not the terminator, decides where appending starts: "ab" with a stored
  // length of 1 loses its "b" and becomes "aX". A zero on either side means measure, so "ab" and
  // "cd" with zeros give "abcd".
  for (const Case& c : cases) {
    char* s = nullptr;
    int64_t n = 0;
    if (c.start) {
      ASSERT_EQ(cpr_str_ndup(pool, &s, &n, c.start, static_cast<int64_t>(std::strlen(c.start))), 0u);
    }
    // The duplicate has just stored the true length, which the row's value now replaces.
    n = c.storedLen;
    ASSERT_NE(cpr_strcat(pool, &s, &n, c.src, c.srcLen), nullptr);
    EXPECT_STREQ(s, c.expected);
    EXPECT_EQ(n, static_cast<int64_t>(std::strlen(c.expected)));
    freeBlock(s);
  }
  EXPECT_EQ(blocksHeld(), 0u);

  char* s = nullptr;
  int64_t n = 0;
  ASSERT_NE(cpr_strcat(pool, &s, &n, "keep", 0), nullptr);
  char* before = s;
  xqk::failReallocation(1);
  EXPECT_EQ(cpr_strcat(pool, &s, &n, "more", 0), nullptr);
  EXPECT_EQ(s, before);
  EXPECT_STREQ(s, "keep");
  EXPECT_EQ(n, 4);

  XQChar* w = nullptr;
  int64_t wn = 0;
  const std::u32string a = W("añ"), b = W("€x");
  ASSERT_NE(cpr_wstrcat(pool, &w, &wn, X(a), 0), nullptr);
  // A source length of 1 takes only the euro sign and leaves the "x", which makes three units in
  // all.
  ASSERT_NE(cpr_wstrcat(pool, &w, &wn, X(b), 1), nullptr);
  EXPECT_EQ(N(w, wn), "añ€");
  EXPECT_EQ(w[3], 0u);
  XQChar* wBefore = w;
  xqk::failReallocation(1);
  EXPECT_EQ(cpr_wstrcat(pool, &w, &wn, X(b), 0), nullptr);
  EXPECT_EQ(w, wBefore);
  EXPECT_EQ(wn, 3);
}

TEST(CprTokenizer, SkipsDelimitersAndEndsWithNull) {
  struct Case {
    std::string text;
    const char* delimiters;
    std::vector<std::string> tokens;
  } cases[] = {
      {",,a,b", ",", {"a", "b"}},
      {"a, b;;c ", ", ;", {"a", "b", "c"}},
      {",,,", ",", {}},
      {"", ",", {}},
      {"word", ",", {"word"}},
      {"a,b", "", {"a,b"}},
  };
  for (Case& c : cases) {
    std::vector<char> text(c.text.begin(), c.text.end());
    text.push_back(0);
    // A non-null junk value shows that the first call sets the saved position without reading it.
    char* save = reinterpret_cast<char*>(1);
    std::vector<std::string> got;
    // Only the first call passes the text. Later ones pass null and go on from the saved position,
    // which becomes null at the end, so further calls keep returning null. With no delimiters the
    // whole text is one token.
    for (char* t = cpr_strtok(text.data(), nullptr, c.delimiters, &save); t;
         t = cpr_strtok(nullptr, nullptr, c.delimiters, &save))
      got.push_back(t);
    EXPECT_EQ(got, c.tokens) << c.text;
    EXPECT_EQ(save, nullptr) << c.text;
    EXPECT_EQ(cpr_strtok(nullptr, nullptr, c.delimiters, &save), nullptr);
  }
}

using CprStack = CprTest;

TEST_F(CprStack, GrowsByTenAndPopsInReverse) {
  cpr_stack* s = cpr_stack_create(pool, sizeof(int64_t));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->eyecatcher, XQ_EYECATCHER);
  EXPECT_EQ(std::memcmp(&s->eyecatcher, "nevo", 4), 0);
  EXPECT_EQ(s->destroy, cpr_stack_destroy);
  EXPECT_EQ(cpr_stack_pop(s), nullptr);
  EXPECT_EQ(cpr_stack_top(s), nullptr);
  for (int64_t i = 1; i <= 10; ++i) {
    // Push copies the element and returns the address of the copy. Growth goes through a
    // reallocation, so an address from an earlier push must not be used after a later one.
    auto* stored = static_cast<int64_t*>(cpr_stack_push(s, &i));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(*stored, i);
  }
  EXPECT_EQ(s->capacity, 10u);
  int64_t eleven = 11;
  // The eleventh element needs the first growth. When that fails, count and capacity stay as they
  // were, and the same push succeeds on the next try and raises the capacity from 10 to 20.
  xqk::failReallocation(1);
  EXPECT_EQ(cpr_stack_push(s, &eleven), nullptr);
  EXPECT_EQ(s->count, 10u);
  EXPECT_EQ(s->capacity, 10u);
  ASSERT_NE(cpr_stack_push(s, &eleven), nullptr);
  EXPECT_EQ(s->capacity, 20u);
  EXPECT_EQ(*static_cast<int64_t*>(cpr_stack_top(s)), 11);
  for (int64_t i = 11; i >= 1; --i) EXPECT_EQ(*static_cast<int64_t*>(cpr_stack_pop(s)), i);
  EXPECT_EQ(cpr_stack_pop(s), nullptr);
  // Called through the pointer in the stack itself; it must release the element storage as well as
  // the stack.
  EXPECT_EQ(s->destroy(s), 0u);
  EXPECT_EQ(blocksHeld(), 0u);

  xqk::failAllocation(1);
  EXPECT_EQ(cpr_stack_create(pool, 8), nullptr);
}

TEST(CprHex, UpperCaseDigitsWithoutLeadingZeros) {
  struct Case {
    int32_t value;
    const char* text;
  } cases[] = {{255, "FF"}, {0, "0"}, {1, "1"}, {0x7FFFFFFF, "7FFFFFFF"}, {0x1000, "1000"}, {-1, ""}, {INT32_MIN, ""}};
  for (const Case& c : cases) {
    char buf[16];
    // The filler holds no zero byte, so the string comparison ends in the right place only if the
    // function writes its own terminator. Negative values give an empty text and length 0.
    std::memset(buf, 'z', sizeof buf);
    int32_t len = -1;
    cpr_int_to_hex_string(c.value, buf, &len);
    EXPECT_STREQ(buf, c.text) << c.value;
    EXPECT_EQ(len, static_cast<int32_t>(std::strlen(c.text))) << c.value;
  }
}

using CprEnv = CprTest;

TEST_F(CprEnv, ReadsTheEnvironmentThroughTheKernelOptions) {
  ::setenv("CPR_TEST_SET", "välue", 1);
  ::setenv("CPR_TEST_EMPTY", "", 1);
  ::unsetenv("CPR_TEST_UNSET");
  struct Case {
    const char* name;
    XQStatus status;
    const char* value;  // null: no output
  } cases[] = {
      {"CPR_TEST_SET", 0, "välue"},
      {"CPR_TEST_EMPTY", 0, ""},
      {"CPR_TEST_UNSET", XQS_NAME_NOT_FOUND, nullptr},
      {"", XQS_INVALID, nullptr},
  };
  for (const Case& c : cases) {
    const std::u32string name = W(c.name);
    // Unlike the formatting functions, cpr_getEnv must overwrite this marker on failure, with null
    // and a length of 0. A variable that is set but empty is a success and returns a block to
    // free.
    XQChar* out = reinterpret_cast<XQChar*>(8);
    int64_t len = -1;
    EXPECT_EQ(cpr_getEnv(X(name), pool, &out, &len), c.status) << c.name;
    if (c.value) {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(N(out, len), c.value);
      EXPECT_EQ(out[len], 0u);
      freeBlock(out);
    } else {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(len, 0);
    }
  }
  EXPECT_EQ(blocksHeld(), 0u);
}

TEST_F(CprEnv, NamesThatDoNotFitTheNameBufferAreRefused) {
  const std::string longest(CPR_ENV_NAME_MAX, 'N');
  ::setenv(longest.c_str(), "fits", 1);
  XQChar* out = nullptr;
  int64_t len = 0;
  std::u32string name = W(longest);
  EXPECT_EQ(cpr_getEnv(X(name), pool, &out, &len), 0u);
  EXPECT_EQ(N(out, len), "fits");
  ::unsetenv(longest.c_str());

  // One past the longest accepted name tests the limit itself, and 5000 past it a name that far
  // exceeds the buffer. Both must be refused and not cut to a shorter name.
  for (size_t extra : {1u, 5000u}) {
    name = W(longest + std::string(extra, 'N'));
    out = reinterpret_cast<XQChar*>(8);
    EXPECT_EQ(cpr_getEnv(X(name), pool, &out, &len), XQS_INVALID);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0);
  }
}

}  // namespace
