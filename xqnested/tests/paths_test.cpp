// Paths and tokens: splitting texts, reading tokens back, replacing and
// appending, and what every failure leaves.
#include <string>
#include <vector>

#include "nested_fixture.h"
#include "xq/status.h"

using namespace xqtest;
using namespace xqn;

namespace {

// The tests build paths from texts and compare them as lists of strings, in which quotes tell a
// field name from an index. The path and str helpers remember what they create, and TearDown gives
// it back while the extension is still there. Failure tests count live blocks around a call, so
// they create their texts and journals first. Injected faults are cleared before the results are
// read.
class PathTest : public NestedTest {
 protected:
  void TearDown() override {
    // Paths and strings go before the base TearDown, because destroying them needs ext and the
    // base then expects no live blocks.
    for (PathList* p : paths_) ops->destroyPath(ext, p);
    releaseStrings();
    NestedTest::TearDown();
  }
  PathList* path() {
    PathList* p = nullptr;
    EXPECT_EQ(ops->newPath(ext, nullptr, &p, nullptr), 0u);
    // TearDown will destroy the path, so a test that destroys one itself must also take it out of
    // this list.
    paths_.push_back(p);
    return p;
  }
  // The tokens as texts: field names quoted, indices bare.
  std::vector<std::string> tokens(PathList* p) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < ops->pathLength(ext, p); ++i) {
      PathToken* t = nullptr;
      EXPECT_EQ(ops->getToken(ext, p, i, &t), 0u);
      // The kind of the token decides which getter applies.
      if (ops->getTokenID(ext, t) == TOKEN_FIELD) {
        const XQU8String* name = ops->getTokenField(ext, t);
        // Built from the length, as a name may hold a zero byte: "a\0b" must come back with three
        // bytes.
        out.push_back("'" + std::string(name->text, size_t(name->length)) + "'");
      } else {
        out.push_back(std::to_string(ops->getTokenIndex(ext, t)));
      }
    }
    return out;
  }
  std::vector<PathList*> paths_;
};

// A piece becomes an index only when the whole of it is a number. A sign and surrounding spaces
// are accepted, so "+4" gives 4 and " 5 " gives 5, while "12y" stays a name. The last case holds
// the largest and the smallest 64-bit index.
TEST_F(PathTest, TokenizeTexts) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"a.1.b", {"'a'", "1", "'b'"}},
      {"12", {"12"}},
      {"shape.sides.0", {"'shape'", "'sides'", "0"}},
      {"-3.+4. 5 ", {"-3", "4", "5"}},
      {"x.12y", {"'x'", "'12y'"}},
      // Empty pieces become fields with empty names; none is dropped.
      {".a", {"''", "'a'"}},
      {"a..b", {"'a'", "''", "'b'"}},
      {"a.", {"'a'", "''"}},
      {".", {"''", "''"}},
      // Bytes are kept as they are, well-formed or not.
      {std::string("\xC3\xA9t\xE9.\xFF", 6), {"'\xC3\xA9t\xE9'", "'\xFF'"}},
      {std::string("a\0b.c", 5), {std::string("'a\0b'", 5), "'c'"}},
      {std::string(100000, 'q'), {"'" + std::string(100000, 'q') + "'"}},
      {"9223372036854775807.-9223372036854775808", {"9223372036854775807", "-9223372036854775808"}},
  };
  for (const Case& c : cases) {
    PathList* p = path();
    EXPECT_EQ(ops->tokenizePath(ext, p, str(c.text), nullptr), 0u) << c.text.substr(0, 40);
    EXPECT_EQ(tokens(p), c.tokens) << c.text.substr(0, 40);
  }
}

TEST_F(PathTest, TokenizeAppendsToWhatIsThere) {
  PathList* p = path();
  ASSERT_EQ(ops->tokenizePath(ext, p, str("x.7"), nullptr), 0u);
  ASSERT_EQ(ops->tokenizePath(ext, p, str("a.1.b"), nullptr), 0u);
  EXPECT_EQ(tokens(p), (std::vector<std::string>{"'x'", "7", "'a'", "1", "'b'"}));
}

TEST_F(PathTest, EmptyTextWarnsAndLeavesThePath) {
  XQJnl* jnl = journal("caller");
  PathList* p = path();
  ASSERT_EQ(ops->tokenizePath(ext, p, str("a"), nullptr), 0u);
  EXPECT_EQ(ops->tokenizePath(ext, p, str(""), jnl), 0u);
  // A null text is treated like an empty one: the call succeeds with a warning in the journal, and
  // the token 'a' stays.
  EXPECT_EQ(ops->tokenizePath(ext, p, nullptr, jnl), 0u);
  const auto lines = linesOf("caller");
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    EXPECT_EQ(l.status, NESTED_EMPTY_PATH);
    EXPECT_EQ(l.severity, 3);
  }
  EXPECT_EQ(tokens(p), std::vector<std::string>{"'a'"});
}

TEST_F(PathTest, NumberBeyond64BitsKeepsEarlierTokens) {
  XQJnl* jnl = journal("caller");
  PathList* p = path();
  ASSERT_EQ(ops->tokenizePath(ext, p, str("z"), nullptr), 0u);
  // The third piece exceeds 9223372036854775807, the largest 64-bit index. It is refused as too
  // large and not kept as a name, and "b" after it is never reached.
  XQU8String* text = str("a.1.99999999999999999999.b");
  // Taken once the text exists, so the difference measured at the end is what tokenizing alone
  // added.
  const size_t blocks = xqk::liveBlocks();
  EXPECT_EQ(ops->tokenizePath(ext, p, text, jnl), XQS_NUMBER_TOO_LARGE);
  EXPECT_EQ(tokens(p), (std::vector<std::string>{"'z'", "'a'", "1"}));
  const auto lines = linesOf("caller");
  // The lines run from cause to outcome: the number, the piece, the path. The "after 3" counts the
  // tokens already in the path, 'z' from the earlier call included.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].status, XQS_NUMBER_TOO_LARGE);
  EXPECT_EQ(lines[1].status, NESTED_BAD_PIECE);
  EXPECT_EQ(lines[1].text, "piece '99999999999999999999' after 3");
  EXPECT_EQ(lines[2].status, NESTED_CREATE_FAILED);
  EXPECT_EQ(lines[2].text, "create PathList");
  // Two tokens and one name (its record and text) more; nothing else.
  EXPECT_EQ(xqk::liveBlocks(), blocks + 4);
}

TEST_F(PathTest, ConversionFailuresAppendNothingMore) {
  struct Case {
    const char* fault;
    XQStatus status;
  } cases[] = {{"xqnlsStringToIntmax", XQS_INVALID}, {"xqnlsStringToIntmaxNoValue", NESTED_BAD_PIECE}};
  for (const Case& c : cases) {
    // Named after the fault, so that each case reads only its own lines.
    XQJnl* jnl = journal(c.fault);
    PathList* p = path();
    // Conversion to a number is tried on each piece, even on plain names, so the second attempt
    // belongs to "b". The token 'a' is then already in the path, and "c" is not tried.
    xqk::failFactory(c.fault, 2);  // the second piece
    EXPECT_EQ(ops->tokenizePath(ext, p, str("a.b.c"), jnl), c.status) << c.fault;
    xqk::clearFaults();
    EXPECT_EQ(tokens(p), std::vector<std::string>{"'a'"}) << c.fault;
    ASSERT_FALSE(linesOf(c.fault).empty());
    EXPECT_EQ(linesOf(c.fault).back().status, NESTED_CREATE_FAILED);
    EXPECT_TRUE(logged(NESTED_BAD_PIECE, "piece 'b' after 1")) << c.fault;
  }
}

TEST_F(PathTest, NoTokenLeakedWhenAllocationsFail) {
  // Each allocation of a tokenize in turn: the token, the name's record,
  // its text, the growth of the full token array.
  PathList* p = path();
  ASSERT_EQ(ops->tokenizePath(ext, p, str("a.b.c.d.e"), nullptr), 0u);  // the array is full at 5
  // Created before the loop, so that the injected failures hit the tokenizing and not the making
  // of this string.
  XQU8String* f = str("f");
  for (int nth = 1; nth <= 4; ++nth) {
    const size_t blocks = xqk::liveBlocks();
    xqk::failAllocation(nth);
    const XQStatus rc = ops->tokenizePath(ext, p, f, nullptr);
    xqk::clearFaults();
    EXPECT_EQ(rc, XQS_NOMEM) << nth;
    // A failed pass must leave the length at 5; the array is then still full, and the next pass
    // meets the same allocations in the same order.
    EXPECT_EQ(ops->pathLength(ext, p), 5) << nth;
    EXPECT_EQ(xqk::liveBlocks(), blocks) << nth;
  }
}

TEST_F(PathTest, GetAndSetAtTheEdges) {
  PathList* p = path();
  ASSERT_EQ(ops->tokenizePath(ext, p, str("a.b"), nullptr), 0u);
  // A non-null start shows that a failed get resets the result.
  PathToken* t = reinterpret_cast<PathToken*>(1);
  // Valid positions are 0 and 1 here; a position equal to the length is already outside.
  EXPECT_EQ(ops->getToken(ext, p, 2, &t), XQS_INVALID);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(ops->getToken(ext, p, -1, &t), XQS_INVALID);
  EXPECT_EQ(ops->getToken(ext, p, INT64_MIN, &t), XQS_INVALID);
  EXPECT_EQ(ops->getToken(ext, p, 0, nullptr), NESTED_NULL_ARGUMENT);

  PathToken* idx = nullptr;
  ASSERT_EQ(ops->newIndexToken(ext, ext->pool, 5, &idx), 0u);
  // Setting replaces and never appends, so position 2 of a path of two is refused. The token still
  // belongs to the test after the refusal and is used again below.
  EXPECT_EQ(ops->setToken(ext, p, 2, idx), XQS_INVALID);
  EXPECT_TRUE(logged(NESTED_BAD_POSITION, "position 2 of 2"));
  EXPECT_EQ(ops->setToken(ext, p, 1, idx), 0u);  // replaces and destroys 'b'
  EXPECT_EQ(tokens(p), (std::vector<std::string>{"'a'", "5"}));
  // The token already there stays in place, alive.
  EXPECT_EQ(ops->setToken(ext, p, 1, idx), 0u);
  EXPECT_EQ(tokens(p), (std::vector<std::string>{"'a'", "5"}));
  EXPECT_EQ(ops->setToken(ext, p, 0, nullptr), NESTED_NULL_ARGUMENT);

  PathToken* stray = nullptr;
  EXPECT_EQ(ops->newIndexToken(ext, nullptr, 1, &stray), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(ops->newFieldToken(ext, ext->pool, nullptr, &stray), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(stray, nullptr);
  EXPECT_EQ(ops->destroyToken(ext, nullptr), 0u);
  EXPECT_EQ(ops->stringifyPath(ext, p), XQS_UNSUPPORTED);
}

TEST_F(PathTest, AppendPathCopiesAndDoublesItself) {
  PathList* p = path();
  PathList* q = path();
  ASSERT_EQ(ops->tokenizePath(ext, p, str("a.1"), nullptr), 0u);
  ASSERT_EQ(ops->tokenizePath(ext, q, str("b.2"), nullptr), 0u);
  EXPECT_EQ(ops->appendPath(ext, p, q), 0u);
  // Source and target are the same path. The four tokens present at the start must be copied once,
  // giving eight; a copy that followed the growing length would never end.
  EXPECT_EQ(ops->appendPath(ext, p, p), 0u);
  EXPECT_EQ(tokens(p), (std::vector<std::string>{"'a'", "1", "'b'", "2", "'a'", "1", "'b'", "2"}));
  // The copies are the path's own: destroying the source leaves them intact.
  ops->destroyPath(ext, q);
  // Otherwise TearDown would destroy q a second time.
  paths_.erase(std::find(paths_.begin(), paths_.end(), q));
  EXPECT_EQ(tokens(p)[2], "'b'");
  EXPECT_EQ(ops->appendPath(ext, p, nullptr), NESTED_NULL_ARGUMENT);
}

TEST_F(PathTest, ClearKeepsOrResetsTheCapacity) {
  PathList* p = path();
  std::string text = "t";
  // Forty more pieces make 41 tokens, enough to force the array beyond the 20 slots it is reset to
  // below.
  for (int i = 0; i < 40; ++i) text += ".t";
  ASSERT_EQ(ops->tokenizePath(ext, p, str(text), nullptr), 0u);
  const int64_t capacity = sfArrayCapacity(p->tokens);
  EXPECT_GE(capacity, 41);
  // The last argument chooses whether the capacity is kept: 1 keeps the grown array, 0 below
  // brings it back to 20.
  EXPECT_EQ(ops->clearPath(ext, p, 1), 0u);
  EXPECT_EQ(ops->pathLength(ext, p), 0);
  EXPECT_EQ(sfArrayCapacity(p->tokens), capacity);
  ASSERT_EQ(ops->tokenizePath(ext, p, str("a"), nullptr), 0u);
  EXPECT_EQ(ops->clearPath(ext, p, 0), 0u);
  EXPECT_EQ(sfArrayCapacity(p->tokens), 20);
}

// A name whose release fails: the token is still gone, so clearing goes on
// and leaves no freed token in the path.
XQObjReleaseFn g_realRelease = nullptr;
// The object is really released and only the status is bad, so the block counts still have to
// balance. The real function sits in a global because a release function receives nothing but the
// object.
XQStatus failingRelease(void* obj) {
  g_realRelease(obj);
  return XQS_INVALID;
}

TEST_F(PathTest, ClearGoesOnAfterAFailedRelease) {
  PathList* p = path();
  XQU8String* text = str("a.b.c");
  // Taken before tokenizing, so after the clear each block of the three tokens and their names
  // must be gone.
  const size_t blocks = xqk::liveBlocks();
  ASSERT_EQ(ops->tokenizePath(ext, p, text, nullptr), 0u);
  PathToken* first = nullptr;
  ASSERT_EQ(ops->getToken(ext, p, 0, &first), 0u);
  g_realRelease = first->value.field->header.release;
  // Only the first name reports a failure, so the clear has two more tokens to get through
  // afterwards.
  first->value.field->header.release = failingRelease;
  // The failure is still returned, though the path ends up empty.
  EXPECT_EQ(ops->clearPath(ext, p, 0), XQS_INVALID);
  EXPECT_TRUE(logged(NESTED_STEP_FAILED));
  EXPECT_EQ(ops->pathLength(ext, p), 0);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
}

TEST_F(PathTest, NewPathFailures) {
  XQJnl* jnl = journal("caller");
  EXPECT_EQ(ops->newPath(ext, nullptr, nullptr, jnl), NESTED_NULL_ARGUMENT);
  PathList* p = reinterpret_cast<PathList*>(1);
  const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
  // Fails the pool creation inside newPath, after the journal and the baseline are in place.
  xqk::failFactory("xqPoolCreate");  // the token array's pool
  EXPECT_EQ(ops->newPath(ext, nullptr, &p, jnl), NESTED_CREATE_FAILED);
  xqk::clearFaults();
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(xqk::livePools(), pools);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
  std::vector<XQStatus> got;
  for (const auto& l : linesOf("caller")) got.push_back(l.status);
  // The first status comes from the call with the null result pointer, the other two from the
  // failed creation. Its log text names the array inside the path.
  EXPECT_EQ(got, (std::vector<XQStatus>{NESTED_NULL_ARGUMENT, NESTED_CREATE_FAILED, NESTED_CREATE_FAILED}));
  EXPECT_TRUE(logged(NESTED_CREATE_FAILED, "create PathList SFArray"));
}

}  // namespace
