// The interpreters seen from inside: what the evaluating operations leave
// on an interpreter's stacks and in the heap over many calls.
#include <malloc.h>

#include <string>
#include <vector>

#include "xqeprx_fixture.h"

#include <EXTERN.h>
#include <perl.h>

namespace {

using namespace xqtest;

struct Stacks {
  I32 save, scope, tmps, marks;
  bool operator==(const Stacks&) const = default;
};

void PrintTo(const Stacks& s, std::ostream* os) {
  *os << "save " << s.save << ", scope " << s.scope << ", temporaries " << s.tmps << ", marks " << s.marks;
}

Stacks stacksOf(const PrxInterp* interp) {
  dTHXa(static_cast<PerlInterpreter*>(interp->perl));
  return {PL_savestack_ix, PL_scopestack_ix, static_cast<I32>(PL_tmps_ix),
          static_cast<I32>(PL_markstack_ptr - PL_markstack)};
}

size_t heapInUse() { return mallinfo2().uordblks; }

// Each evaluation runs in a scope of its own: matches, substitutions,
// refusals and errors inside leave the interpreter's stacks as they were,
// and the heap does not grow with the number of calls.
TEST_F(XqeprxTest, EvaluationsLeaveNothingBehindOverManyCalls) {
  XQEPrxInstance* inst = ext->createInstance(ext, nullptr, nullptr);
  ASSERT_NE(inst, nullptr);
  const std::vector<std::string> matches = {"m/an+/", "m/(x)|(n)/i", "m/(/", "m/a/e"};
  const std::vector<std::string> substitutions = {"s/a/b/", "s/(n)/<$1>/g", "s/(/x/", "s/a/$x/"};
  auto round = [&](XQEPrxInstance* on) {
    for (const std::string& m : matches)
      ext->ops->evalMatch(on, "banana", 6, m.data(), static_cast<int64_t>(m.size()));
    for (const std::string& s : substitutions) {
      char subject[] = "banana";
      char* p = subject;
      ext->ops->evalSubstitute(on, &p, 6, s.data(), static_cast<int64_t>(s.size()));
    }
  };
  for (XQEPrxInstance* on : {inst, static_cast<XQEPrxInstance*>(nullptr)}) {
    const PrxInterp* interp = on ? on->interp : &ext->debug;
    for (int i = 0; i < 50; ++i) round(on);  // Perl's own caches settle
    const Stacks before = stacksOf(interp);
    const size_t heap = heapInUse();
    constexpr int kRounds = 1500;  // 12,000 calls
    for (int i = 0; i < kRounds; ++i) round(on);
    EXPECT_EQ(stacksOf(interp), before) << (on ? "instance" : "debug interpreter");
    // About 15 bytes a call were lost before; 12,000 calls stay far below.
    EXPECT_LT(heapInUse(), heap + (48 << 10)) << (on ? "instance" : "debug interpreter");
  }
  xq::destroyObject(inst);
}

// Every run lends the interpreter's one subject scalar the caller's bytes:
// after the run it holds none of them, and no cache of a subject's
// character length or positions stays on it for the next subject.
TEST_F(XqeprxTest, TheSubjectScalarKeepsNothingBetweenRuns) {
  const int32_t id = hold("m/(.)(.)$/");
  struct Case {
    std::string subject;
    Matched want;
  };
  const std::string e = "\xC3\xA9";
  const std::vector<Case> cases = {
      {"ab" + e + e + "c", {1, 0, 5, 4, 3, 2, 2}},
      {"xy", {1, 0, 1, 1, 2, 2, 2}},
      {e + e + e + "z", {1, 0, 5, 3, 3, 2, 2}},
      {"q" + e, {1, 0, 1, 1, 3, 2, 2}},
  };
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      EXPECT_EQ(match(id, "", c.subject), c.want) << c.subject;
      const SV* sv = static_cast<const SV*>(ext->normal.subject);
      EXPECT_EQ(SvPVX_const(sv), nullptr);
      EXPECT_FALSE(SvMAGICAL(sv));
      EXPECT_FALSE(SvPOK(sv));
    }
  }
  ext->ops->free(ext, id);
  // Other shapes of pattern on the same scalar.
  for (const char* p : {"m/.{3}$/", "m/\\Gb/", "m/(?<=\xC3\xA9)x/", "m/x\\z/", "m/^.*$/s", "m/\\b\\w{2,}/i"}) {
    for (const Case& c : cases) {
      match(p, c.subject);
      const SV* sv = static_cast<const SV*>(ext->normal.subject);
      EXPECT_FALSE(SvMAGICAL(sv)) << p << " on " << c.subject;
    }
  }
}

}  // namespace
