// Matching: positions in bytes and characters, the resume point, group
// positions of an id, subjects that Perl must not see, Perl's errors while
// matching, and the evaluating match operation.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xqeprx_fixture.h"

namespace {

using namespace xqtest;

struct MatchCase {
  std::string pattern;
  std::string subject;
  Matched want;
};

TEST_F(XqeprxTest, MatchesReportBytePositionsAndCharacterPositions) {
  const std::string e = "\xC3\xA9";  // U+00E9, two bytes
  const std::vector<MatchCase> cases = {
      {"m/b/", "ab", {1, 0, 2, 2, 1, 1, 0}},
      {"m/b/", e + "b", {1, 0, 3, 2, 1, 1, 0}},
      {"m/" + e + "+/", "a" + e + e + "z", {1, 0, 2, 2, 4, 2, 0}},
      {"m/(x)|(y)/", e + "y", {1, 0, 3, 2, 1, 1, 2}},
      {"m/\\d+/", "abc", {0, 0, 0, 0, 0, 0, 0}},
      {"m/^$/", "", {1, 0, 1, 1, 0, 0, 0}},
      {"/B/i", "ab", {1, 0, 2, 2, 1, 1, 0}},
      {"m/\\x{263A}(.)/", "\xE2\x98\xBA" + e, {1, 0, 1, 1, 5, 2, 1}},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(match(c.pattern, c.subject), c.want) << c.pattern << " on " << c.subject;
    // The same through an id.
    const int32_t id = hold(c.pattern);
    EXPECT_EQ(match(id, "", c.subject), c.want) << c.pattern << " by id";
    ext->ops->free(ext, id);
  }
  XQEPrxRequest req{};
  const std::string subject = "ab";
  aim(req, 0, "m/B/i   ", subject);
  EXPECT_EQ(ext->ops->match(ext, nullptr, &req), 1);
  EXPECT_EQ(req.patternBytes, 5);
  EXPECT_EQ(req.modifierFlags, PRX_MOD_I);
}

TEST_F(XqeprxTest, TheResumePointSetsWhereMatchingStarts) {
  const std::string subject = "banana";
  const int32_t id = hold("m/a(n)?/");
  auto from = [&](const char* at) {
    XQEPrxRequest req{};
    aim(req, id, "", subject);
    req.resumePoint = at;
    return outcome(req, ext->ops->match(ext, nullptr, &req));
  };
  const char* s = subject.data();
  EXPECT_EQ(from(nullptr), (Matched{1, 0, 2, 2, 2, 2, 1}));
  EXPECT_EQ(from(s + 3), (Matched{1, 0, 4, 4, 2, 2, 1}));  // after the first match: the next one
  EXPECT_EQ(from(s + 5), (Matched{1, 0, 6, 6, 1, 1, 0}));
  EXPECT_EQ(from(s - 4), (Matched{1, 0, 2, 2, 2, 2, 1}));  // before the subject: its start
  EXPECT_EQ(from(s + 6), (Matched{0, 0, 0, 0, 0, 0, 0}));  // at its end: nothing left
  // Beyond the end there is nothing to match, and nothing to report.
  EXPECT_EQ(from(s + 7), (Matched{0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(from(s + 4096), (Matched{0, 0, 0, 0, 0, 0, 0}));
  ext->ops->free(ext, id);

  // An empty match is found at the very end; a point inside a character is refused.
  const std::string e = "a\xC3\xA9";
  XQEPrxRequest req{};
  aim(req, 0, "m/$/", e);
  req.resumePoint = e.data() + 3;
  EXPECT_EQ(outcome(req, ext->ops->match(ext, nullptr, &req)), (Matched{1, 0, 4, 3, 0, 0, 0}));
  req = XQEPrxRequest{};
  aim(req, 0, "m/./", e);
  req.resumePoint = e.data() + 2;
  EXPECT_EQ(outcome(req, ext->ops->match(ext, nullptr, &req)), (Matched{0, XQS_INVALID, 0, 0, 0, 0, 0}));
}

// \G stands at the resume point, as Perl's own m//g takes pos(): the
// expected positions are Perl's for the same subject and pos().
TEST_F(XqeprxTest, BackslashGStandsAtTheResumePoint) {
  struct Case {
    const char* pattern;
    std::string subject;
    int64_t from;  // resume point, bytes from the subject start
    Matched want;
  };
  const std::string e = "\xC3\xA9";  // U+00E9, two bytes
  const std::vector<Case> cases = {
      {"m/\\Ga/", "aab", 1, {1, 0, 2, 2, 1, 1, 0}},
      {"m/\\Gb/", "aab", 2, {1, 0, 3, 3, 1, 1, 0}},
      {"m/\\Ga/", "aab", 2, {0, 0, 0, 0, 0, 0, 0}},
      {"m/\\Gb/", "aab", 1, {0, 0, 0, 0, 0, 0, 0}},
      {"m/\\Ga/", "aab", 0, {1, 0, 1, 1, 1, 1, 0}},
      {"m/x|\\Gz/", "xyz", 2, {1, 0, 3, 3, 1, 1, 0}},
      {"m/\\G(.)/", e + "ab", 2, {1, 0, 3, 2, 1, 1, 1}},
      {"m/\\G$/", "ab", 2, {1, 0, 3, 3, 0, 0, 0}},
      // Perl's m//g would report this match from byte 0: no match starts
      // before the resume point here.
      {"m/a\\Gb/", "ab", 1, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const int32_t id = hold(c.pattern);
    for (const int32_t by : {0, id}) {
      XQEPrxRequest req{};
      aim(req, by, c.pattern, c.subject);
      req.resumePoint = c.subject.data() + c.from;
      EXPECT_EQ(outcome(req, ext->ops->match(ext, nullptr, &req)), c.want)
          << c.pattern << " on " << c.subject << " from " << c.from << (by ? " by id" : "");
    }
    ext->ops->free(ext, id);
  }
  // The match refused leaves the id's positions as they were.
  const int32_t id = hold("m/a\\Gb/");
  const std::string subject = "xab";
  XQEPrxRequest req{};
  aim(req, id, "", subject);
  req.resumePoint = subject.data() + 2;
  const Matched before = info(id, 0);
  EXPECT_EQ(ext->ops->match(ext, nullptr, &req), 0);
  EXPECT_EQ(info(id, 0), before);
  ext->ops->free(ext, id);
}

// Ends the test program when a call does not return in time: a call that
// never returns fails the test instead of stopping the run.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock<std::mutex> lock(m_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "a call did not return: %s\n", what_.c_str());
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> g(m_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void doing(const std::string& what) {
    std::lock_guard<std::mutex> g(m_);
    what_ = what;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::string what_;
  std::thread thread_;
};

// With no text left to search, a case-insensitive look-ahead whose fold
// leaves ASCII gets Perl's answer for the same text as a byte string (no
// match) from every operation, and patterns that can match nothing still
// do so there.
TEST_F(XqeprxTest, LookAheadsOnNoTextLeftReturnPerlsAnswer) {
  const std::string e = "\xC3\xA9";  // U+00E9
  const std::vector<std::string> lookAheads = {
      "(?=s)", "(?=k)", "(?=" + e + ")", "(?=[" + e + "])", "(?=" + e + "+)", "(?=ss)", "(?=ae)",
      "(?=\xC3\x9F)", "(?=\xEF\xAC\x80)", "(?=[sS])", "(?=s)(?=s)", "(?=[kK]+)",
      "(?<=[yz" + e + "])(?=s)", "\\b(?=s)", "(?:(?=s)|(?=k))", "x*(?=s)", "(?=s)\\w*",
  };
  // Each with /i; (?i) inside the group does the same without it.
  std::vector<std::string> patterns;
  for (const std::string& l : lookAheads) patterns.push_back("/" + l + "/i");
  patterns.push_back("/(?=(?i)s)/");
  Watchdog dog(std::chrono::seconds(60));
  XQEPrxInstance* inst = ext->createInstance(ext, nullptr, nullptr);
  for (const std::string& p : patterns) {
    dog.doing(p);
    EXPECT_EQ(match(p, ""), (Matched{0, 0, 0, 0, 0, 0, 0})) << p;
    for (const std::string& subject : {std::string("xyz"), "x" + e}) {
      XQEPrxRequest req{};
      aim(req, 0, p, subject);
      req.resumePoint = subject.data() + subject.size();
      EXPECT_EQ(outcome(req, ext->ops->match(ext, nullptr, &req)), (Matched{0, 0, 0, 0, 0, 0, 0}))
          << p << " at the end of " << subject;
    }
    const std::string s = "s" + p.substr(0, p.size() - 1) + "-/" + p.substr(p.size() - 1);
    EXPECT_EQ(substitute(s, "", -1), (Substituted{0, "", 0})) << s;
    EXPECT_EQ(ext->ops->evalMatch(inst, "", 0, p.data(), static_cast<int64_t>(p.size())), 0) << p;
    EXPECT_EQ(ext->ops->evalMatch(nullptr, "", 0, p.data(), static_cast<int64_t>(p.size())), 0) << p;
    const std::string sg = s + "g";
    for (const std::string& q : {s, sg}) {
      char* none = nullptr;
      EXPECT_EQ(ext->ops->evalSubstitute(inst, &none, 0, q.data(), static_cast<int64_t>(q.size())), 0) << q;
    }
  }
  // What can match with nothing left still does.
  struct Case {
    std::string pattern, subject;
    Matched want;
  };
  const std::vector<Case> still = {
      {"/(?!s)/i", "", {1, 0, 1, 1, 0, 0, 0}},
      {"/s?/i", "", {1, 0, 1, 1, 0, 0, 0}},
      {"/(?=s)|$/i", "", {1, 0, 1, 1, 0, 0, 0}},
      {"/(?<=z)/i", "xyz", {1, 0, 4, 4, 0, 0, 0}},
      {"/(?<=" + e + ")/i", "x" + e, {1, 0, 4, 3, 0, 0, 0}},
      {"/\\b/i", "xyz", {1, 0, 4, 4, 0, 0, 0}},
  };
  for (const Case& c : still) {
    XQEPrxRequest req{};
    aim(req, 0, c.pattern, c.subject);
    req.resumePoint = c.subject.data() + c.subject.size();
    EXPECT_EQ(outcome(req, ext->ops->match(ext, nullptr, &req)), c.want) << c.pattern << " on " << c.subject;
  }
  EXPECT_EQ(ext->ops->evalMatch(inst, "", 0, "/(?!s)/i", 8), 1);
  xq::destroyObject(inst);
}

TEST_F(XqeprxTest, InfoAnswersForTheGroupsOfTheLastMatchById) {
  const std::string subject = "d\xC3\xA9j\xC3\xA0 vu";  // "déjà vu"
  const int32_t id = hold("m/(\\w+) (x)?(\\w+)/");
  EXPECT_EQ(match(id, "", subject), (Matched{1, 0, 1, 1, 9, 7, 3}));
  EXPECT_EQ(info(id, 0), (Matched{0, 0, 1, 1, 9, 7, 3}));
  EXPECT_EQ(info(id, 1), (Matched{0, 0, 1, 1, 6, 4, 3}));
  EXPECT_EQ(info(id, 2), (Matched{0, 0, 0, 0, 0, 0, 3}));  // took no part
  EXPECT_EQ(info(id, 3), (Matched{0, 0, 8, 6, 2, 2, 3}));
  EXPECT_EQ(info(id, 4), (Matched{0, PRX_BAD_GROUP, 0, 0, 0, 0, 0}));
  EXPECT_EQ(info(id, -1), (Matched{0, PRX_BAD_GROUP, 0, 0, 0, 0, 0}));
  XQEPrxInfo* rec = record(id);
  EXPECT_EQ(rec->byteOffsets[3 * 2], -1);
  EXPECT_EQ(rec->byteOffsets[3 * 2 + 1], -1);

  // A match by text or a failed match leaves the id's positions alone.
  EXPECT_EQ(match("m/(\\w+) (x)?(\\w+)/", "ab cd").result, 1);
  EXPECT_EQ(match(id, "", "none").result, 0);
  EXPECT_EQ(info(id, 3), (Matched{0, 0, 8, 6, 2, 2, 3}));
  ext->ops->free(ext, id);
  EXPECT_EQ(info(id, 0).status, 0u);  // still cached
}

// Perl's engine takes UTF-8 subjects as well-formed: anything else is
// refused before it gets there.
TEST_F(XqeprxTest, SubjectsPerlMustNotSeeAreRefused) {
  for (const std::string& bad : {std::string("a\xC3"), std::string("\xC3\"b"), std::string("\xED\xA0\x80"),
                                 std::string("\xF4\x90\x80\x80"), std::string("\xC0\xAF")}) {
    EXPECT_EQ(match("m/./", bad), (Matched{0, XQS_INVALID, 0, 0, 0, 0, 0}));
    EXPECT_EQ(substitute("s/./x/", bad).status, XQS_INVALID);
  }
  XQEPrxRequest req{};
  aim(req, 0, "m/a/", "a");
  req.subject = nullptr;
  EXPECT_EQ(ext->ops->match(ext, nullptr, &req), 0);
  EXPECT_EQ(req.status, PRX_NO_SUBJECT);
  req.subject = "a";
  req.subjectBytes = -1;
  EXPECT_EQ(ext->ops->match(ext, nullptr, &req), 0);
  EXPECT_EQ(req.status, XQS_INVALID);
  EXPECT_EQ(match("m/(/", "a"), (Matched{0, PRX_PERL_ERROR, 0, 0, 0, 0, 0}));
}

TEST_F(XqeprxTest, PerlErrorsWhileMatchingBecomeAStatus) {
  XQEPrxRequest req{};
  aim(req, 0, "m/(?R)/", "a");
  EXPECT_EQ(ext->ops->match(ext, nullptr, &req), 0);
  EXPECT_EQ(req.status, PRX_PERL_ERROR);
  EXPECT_EQ(insert(req.detailInsert1), "Infinite recursion in regex.");
  // The interpreter serves the next call as before.
  EXPECT_EQ(match("m/a/", "a").result, 1);
  EXPECT_EQ(substitute("s/(?R)/x/", "a").status, PRX_PERL_ERROR);
}

// The evaluating operation takes the pattern and the subject as data: text
// that would be code in a program stays text.
TEST_F(XqeprxTest, TheEvaluatingMatchTakesPatternAndSubjectAsData) {
  XQEPrxInstance* inst = ext->createInstance(ext, nullptr, nullptr);
  struct Case {
    std::string pattern, subject;
    int64_t want;
  };
  const std::vector<Case> cases = {
      {"m/an+/", "banana", 1},
      {"/NAN/i", "banana", 1},
      {"m/x/", "banana", 0},
      {"m/a/g", "banana", 1},
      {"m/a/gc", "banana", 1},
      {"m{^b.*a$}", "banana", 1},
      {"m/a # comment/x", "banana", 1},
      {"m/\\Ua\\E/", "bAnana", 1},
      {"m/$/", "", 1},
      {"m/\\$\\{\\\\ die \\}/", "${\\ die }", 1},
      {"m/@/", "a@b", 1},
      {"m/a/e", "banana", 0},              // e stays refused
      {"m/(?{ 1 })/", "banana", 0},        // code is refused
      {"m'(?{ 1 })'", "banana", 0},        // and Perl refuses it at run time
      {"m/$x/", "banana", 0},              // interpolation is refused
      {"m/(/", "banana", 0},               // an error inside is caught
      {"m/(?<=a+)n/", "banana", 0},        // the pre-pass refuses
      {"m/a/", "b\xC3", 0},                // ill-formed subject
  };
  for (const Case& c : cases) {
    for (XQEPrxInstance* on : {inst, static_cast<XQEPrxInstance*>(nullptr)}) {
      EXPECT_EQ(ext->ops->evalMatch(on, c.subject.data(), static_cast<int64_t>(c.subject.size()), c.pattern.data(),
                                    static_cast<int64_t>(c.pattern.size())),
                c.want)
          << c.pattern << (on ? " on the instance" : "");
    }
  }
  EXPECT_EQ(ext->ops->evalMatch(inst, nullptr, 0, "m/^$/", 5), 1);
  EXPECT_EQ(ext->ops->evalMatch(inst, nullptr, 3, "m/^$/", 5), 0);
  xq::destroyObject(inst);
}

}  // namespace
