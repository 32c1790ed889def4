// The printf engine: the edge cases and departures from C as tables under
// both session encodings, a seeded differential run against snprintf where
// the two agree (with every short buffer size), the float path through the
// kernel's temporary pool, and how often cpr_sprintf formats.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cpr_fixture.h"
#include "xq/status.h"

namespace {

using namespace cprtest;

// Every TEST_P on this fixture runs twice, once per entry of the suite's parameter list, and SetUp
// has already switched the session encoding when the body starts. Expected text that depends on
// the encoding must branch on latin1().
class CprPrintf : public CprSessionTest {
 protected:
  // cpr_sprintf's result, which must succeed and be terminated.
  std::string S(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char* out = nullptr;
    // The length starts at -1 so that a call which reports success without storing a length can't
    // pass for an empty result.
    int64_t len = -1;
    const XQStatus st = cpr_sprintfv(pool, format, &out, &len, ap);
    va_end(ap);
    EXPECT_EQ(st, 0u) << format;
    if (st != 0 || !out) return "<failed>";
    // The terminator lies just past the counted length. The string is then built from the length,
    // not the terminator, so a zero byte produced by the format survives into the comparison.
    EXPECT_EQ(out[len], 0) << format;
    std::string text(out, static_cast<size_t>(len));
    freeBlock(out);
    return text;
  }
};

INSTANTIATE_TEST_SUITE_P(Sessions, CprPrintf, ::testing::Values(UTF8_SESSION, LATIN1_SESSION), sessionName);

struct Expect {
  std::string got;
  std::string expected;
};

// The rows are formatted while the vector is being built, before any comparison. EXPECT rather
// than ASSERT lets every wrong row be reported, with its zero-based index.
void checkTable(const std::vector<Expect>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

TEST_P(CprPrintf, EdgeCases) {
  int count = -1;
  // Formatted ahead of the table so that the stored count can be checked separately. "%n" stores
  // the bytes produced before it, here 1 for "7", and adds nothing to the text.
  const std::string withCount = S("%d%n", 7, &count);
  // Length modifiers narrow the argument before printing: 300 under "hh" is 300 - 256 = 44, and
  // 70000 under "h" is 70000 - 65536 = 4464. The width of "%#08x" includes the "0x" prefix, which
  // leaves six digits for 255.
  checkTable({
      {S("%d|%5s|%-4x|", -12, "ab", 255), "-12|   ab|ff  |"},
      {S("%#o", 8), "010"},
      {S("%#x", 0), "0"},
      {S("%.0d", 0), ""},
      {S("%+d", 5), "+5"},
      {S("% d", 5), " 5"},
      {S("%s", static_cast<const char*>(nullptr)), ""},
      {S("%3s|", static_cast<const char*>(nullptr)), "   |"},
      {withCount, "7"},
      {S("%hhd %hd %ld %lld %jd %zd %td", 300, 70000, -1L, -2LL, intmax_t{-3}, size_t{4}, ptrdiff_t{-5}),
       "44 4464 -1 -2 -3 4 -5"},
      {S("%hhu %hu %lu %llx %jX %zo", -1, -1, ~0UL, 0xABCULL, uintmax_t{0xDEF}, size_t{8}),
       "255 65535 18446744073709551615 abc DEF 10"},
      {S("%c%-3c|%3c", 'a', 'b', 'c'), "ab  |  c"},
      {S("%05d|%-5d|%5.3d|%-+5d", 42, 42, 42, 42), "00042|42   |  042|+42  "},
      {S("%#X|%#08x|%#o", 255, 255, 0), "0XFF|0x0000ff|0"},
      {S("%Lf", 1.5L), "1.500000"},
  });
  EXPECT_EQ(count, 1);
}

TEST_P(CprPrintf, Departures) {
  void* p = reinterpret_cast<void*>(uintptr_t{0x1234abcdef});
  const char counted[] = {'a', 'b', 'c', 'd', 'e', 'f'};  // no terminator
  // Zero padding stays in force beside a precision, so "%08.3d" of 5 fills all eight places, where
  // C would pad with spaces. NaN drops width and flags, while infinity is padded to the default
  // width of 6 and stays lower case under "%F". "*3$" acts as a plain width of 3 and takes no
  // argument, which is why 7, 8 and 9 are all printed as values. Specifications the engine does
  // not accept are copied as they stand.
  checkTable({
      {S("%p|%P", p, p), "1234abcdef|1234ABCDEF"},
      {S("%08.3d", 5), "00000005"},
      {S("%08.3d", -5), "-0000005"},
      {S("%.*s", 3, counted), "abc"},
      {S("%f|%F|%e|%E|%g|%G|%a|%A", NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN), "NaN|NaN|NaN|NaN|NaN|NaN|NaN|NaN"},
      {S("%10f|%-+10e", NAN, NAN), "NaN|NaN"},
      {S("%f|%g|%e", 1.5, 1.0, 1.0), "1.500000|     1|1.000000e+00"},
      {S("%F|%f|%8.1f", INFINITY, -INFINITY, 2.0), "   inf|  -inf|     2.0"},
      {S("%1$d", 7), "%1$d"},
      {S("%q|%k", 7), "%q|%k"},
      {S("ab%"), "ab%"},
      {S("%5"), "%5"},
      {S("%*3$d|%.*2$d|%-*4$d|", 7, 8, 9), "  7|08|9   |"},
      {S("%*3d", 7), "%*3d"},
      {S("%*d|%-*d|%.*d|%.*s", -4, 7, 3, 8, -1, 9, -1, "xyz"), "7   |8  |9|xyz"},
  });
}

// A precision on "%s" takes at most that many characters: the text ends at
// its terminator or at the count, and nothing beyond either is read (the
// heap blocks are exactly as long as the text, so ASan sees any overread).
TEST_P(CprPrintf, StringPrecisionStopsAtTheTerminatorOrTheCount) {
  std::unique_ptr<char[]> terminated(new char[4]{'a', 'b', 'c', 0});
  std::unique_ptr<char[]> unterminated(new char[3]{'x', 'y', 'z'});
  std::unique_ptr<XQChar[]> wideTerminated(new XQChar[3]{'d', 'e', 0});
  std::unique_ptr<XQChar[]> wideUnterminated(new XQChar[2]{'u', 'v'});
  // The precision cuts the text first and the width then pads what is left: "%-6.2s" of "xyz"
  // keeps "xy" and adds four spaces.
  checkTable({
      {S("[%.10s]", terminated.get()), "[abc]"},
      {S("[%.3s]", unterminated.get()), "[xyz]"},
      {S("[%-6.2s]", unterminated.get()), "[xy    ]"},
      {S("[%.10ls]", wideTerminated.get()), "[de]"},
      {S("[%.2ls]", wideUnterminated.get()), "[uv]"},
      {S("[%4.1ls]", wideUnterminated.get()), "[   u]"},
  });
}

TEST_P(CprPrintf, WideCharactersGoToTheSessionEncoding) {
  // The wide strings need names because X returns a pointer into its argument, which has to stay
  // alive for as long as the table is being formatted.
  const std::u32string text = W("é");
  const std::u32string euro = W("€");
  const std::string e = latin1() ? "\xE9" : "\xC3\xA9";
  // Widths count bytes of the session encoding, so "%5ls" pads the one-byte Latin-1 form with four
  // spaces and the two-byte UTF-8 form with three. A lone "%lc" of 0xE9 gives a single zero byte
  // under UTF-8, and its row uses std::string(1, '\0') because a literal would end at that byte.
  // The euro sign has no Latin-1 code and comes out as 0x1A.
  checkTable({
      {S("%lc", XQChar{0xE9}), latin1() ? std::string("\xE9") : std::string(1, '\0')},
      {S("%lc|%3lc", XQChar{'A'}, XQChar{'B'}), "A|  B"},
      {S("%ls", X(text)), e},
      {S("%5ls|", X(text)), std::string(5 - e.size(), ' ') + e + "|"},
      {S("%-5ls|", X(text)), e + std::string(5 - e.size(), ' ') + "|"},
      {S("%ls", X(euro)), latin1() ? "\x1A" : "\xE2\x82\xAC"},
      {S("%ls", static_cast<const XQChar*>(nullptr)), ""},
  });
}

TEST_P(CprPrintf, CallerBufferKeepsCountingPastItsEnd) {
  char buf[4];
  // The length is both input and output: the room in the buffer on the way in, the full length of
  // the text on the way out. It has to be set again before each call, or the previous result would
  // be taken as the room.
  int64_t len = 4;
  EXPECT_EQ(cpr_sprintf2("%%%X", buf, &len, 10), 0u);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(std::string(buf, 2), "%A");
  len = 1;
  EXPECT_EQ(cpr_sprintf2("abc", buf, &len), XQS_FORMAT_BUFFER_SMALL);
  EXPECT_EQ(len, 3);
  // A wide text that does not fit is still counted in full.
  const std::u32string wide = W("ééé");
  len = 2;
  EXPECT_EQ(cpr_sprintf2("%ls!", buf, &len, X(wide)), XQS_FORMAT_BUFFER_SMALL);
  // Three characters take 3 bytes in Latin-1 or 6 in UTF-8, and the "!" after them adds one more,
  // so counting goes on past the argument that overflowed.
  EXPECT_EQ(len, latin1() ? 4 : 7);
  // A float that does not fit is counted in full too.
  len = 3;
  EXPECT_EQ(cpr_sprintf2("%.3f", buf, &len, 12.5), XQS_FORMAT_BUFFER_SMALL);
  EXPECT_EQ(len, 6);
}

TEST_P(CprPrintf, LongFloatTextGoesThroughTheTemporaryPool) {
  const size_t pools = xqk::livePools();
  xqk::clearCaptures();
  char expected[128];
  std::snprintf(expected, sizeof expected, "%+45.20e", -1.0 / 3);
  EXPECT_EQ(S("%+45.20e", -1.0 / 3), expected);
  const auto calls = xqk::callLog();
  // The 45-character field takes two calls to the number service and one temporary pool, which is
  // gone again when the call returns. The total is under 128 bytes, so the second service call
  // does not come from a second pass of cpr_sprintf.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "num.formatDouble"), 2);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "pool.destroy temporary pool"), 1);
  EXPECT_EQ(xqk::livePools(), pools);

  xqk::clearCaptures();
  EXPECT_EQ(S("%.3f", 2.0), " 2.000");  // the width is 6 when none is given
  // Comparing the whole log, not just a count, also shows that a short float creates and destroys
  // no temporary pool.
  EXPECT_EQ(xqk::callLog(), std::vector<std::string>{"num.formatDouble"});
}

// A float field wider than the room left is counted from the service's
// measure alone: no block of its size is taken, whether the width comes
// from the format or from the arguments, or a huge precision makes it.
TEST_P(CprPrintf, AWideFloatFieldIntoAShortBufferTakesNoBlockOfItsSize) {
  const struct {
    const char* format;
    int width;  // for "*"
    int64_t length;
  } cases[] = {
      {"%400000000.1f", 0, 400000000},
      {"%.100000000f", 0, 100000002},
      {"%*f|", 300000000, 300000001},
  };
  // The lengths follow from the formats: a precision of 100000000 on 1.5 gives "1." plus that many
  // digits, 100000002 in all, and the third row adds one for its "|".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    char buf[16];
    int64_t len = sizeof buf;
    xqk::clearCaptures();
    xqk::resetPeakHeldBytes();
    // The width is passed only when the format has a "*". An extra int ahead of the double would
    // otherwise be read in its place.
    const XQStatus st = c.width ? cpr_sprintf2(c.format, buf, &len, c.width, 1.5) : cpr_sprintf2(c.format, buf, &len, 1.5);
    EXPECT_EQ(st, XQS_FORMAT_BUFFER_SMALL);
    EXPECT_EQ(len, c.length);
    // The peak was reset just before the call, so the difference is the most the call held at once
    // beyond what is held now. Under 1 MiB rules out a block for the field, whose length is at
    // least 100 million.
    EXPECT_LT(xqk::peakHeldBytes() - xqk::heldBytes(), size_t{1} << 20);
    const auto calls = xqk::callLog();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "pool.destroy temporary pool"), 0);
  }
}

TEST_P(CprPrintf, FormatsOnceUpTo128BytesAndTwiceBeyond) {
  for (size_t length : {128u, 129u}) {
    // The padding is 120 or 121 bytes, which puts the total exactly on the limit and one past it.
    const std::string pad(length - 8, 'p');  // "%.6f" of 1.0 takes 8 bytes
    xqk::clearCaptures();
    char* out = nullptr;
    int64_t len = 0;
    ASSERT_EQ(cpr_sprintf(pool, "%s%.6f", &out, &len, pad.c_str(), 1.0), 0u);
    EXPECT_EQ(len, static_cast<int64_t>(length));
    EXPECT_EQ(std::string(out), pad + "1.000000");
    const auto calls = xqk::callLog();
    // The format holds one short float, so each pass over it logs one service call and the count
    // equals the number of passes. The terminator does not count toward the limit: 128 bytes of
    // text still need only one pass.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "num.formatDouble"), length == 128 ? 1 : 2) << length;
    freeBlock(out);
  }
  EXPECT_EQ(blocksHeld(), 0u);
}

TEST_P(CprPrintf, PoolFailureLeavesTheOutputUntouched) {
  // The value 8 is a marker that is never dereferenced. A failed call must leave it in place, so
  // callers can't take a changed pointer as a sign of success or expect null after a failure.
  char* out = reinterpret_cast<char*>(8);
  xqk::failAllocation(1);
  EXPECT_EQ(cpr_sprintf(pool, "%d", &out, nullptr, 5), XQS_NOMEM);
  EXPECT_EQ(out, reinterpret_cast<char*>(8));
  XQChar* wide = reinterpret_cast<XQChar*>(8);
  const std::u32string format = W("%d");
  xqk::failAllocation(1);
  EXPECT_EQ(cpr_wsprintf(pool, X(format), &wide, nullptr, 5), XQS_NOMEM);
  EXPECT_EQ(wide, reinterpret_cast<XQChar*>(8));
  EXPECT_EQ(blocksHeld(), 0u);
}

TEST_P(CprPrintf, WideFormattingMeasuresThenFormats) {
  const std::u32string format = W("%d-%Us"), text = W("ü"), empty;
  XQChar* out = nullptr;
  int64_t len = 0;
  ASSERT_EQ(cpr_wsprintf(pool, X(format), &out, &len, 42, X(text)), 0u);
  EXPECT_EQ(N(out, len), "42-ü");
  EXPECT_EQ(out[len], 0u);
  freeBlock(out);
  // An empty format still yields a block, holding only the terminator, and the caller has to free
  // it like any other result.
  ASSERT_EQ(cpr_wsprintf(pool, X(empty), &out, &len), 0u);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(out[0], 0u);
  freeBlock(out);
  EXPECT_EQ(blocksHeld(), 0u);
}

// ---------------------------------------------------------------------------
// Differential run against snprintf.

class CprDifferential : public CprTest {
 protected:
  // Checks the engine against snprintf for one format: cpr_sprintf gives the
  // same text, and cpr_sprintf2 into every shorter buffer reports 0x803FC0C9
  // with the full length and writes a prefix of it and nothing beyond.
  template <class... A>
  void check(const std::string& format, A... args) {
    // The first snprintf call only measures. The second needs one byte more for its terminator,
    // which the resize then drops so that the expected text has exactly n bytes.
    const int n = std::snprintf(nullptr, 0, format.c_str(), args...);
    ASSERT_GE(n, 0) << format;
    std::string expected(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(expected.data(), expected.size(), format.c_str(), args...);
    expected.resize(static_cast<size_t>(n));

    char* out = nullptr;
    int64_t len = -1;
    ASSERT_EQ(cpr_sprintf(pool, format.c_str(), &out, &len, args...), 0u) << format;
    ASSERT_EQ(std::string(out, static_cast<size_t>(len)), expected) << format;
    freeBlock(out);

    // The range includes n itself: a buffer of exactly n bytes must succeed, since cpr_sprintf2
    // needs no room for a terminator.
    for (int size = 0; size <= n; ++size) {
      // One guard byte follows the room that is reported to the engine. It also keeps the
      // allocation usable at size 0, where the engine is handed a null buffer.
      std::unique_ptr<char[]> buf(new char[static_cast<size_t>(size) + 1]);
      std::memset(buf.get(), SENTINEL, static_cast<size_t>(size) + 1);
      int64_t got = size;
      const XQStatus st = cpr_sprintf2(format.c_str(), size ? buf.get() : nullptr, &got, args...);
      ASSERT_EQ(st, size < n ? XQS_FORMAT_BUFFER_SMALL : 0u) << format << " size " << size;
      ASSERT_EQ(got, n) << format << " size " << size;
      ASSERT_EQ(buf[static_cast<size_t>(size)], SENTINEL) << format << " size " << size;
      // How much of a short buffer gets filled is left open. The scan accepts any matching prefix,
      // and from the first mismatch on each byte must still be the sentinel.
      int written = 0;
      while (written < size && buf[static_cast<size_t>(written)] == expected[static_cast<size_t>(written)]) ++written;
      for (int k = written; k < size; ++k)
        ASSERT_EQ(buf[static_cast<size_t>(k)], SENTINEL) << format << " size " << size << " at " << k;
    }
  }

  static constexpr char SENTINEL = '\x7F';
  // Each test gets a fresh fixture and so starts from the same seed. Adding or removing a draw
  // shifts every later format in that test.
  std::mt19937_64 rng{20260317};

  int pick(int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); }
  // Keeps each allowed flag with a chance of one in four, in the given order and at most once.
  std::string flags(const std::string& allowed) {
    std::string f;
    for (char c : allowed)
      if (pick(4) == 0) f += c;
    return f;
  }
  std::string literal() {
    static const char* pieces[] = {"", "ab", " | ", "%%", "x%%y", "[", "long literal text "};
    return pieces[pick(7)];
  }
};

constexpr int ROUNDS = 2000;

TEST_F(CprDifferential, Integers) {
  static const char* mods[] = {"", "hh", "h", "l", "ll", "j", "z", "t"};
  for (int round = 0; round < ROUNDS; ++round) {
    const char letter = "diuoxX"[pick(6)];
    const std::string mod = mods[pick(8)];
    const bool precision = pick(2) == 0;
    // The "0" flag is offered only without a precision, because the engine goes on zero-padding
    // beside one and C does not.
    std::string f = flags(precision ? "-+ #" : "-+ #0");
    std::string spec = "%" + f;
    if (pick(2)) spec += std::to_string(pick(24));
    const int prec = pick(20);
    // One precision in five is a bare ".", which means zero.
    if (precision) spec += pick(5) ? "." + std::to_string(prec) : std::string(".");
    spec += mod + letter;
    // The random shift spreads the values over all magnitudes from 64 bits down to one. Inverting
    // a third of them adds numbers that are negative as signed types, and turns a forced 0 into
    // -1.
    uint64_t v = rng() >> pick(64);
    if (pick(8) == 0) v = 0;
    if (pick(3) == 0) v = ~v;
    // "#" with "o" prints nothing for 0 at precision 0, where C prints "0".
    if (letter == 'o' && f.find('#') != std::string::npos && precision && v == 0) v = 1;
    const std::string format = literal() + spec + literal();
    SCOPED_TRACE(format);
    // The argument's type has to match the modifier, since both engines read it from a variable
    // argument list. "hh" and "h" take an int because of the default promotions.
    if (mod == "l") check(format, static_cast<long>(v));
    else if (mod == "ll") check(format, static_cast<long long>(v));
    else if (mod == "j") check(format, static_cast<intmax_t>(v));
    else if (mod == "z") check(format, static_cast<size_t>(v));
    else if (mod == "t") check(format, static_cast<ptrdiff_t>(v));
    else check(format, static_cast<int>(v));
    // The ASSERTs in check return only from check, so the loop has to stop itself after a failure.
    if (HasFatalFailure()) return;
  }
}

TEST_F(CprDifferential, CharactersStringsAndCounts) {
  for (int round = 0; round < ROUNDS; ++round) {
    std::string spec = "%" + flags("-");
    if (pick(2)) spec += std::to_string(pick(20));
    std::string text;
    for (int i = pick(30); i > 0; --i) text += static_cast<char>(' ' + pick(95));
    const int c = 1 + pick(255);
    const std::string head = literal();
    // "%n" comes last, so the count it stores must equal the length of the whole text.
    const std::string format = head + spec + (pick(2) ? "c" : "s") + literal() + "%n";
    SCOPED_TRACE(format);
    // Different starting values keep the two counts from agreeing when neither side stores
    // anything.
    int ours = -1, theirs = -2;
    const bool isChar = format[head.size() + spec.size()] == 'c';
    // Each side stores its own count; both must agree.
    const int n = isChar ? std::snprintf(nullptr, 0, format.c_str(), c, &theirs)
                         : std::snprintf(nullptr, 0, format.c_str(), text.c_str(), &theirs);
    char* out = nullptr;
    ASSERT_EQ(isChar ? cpr_sprintf(pool, format.c_str(), &out, nullptr, c, &ours)
                     : cpr_sprintf(pool, format.c_str(), &out, nullptr, text.c_str(), &ours),
              0u);
    freeBlock(out);
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(ours, n);
    // Removes the trailing "%n", because check passes no pointer for it.
    const std::string plain = format.substr(0, format.size() - 2);
    if (isChar) check(plain, c);
    else check(plain, text.c_str());
    if (HasFatalFailure()) return;
  }
}

TEST_F(CprDifferential, FloatsWithWidthAndPrecision) {
  for (int round = 0; round < ROUNDS; ++round) {
    const char letter = "fegaEGA"[pick(7)];
    const int prec = letter == 'a' || letter == 'A' ? pick(14) : pick(21);
    // The width is always given, since the engine pads floats to 6 by default and C does not.
    const std::string spec = "%" + flags("-+ #0") + std::to_string(1 + pick(40)) + "." + std::to_string(prec) + letter;
    double v;
    switch (pick(6)) {
      case 0: v = 0.0; break;
      case 1: v = -0.0; break;
      case 2: v = std::ldexp(static_cast<double>(rng() >> 11), pick(200) - 100 - 53); break;
      case 3: v = static_cast<double>(static_cast<int64_t>(rng() >> pick(64))); break;
      // The smallest subnormal and the largest finite double. The latter has 309 digits before the
      // point under "%f", which takes cpr_sprintf past its 128-byte single pass.
      case 4: v = pick(2) ? 5e-324 : 1.7976931348623157e308; break;
      default: v = (static_cast<double>(rng() >> 11) / 9007199254740992.0) * std::pow(10.0, pick(40) - 20); break;
    }
    if (pick(2)) v = -v;
    const std::string format = literal() + spec + literal();
    SCOPED_TRACE(format);
    check(format, v);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(blocksHeld(), 0u);
}

}  // namespace
