// Substitution: replacement programs run over every match up to a count,
// output that does not fit, positions of an id after a substitution, and
// the evaluating substitution operation.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "xqeprx_fixture.h"

namespace {

using namespace xqtest;

struct SubstCase {
  std::string pattern;
  std::string subject;
  int32_t most;
  Substituted want;
};

TEST_F(XqeprxTest, SubstitutionsReplaceUpToTheirCount) {
  const std::string smiley = "\xE2\x98\xBA";  // U+263A
  const std::vector<SubstCase> cases = {
      {"s/a/b/", "banana", -1, {0, "bbnbnb", 3}},
      {"s/a/b/", "banana", 2, {0, "bbnbna", 2}},
      {"s/a/b/", "banana", 0, {0, "banana", 0}},
      {"s/(\\w+) (\\w+)/$2 $1/", "hello world", 1, {0, "world hello", 1}},
      {"s/(\\w+)/\\u$1/", "hello world", -1, {0, "Hello World", 2}},
      {"s/(\\w+)/\\U$1\\E!/", "hello world", 1, {0, "HELLO! world", 1}},
      {"s/x*/-/", "abc", -1, {0, "-a-b-c-", 4}},
      {"s/x*/-/", "axxb", -1, {0, "-a--b-", 4}},
      {"s/a/\\x{263A}/", "banana", -1, {0, "b" + smiley + "n" + smiley + "n" + smiley, 3}},
      {"s'a'$1'", "banana", 1, {0, "b$1nana", 1}},
      {"s/(\\w+)/\\L$1/", "H\xC3\x89LLO", -1, {0, "h\xC3\xA9llo", 1}},
      {"s/(.+)/\\Q$1/", "a.b \xC3\xA9*", -1, {0, "a\\.b\\ \xC3\xA9\\*", 1}},
      {"s/(\\d)(\\d)?/[$2|${1}]/", "1 23", -1, {0, "[|1] [3|2]", 2}},
      {"s/$/!/", "end", -1, {0, "end!", 1}},
      {"s/^/> /m", "a\nb", -1, {0, "> a\n> b", 2}},
      {"m/a/", "banana", -1, {0, "banana", 0}},  // a match pattern replaces nothing
      {"s/a/$x/", "banana", -1, {PRX_REPL_DOLLAR, "", 0}},
      // \G is the current position, as in Perl's own s///g.
      {"s/\\Ga/x/", "aab", -1, {0, "xxb", 2}},
      {"s/\\G(\\w)/<$1>/", "ab cd", -1, {0, "<a><b> cd", 2}},
      {"s/\\G/-/", "ab", -1, {0, "-ab", 1}},
      {"s/\\Gx*/-/", "xxa", -1, {0, "--a", 2}},
      {"s/\\G\\w//", "abc d", -1, {0, " d", 3}},
      {"s/a|\\Gb/-/", "bab", -1, {0, "---", 3}},
      {"s/(?<=a)\\G/-/", "aa", -1, {0, "aa", 0}},
      {"s/\\Ga/x/", "aab", 1, {0, "xab", 1}},
  };
  for (const SubstCase& c : cases) {
    EXPECT_EQ(substitute(c.pattern, c.subject, c.most), c.want) << c.pattern << " on " << c.subject;
    const int32_t id = hold(c.pattern);
    if (id > 0) {
      EXPECT_EQ(substitute(id, "", c.subject, c.most), c.want) << c.pattern << " by id";
      ext->ops->free(ext, id);
    }
  }
}

// Output that does not fit: as much as fits (never part of a character),
// its length, the replacements made, and 0x9A3FF013.
TEST_F(XqeprxTest, OutputThatDoesNotFitIsReportedWithWhatFitted) {
  const std::string e = "\xC3\xA9";
  const std::vector<std::pair<SubstCase, int32_t>> cases = {
      {{"s/a/b/", "banana", -1, {PRX_OUTPUT_SMALL, "bbn", 2}}, 3},
      {{"s/a/b/", "banana", -1, {0, "bbnbnb", 3}}, 6},
      {{"s/b/XY/", "ab", -1, {PRX_OUTPUT_SMALL, "a", 1}}, 1},     // no room left for the replacement
      {{"s/b//", "ab", -1, {0, "a", 1}}, 1},                       // an empty one fits
      {{"s/a/" + e + "/", "aa", -1, {PRX_OUTPUT_SMALL, e, 2}}, 3},  // the second one would be cut
      {{"s/x/y/", "a" + e, -1, {PRX_OUTPUT_SMALL, "a", 0}}, 2},     // the rest would be cut
      {{"s/(.)/\\Q$1/", "a.", -1, {PRX_OUTPUT_SMALL, "a", 2}}, 2},  // a quoted character stays whole
      {{"s/a/b/", "banana", -1, {PRX_OUTPUT_SMALL, "", 1}}, 0},
      // Nested quoting: what is written is always the start of the result.
      {{"s/(.+)/\\Q\\Q$1/", "a.b", -1, {0, "a\\\\\\.b", 1}}, 7},
      {{"s/(.+)/\\Q\\Q$1/", "a.b", -1, {PRX_OUTPUT_SMALL, "a\\\\", 1}}, 4},
      {{"s/(.+)/\\Q\\Q$1/", "a.b", -1, {PRX_OUTPUT_SMALL, "", 1}}, 3},
      {{"s/b(.+)/\\Q\\Q$1/", "ab.", -1, {PRX_OUTPUT_SMALL, "a", 1}}, 2},
  };
  for (const auto& [c, cap] : cases)
    EXPECT_EQ(substitute(c.pattern, c.subject, c.most, cap), c.want) << c.pattern << " in " << cap;

  // The room after the output is blank-filled; a null output holds nothing.
  XQEPrxRequest req{};
  const std::string subject = "banana";
  aim(req, 0, "s/n/N/", subject);
  char out[10];
  req.output = out;
  req.outputCap = sizeof out;
  req.replacements = -1;
  EXPECT_EQ(ext->ops->substitute(ext, nullptr, &req), 0u);
  EXPECT_EQ(std::string(out, sizeof out), "baNaNa    ");
  req.output = nullptr;
  EXPECT_EQ(ext->ops->substitute(ext, nullptr, &req), PRX_OUTPUT_SMALL);
  EXPECT_EQ(req.outputBytes, 0);
}

// Each \Q level doubles what it quotes until the output is full: the work
// ends at the first overflow instead of going on for every level over the
// whole output room.
TEST_F(XqeprxTest, NestedQuotingStopsAtTheFirstOverflow) {
  const int32_t cap = 4 << 20;
  std::string out(static_cast<size_t>(cap), '\0');
  const std::string subject = "a.b";
  // The quickest of three runs of s/(.+)/ with the given \Q levels: the
  // quoted dot doubles at each level and fills the room at the 22nd.
  auto quickest = [&](int levels) {
    std::string pattern = "s/(.+)/";
    for (int i = 0; i < levels; ++i) pattern += "\\Q";
    pattern += "$1/";
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      XQEPrxRequest req{};
      aim(req, 0, pattern, subject);
      req.output = out.data();
      req.outputCap = cap;
      req.replacements = -1;
      const auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(ext->ops->substitute(ext, nullptr, &req), PRX_OUTPUT_SMALL) << levels;
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      EXPECT_EQ(req.replacements, 1);
      EXPECT_EQ(req.outputBytes, 0);  // nothing before the replacement, which was cut
    }
    return best;
  };
  const double full = quickest(23);
  const double deep = quickest(255);
  // Each level past the first overflow went over the whole room again:
  // 232 more passes. Now they cost nothing.
  EXPECT_LT(deep, 3 * full + 0.01) << deep << " s against " << full << " s";
}

TEST_F(XqeprxTest, ASubstitutionByIdLeavesThePositionsOfItsLastMatch) {
  const std::string subject = "\xC3\xA9t\xC3\xA9 1, \xC3\xA9t\xC3\xA9 22, x";
  const int32_t id = hold("s/(\\d+)(y)?/<$1>/");
  EXPECT_EQ(substitute(id, "", subject), (Substituted{0, "\xC3\xA9t\xC3\xA9 <1>, \xC3\xA9t\xC3\xA9 <22>, x", 2}));
  // "22" starts after 15 bytes, 11 characters.
  EXPECT_EQ(info(id, 0), (Matched{0, 0, 16, 12, 2, 2, 1}));
  EXPECT_EQ(info(id, 1), (Matched{0, 0, 16, 12, 2, 2, 1}));
  EXPECT_EQ(info(id, 2), (Matched{0, 0, 0, 0, 0, 0, 1}));
  ext->ops->free(ext, id);
}

// Many replacements in a large subject, all of them checked.
TEST_F(XqeprxTest, ManyReplacementsInALargeSubject) {
  std::string subject, want;
  for (int i = 0; i < 20000; ++i) {
    subject += "k" + std::to_string(i) + "=\xC3\xA9;";
    want += "\xC3\xA9:" + std::to_string(i) + ";";
  }
  const Substituted got = substitute(0, "s/k(\\d+)=(\\S+?);/$2:$1;/", subject, -1,
                                     static_cast<int32_t>(want.size()));
  EXPECT_EQ(got.status, 0u);
  EXPECT_EQ(got.count, 20000);
  EXPECT_TRUE(got.output == want);
}

TEST_F(XqeprxTest, TheEvaluatingSubstitutionCountsItsReplacements) {
  XQEPrxInstance* inst = ext->createInstance(ext, nullptr, nullptr);
  struct Case {
    std::string pattern, subject;
    int64_t want;
  };
  const std::vector<Case> cases = {
      {"s/a/b/", "banana", 1},
      {"s/a/b/g", "banana", 3},
      {"s/x*/-/g", "abc", 4},
      {"s/(\\w+)/\\u$1/g", "hello world", 2},
      {"s/a/$1/g", "banana", 3},       // the replacement is data too
      {"s/q/b/g", "banana", 0},
      {"s/a/b/e", "banana", 0},        // e stays refused
      {"s/a/$x/g", "banana", 0},       // so does interpolation
      {"s/a/@{[ die ]}/g", "banana", 0},
      {"s/(/b/", "banana", 0},
  };
  for (const Case& c : cases) {
    for (XQEPrxInstance* on : {inst, static_cast<XQEPrxInstance*>(nullptr)}) {
      std::string subject = c.subject;
      char* p = subject.data();
      EXPECT_EQ(ext->ops->evalSubstitute(on, &p, static_cast<int64_t>(subject.size()), c.pattern.data(),
                                         static_cast<int64_t>(c.pattern.size())),
                c.want)
          << c.pattern << (on ? " on the instance" : "");
      EXPECT_EQ(subject, c.subject);  // the caller's text is not changed
    }
  }
  EXPECT_EQ(ext->ops->evalSubstitute(inst, nullptr, 0, "s/a/b/", 6), 0);
  xq::destroyObject(inst);
}

}  // namespace
