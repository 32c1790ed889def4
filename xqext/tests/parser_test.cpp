// The parsers that need no Perl: substitution programs and the pre-pass
// over pattern bodies, on a pool of the stand-in kernel; and the count of
// characters before a match's byte offsets.
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "match.h"
#include "substpgm.h"
#include "translate.h"

namespace {

// Checks the parsers by running them over tables of short inputs and comparing what comes out with
// expected text. Replacement text goes through build_substpgm into a tree that show() prints in
// compact form, while pattern bodies go through prepattern, which rewrites the caller's buffer in
// place. The pool is made from the kernel handle, so it is created after the kernel's set-up and
// destroyed before its tear-down. Several tests end by counting live blocks, so a tree or work
// area that is not given back fails them. The character counter needs no pool and is held against
// a plain count.
class ParserTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "parser test");
    ASSERT_NE(pool, nullptr);
  }
  void TearDown() override {
    xq::destroyObject(pool);
    KernelTest::TearDown();
  }
  XQPool* pool = nullptr;
};

// A program as a compact text: literals quoted, $n and \n for groups,
// u( l( U( L( Q( for the case and quoting nodes, [..] for sequences.
std::string show(const SubstNode* n) {
  if (!n) return "null";
  switch (n->type) {
    case SUBST_LITERAL:
      // For a literal, value is the length of text, not a number to print. The pointer may be null
      // when the literal is empty, and std::string must not be given null.
      return "\"" + std::string(n->text ? n->text : "", static_cast<size_t>(n->value)) + "\"";
    case SUBST_GROUP:
      return "$" + std::to_string(n->value);
    case SUBST_GROUP_BS:
      // Printed unlike $n, so that a test can tell which spelling the parser saw.
      return "\\" + std::to_string(n->value);
    case SUBST_SEQUENCE: {
      std::string s = "[";
      // The members of a sequence hang off child and are linked by next; each is printed in full,
      // with one space between them.
      for (const SubstNode* c = n->child; c; c = c->next) s += (c == n->child ? "" : " ") + show(c);
      return s + "]";
    }
    default: {
      // Indexed by the node's type, so the case and quoting types must keep the values 1 to 5 in
      // this order. A new node type needs its own case above or an entry here.
      static const char* names[] = {"", "u(", "l(", "U(", "L(", "Q("};
      return names[n->type] + show(n->child) + ")";
    }
  }
}

struct ProgramCase {
  std::string replacement;
  char delimiter;
  int error;
  std::string program;  // when error is 0
};

TEST_F(ParserTest, ReplacementsCompileToPrograms) {
  // Rows worth knowing: with a single quote as delimiter $1 stays text; a group number too large
  // for an integer becomes -1; five significant hex digits leave the escape as text, though
  // leading zeros do no harm. A backslash-E closes just the innermost level: in the row with Q, U,
  // a, E, b the U ends after a while Q goes on, giving Q([U("a") "b"]). A new L, in contrast, ends
  // an open U instead of nesting in it.
  const std::vector<ProgramCase> cases = {
      {"$2 $1", '/', 0, "[$2 \" \" $1]"},
      {"\\u$1", '/', 0, "u($1)"},
      {"\\U$1\\E!", '/', 0, "[U($1) \"!\"]"},
      {"$1", '\'', 0, "\"$1\""},
      {"\\x{263A}", '/', 0, "\"\xE2\x98\xBA\""},
      {"\\x{0000263a}", '/', 0, "\"\xE2\x98\xBA\""},
      {"\\x{12345}", '/', 0, "\"\\x{12345}\""},
      {"\\x41\\x4", '/', 0, "[\"A\" \"\\x4\"]"},
      {"\\x{D800}", '/', 0, "\"\xEF\xBF\xBD\""},
      {"", '/', 0, "\"\""},
      {"\\Q\\E", '/', 0, "\"\""},
      {"\\1\\2x", '/', 0, "[\\1 \\2 \"x\"]"},
      {"${12}x", '/', 0, "[$12 \"x\"]"},
      {"$99999999999999999999", '/', 0, "$-1"},
      {"a\\$b\\@c\\\\d", '/', 0, "\"a$b@c\\d\""},
      {"a\\nb", '/', 0, "\"a\\nb\""},
      {"a$", '/', 0, "\"a$\""},
      {"a@", '/', 0, "\"a@\""},
      {"\\L\\uabc", '/', 0, "u(L(\"abc\"))"},
      {"\\Uab\\Lcd", '/', 0, "[U(\"ab\") L(\"cd\")]"},
      {"\\Q\\Ua\\Eb", '/', 0, "Q([U(\"a\") \"b\"])"},
      // A \E that closes no level keeps the text after it.
      {"x\\Ey", '/', 0, "[\"x\" \"y\"]"},
      {"\\ua\\Eb", '/', 0, "[u(\"a\") \"b\"]"},
      // Backslash-0 is text, like the other escapes that are no group.
      {"a\\0b", '/', 0, "[\"a\" \"\\0b\"]"},
      {"$a", '/', SUBST_BAD_DOLLAR, ""},
      {"x@a", '/', SUBST_BAD_AT, ""},
      {"${a}", '/', SUBST_BAD_BRACE, ""},
      {"${1", '/', SUBST_BAD_BRACE, ""},
  };
  for (const ProgramCase& c : cases) {
    std::string text = c.replacement;
    SubstNode* root = nullptr;
    // root starts as null and is handed to free_substpgm below whatever the result, so a refused
    // replacement has to leave it in a state that can be freed.
    const int err = build_substpgm(pool, text.data(), text.data() + text.size(), c.delimiter, &root);
    EXPECT_EQ(err, c.error) << c.replacement;
    if (c.error == 0) {
      EXPECT_EQ(show(root), c.program) << c.replacement;
    }
    free_substpgm(pool, root);
  }
  // Counted once after all rows, so it also covers what the refused replacements allocated on the
  // way.
  EXPECT_EQ(xqk::liveBlocks(), 0u);
}

TEST_F(ParserTest, NestingBeyondTheLimitIsAnErrorNotAStackOverflow) {
  std::string deep;
  // Without a limit, a tree this deep would be walked by recursion 100000 levels down, as show()
  // does.
  for (int i = 0; i < 100000; ++i) deep += "\\Q";
  deep += "a";
  SubstNode* root = nullptr;
  EXPECT_EQ(build_substpgm(pool, deep.data(), deep.data() + deep.size(), '/', &root), 5);
  // Needed before root is used again for the second program, which would otherwise overwrite the
  // only pointer to the first.
  free_substpgm(pool, root);

  // The mode stack grows past its first room.
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "\\Q";
  twenty += "a";
  ASSERT_EQ(build_substpgm(pool, twenty.data(), twenty.data() + twenty.size(), '/', &root), 0);
  std::string expect = "\"a\"";
  // Built from the inside out: the first round gives Q("a"), the second Q(Q("a")), so each level
  // must have its own node.
  for (int i = 0; i < 20; ++i) expect = "Q(" + expect + ")";
  EXPECT_EQ(show(root), expect);
  free_substpgm(pool, root);
  EXPECT_EQ(xqk::liveBlocks(), 0u);
}

TEST_F(ParserTest, AllocationFailuresGiveErrorOneAndLeakNothing) {
  // Each round makes a later allocation fail, so the parser is stopped at a different stage of the
  // same text. Success is accepted too, since a late round may lie beyond the last allocation.
  for (int nth = 1; nth <= 8; ++nth) {
    std::string text = "\\U$1\\E and \\Q$2";
    xqk::failAllocation(nth);
    SubstNode* root = nullptr;
    const int err = build_substpgm(pool, text.data(), text.data() + text.size(), '/', &root);
    // Switches the fault off before anything else runs, so a failure not yet used up cannot hit
    // the next round.
    xqk::clearFaults();
    EXPECT_TRUE(err == 0 || err == SUBST_NOMEM) << nth;
    free_substpgm(pool, root);
    // Checked inside the loop, so a leak is tied to the allocation that failed.
    EXPECT_EQ(xqk::liveBlocks(), 0u) << nth;
  }
}

TEST_F(ParserTest, NumbersAndCodePointEscapes) {
  int64_t used = 0, v = 0;
  // Parsing stops at the x and used says where, 3 bytes in, so trailing text is no error.
  EXPECT_EQ(zstol("123x", 4, false, &used, &v), 0u);
  EXPECT_EQ(used, 3);
  EXPECT_EQ(v, 123);
  EXPECT_EQ(zstol("-5", 2, true, &used, &v), 0u);
  EXPECT_EQ(v, -5);
  // The third argument allows a sign; without it the minus is no digit, so there is no number at
  // all.
  EXPECT_EQ(zstol("-5", 2, false, &used, &v), XQS_NO_NUMBER);
  // Twenty nines exceed the 19 digits of the largest int64_t. All 20 bytes are still reported as
  // used, so a caller can step over the number.
  EXPECT_EQ(zstol("99999999999999999999", 20, false, &used, &v), XQS_NUMBER_TOO_LARGE);
  EXPECT_EQ(used, 20);

  struct Cp {
    std::string text;
    // Bytes the escape takes up, with 0 for text that is no valid escape. The code point cannot
    // carry that signal, because \x{0} is valid: it takes 5 bytes and yields 0.
    int64_t bytes;
    uint32_t cp;
  };
  for (const Cp& c : std::vector<Cp>{{"\\x41", 4, 0x41},
                                     {"\\x{263A}", 8, 0x263A},
                                     {"\\x{00263a}", 10, 0x263A},
                                     {"\\x{0}", 5, 0},
                                     {"\\x{12345}", 0, 0},
                                     {"\\x{}", 0, 0},
                                     {"\\x{41", 0, 0},
                                     {"\\x4", 0, 0}}) {
    uint32_t cp = 0;
    EXPECT_EQ(getCodePoint(c.text.data(), c.text.data() + c.text.size(), &cp), c.bytes) << c.text;
    if (c.bytes) {
      EXPECT_EQ(cp, c.cp) << c.text;
    }
  }
}

struct PrePassCase {
  std::string body;
  XQStatus status;
  std::string rewritten;  // when the status is 0
};

TEST_F(ParserTest, PrePassRewritesEscapesAndChecksLookBehinds) {
  // The longest look-behind that passes; the last row adds one more a and is refused as too long.
  const std::string a255(255, 'a');
  // A look-behind is refused for a quantifier inside it even when the count is fixed, as in a{2}.
  // A quantifier after the group, or text that merely looks like a look-behind because its
  // parenthesis is escaped or stands in a class, passes. Upper case reaches past ASCII, so C3 A9
  // becomes C3 89.
  const std::vector<PrePassCase> cases = {
      {"a\\Qa.b\\Eb", 0, "aa\\.bb"},
      {"\\Q(a)|[b]^$\\E", 0, "\\(a\\)\\|\\[b\\]\\^\\$"},
      {"\\Ua\\Eb", 0, "Ab"},
      {"\\uabc", 0, "Abc"},
      {"\\LAB\\EC", 0, "abC"},
      {"\\U\xC3\xA9t\xC3\xA9", 0, "\xC3\x89T\xC3\x89"},
      // Escapes keep their meaning: \d never becomes \D.
      {"\\Ua\\db", 0, "A\\dB"},
      {"a\\\\b", 0, "a\\\\b"},
      {"a\\", 0, "a\\"},
      {"(?<=ab)c", 0, "(?<=ab)c"},
      {"(?<=a)b+", 0, "(?<=a)b+"},
      {"(?<![ab])c", 0, "(?<![ab])c"},
      {"(?<=\\x{41})b", 0, "(?<=\\x{41})b"},
      {"(?<=\\p{L})b", 0, "(?<=\\p{L})b"},
      {"(?<=a(?<=b)c)d", 0, "(?<=a(?<=b)c)d"},
      {"\\(?<=a+)", 0, "\\(?<=a+)"},
      {"[(?<=a+)]", 0, "[(?<=a+)]"},
      {"(?<=" + a255 + ")b", 0, "(?<=" + a255 + ")b"},
      {"(?<=a+)b", PRX_LOOKBEHIND_VARIABLE, ""},
      {"(?<!a*)b", PRX_LOOKBEHIND_VARIABLE, ""},
      {"(?<=a?)b", PRX_LOOKBEHIND_VARIABLE, ""},
      {"(?<=a{2})b", PRX_LOOKBEHIND_VARIABLE, ""},
      {"(?<=\\d{2})b", PRX_LOOKBEHIND_VARIABLE, ""},
      {"(?<=" + a255 + "a)b", PRX_LOOKBEHIND_LONG, ""},
  };
  for (const PrePassCase& c : cases) {
    std::string buf = c.body;
    // The rewrite happens in this buffer and can grow: the quoted row with seven special
    // characters goes from 13 bytes to 16. Twice the size plus some room is enough for each row.
    buf.resize(c.body.size() * 2 + 16);
    int64_t newLen = -1;
    // Starts as a failure, and newLen as -1, so the checks fail if prepattern forgets to set them.
    XQStatus status = 1;
    const int64_t needed =
        prepattern(pool, buf.data(), static_cast<int64_t>(c.body.size()), static_cast<int64_t>(buf.size()),
                   &newLen, &status);
    EXPECT_EQ(status, c.status) << c.body;
    if (c.status == 0) {
      EXPECT_EQ(needed, 0) << c.body;
      EXPECT_EQ(buf.substr(0, static_cast<size_t>(newLen)), c.rewritten) << c.body;
    }
  }
}

TEST_F(ParserTest, PrePassThatDoesNotFitLeavesTheTextAndSaysWhatItNeeds) {
  std::string body = "\\Q$$$$";  // six bytes that become eight
  int64_t newLen = -1;
  XQStatus status = 1;
  // The four dollars each gain a backslash, making 8 bytes, and the \Q disappears. Lack of room is
  // told by the return value alone; the status stays 0.
  EXPECT_EQ(prepattern(pool, body.data(), 6, 6, &newLen, &status), 8);
  EXPECT_EQ(status, 0u);
  // The text must be untouched, because the caller enlarges the buffer and passes the same text
  // again.
  EXPECT_EQ(body, "\\Q$$$$");
  body.resize(12);
  // The text length is still 6; only the room has grown to 12, and 0 now means that the result
  // fitted.
  EXPECT_EQ(prepattern(pool, body.data(), 6, 12, &newLen, &status), 0);
  EXPECT_EQ(body.substr(0, static_cast<size_t>(newLen)), "\\$\\$\\$\\$");
  // Rewriting in a room above the stack area allocates and frees it.
  std::string big(3000, 'a');
  big.resize(6000);
  EXPECT_EQ(prepattern(pool, big.data(), 3000, 6000, &newLen, &status), 0);
  EXPECT_EQ(newLen, 3000);
  EXPECT_EQ(xqk::liveBlocks(), 0u);
}

TEST_F(ParserTest, SmallScanners) {
  // Either number may be left out, even both if the comma stays, but empty braces are no
  // quantifier. The length ends the scan, so an unclosed brace is refused.
  for (const auto& [text, expect] : std::vector<std::pair<std::string, bool>>{{"{3}", true},
                                                                              {"{3,}", true},
                                                                              {"{,5}", true},
                                                                              {"{3,5}", true},
                                                                              {"{,}", true},
                                                                              {"{}", false},
                                                                              {"{a}", false},
                                                                              {"{3,,5}", false},
                                                                              {"{3", false},
                                                                              {"{", false}})
    EXPECT_EQ(validBraceQuantifier(text.data(), static_cast<int64_t>(text.size())), expect) << text;

  EXPECT_EQ(zstrpos("abc", 3, 'c'), 2);
  EXPECT_EQ(zstrpos("abc", 3, 'x'), -1);
  // The length rules, not the terminator: with 0 bytes to search, even the first character is not
  // found.
  EXPECT_EQ(zstrpos("abc", 0, 'a'), -1);

  std::string trace = "a%x{263a}b%x{263A}%x{26}";
  // Source and target are the same buffer, which works here because 8 bytes shrink to 3. The
  // upper-case and the two-digit forms stay as they are.
  const int64_t n = prxlogmv(trace.data(), static_cast<int64_t>(trace.size()), trace.data());
  EXPECT_EQ(trace.substr(0, static_cast<size_t>(n)), "a\xE2\x98\xBA" "b%x{263A}%x{26}");
}

// Characters before byte offsets, asked in rising, falling and random
// order, against a count byte by byte. Each text lies in a block of its own
// size, so that a word read past either end is seen by AddressSanitizer.
TEST(PrxCharCounterTest, CountsCharactersBeforeOffsetsInAnyOrder) {
  const std::string e = "\xC3\xA9", cjk = "\xE4\xB8\xAD", emoji = "\xF0\x9F\x98\x80";
  const std::vector<std::string> texts = {
      "",
      "a",
      e,
      "abc" + e,                                  // shorter than a word
      e + "abcdef",                               // a word, not ASCII at the start
      "abcdefgh",                                 // a word of ASCII
      "abcdefghijk" + e + "xy",                   // ASCII start ends inside the second word
      std::string(40, 'a') + cjk + emoji + "b",   // ASCII start longer than a short count
      e + std::string(50, 'b') + cjk + "tail",    // a long count after the first character
      [&] {
        std::string mixed;
        for (int i = 0; i < 30; ++i) mixed += (i % 3 ? "ab" : "") + (i % 2 ? e : cjk) + (i % 7 ? "" : emoji);
        return mixed;
      }(),
  };
  // A fixed seed gives the same random sequence on every run, so a failing order can be repeated.
  std::mt19937 rng(11);
  for (const std::string& t : texts) {
    const auto block = std::make_unique<char[]>(t.size() + 1);
    std::copy(t.begin(), t.end(), block.get());
    const char* text = block.get();
    const int64_t n = static_cast<int64_t>(t.size());
    // The character offsets, only asked at character boundaries.
    std::vector<int64_t> offsets, chars;
    for (int64_t i = 0, c = 0; i <= n; ++i) {
      // A UTF-8 byte of the form 10xxxxxx continues a character, so other bytes start one. The end
      // counts as a boundary too: a single two-byte character gives offsets 0 and 2 with counts 0
      // and 1.
      if (i == n || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
        offsets.push_back(i);
        chars.push_back(c++);
      }
    }
    // Shuffling indices instead of the offsets keeps each offset paired with its expected count.
    std::vector<size_t> order(offsets.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto check = [&](const char* how) {
      // A new counter for each order, so no pass can gain from offsets asked in an earlier one.
      PrxCharCounter counter(text, n);
      // A failed ASSERT leaves only this lambda, so the other orders and texts are still tried.
      for (size_t i : order) ASSERT_EQ(counter.before(offsets[i]), chars[i]) << how << " at " << offsets[i] << " of " << t;
    };
    check("rising");
    std::reverse(order.begin(), order.end());
    check("falling");
    for (int round = 0; round < 20; ++round) {
      std::shuffle(order.begin(), order.end(), rng);
      check("shuffled");
    }
  }
}

}  // namespace
