// The regular-expression extension loaded by name through the stand-in
// kernel, on the real libperl.
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "xqeprx_fixture.h"

namespace {

using namespace xqtest;

TEST_F(XqeprxTest, RecordHasItsOwnLayoutAndItsKernelObjects) {
  EXPECT_EQ(ext->hdr.eyecatcher, 0u);
  EXPECT_EQ(ext->hdr.name, nullptr);
  EXPECT_EQ(ext->hdr.parent, nullptr);
  ASSERT_NE(ext->hdr.destroy, nullptr);
  uint64_t major = 0, minor = 0, patch = 0;
  ext->hdr.getReqVersion(ext, &major, &minor, &patch);
  EXPECT_EQ(std::vector<uint64_t>({major, minor, patch}), std::vector<uint64_t>({9, 1, 1}));
  ext->hdr.getVersion(ext, &major, &minor, &patch);
  EXPECT_EQ(std::vector<uint64_t>({major, minor, patch}), std::vector<uint64_t>({1, 0, 0}));
  ASSERT_NE(ext->pool, nullptr);
  ASSERT_NE(ext->track, nullptr);
  ASSERT_NE(ext->createInstance, nullptr);
  ASSERT_NE(ext->ops, nullptr);
  for (int slot = 0; slot < 7; ++slot) EXPECT_NE(xq::words(ext->ops)[slot], nullptr) << slot;

  xq::destroyObject(ext);
  ext = nullptr;
  const std::vector<std::string> calls = xqk::callLog();
  auto at = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
  ASSERT_LT(at("track.create XQEPrxInfo Track"), at("lock.create XQEPrxRes Lock"));
  // The tracker goes first (its callback frees patterns), the pool last.
  EXPECT_LT(at("track.destroy XQEPrxInfo Track"), at("lock.destroy XQEPrxRes Lock"));
  EXPECT_LT(at("lock.destroy XQEPrxRes Lock"), at("pool.destroy "));
  EXPECT_EQ(xqk::liveBlocks(), 0u);
}

TEST_F(XqeprxTest, EntryFailuresReleaseWhatWasMadeAndReturnNull) {
  const size_t pools = xqk::livePools();
  struct Fault {
    std::string factory;  // or empty: the n-th allocation
    int allocation;
    bool journaled;
  };
  for (const Fault& f : std::vector<Fault>{{"xqPoolCreate", 0, true},
                                           {"", 1, true},  // the record
                                           {"xqTrackCreate", 0, false},
                                           {"xqLockCreate", 0, false},
                                           {"", 2, true}}) {  // the operation table
    xqk::clearCaptures();
    if (f.factory.empty()) {
      xqk::failAllocation(f.allocation);
    } else {
      xqk::failFactory(f.factory);
    }
    EXPECT_EQ(load(), nullptr) << f.factory << f.allocation;
    xqk::clearFaults();
    EXPECT_EQ(xqk::livePools(), pools) << f.factory << f.allocation;
    bool nomem = false;
    for (const xqk::JournalLine& l : xqk::journalLines()) nomem |= l.status == XQS_NOMEM && l.journal == "default";
    EXPECT_EQ(nomem, f.journaled) << f.factory << f.allocation;
  }
}

struct CompileCase {
  std::string text;
  XQStatus status;
  std::string detail1;
  std::string detail2;
  uint32_t flags;
};

TEST_F(XqeprxTest, PatternTextsCompileOrAreRefused) {
  const std::string a256(256, 'a');
  const std::vector<CompileCase> cases = {
      {"  m/abc/i  ", 0, "<null>", "<null>", PRX_MOD_I},
      {"/abc/", 0, "<null>", "<null>", 0},
      {"M/abc/msixo", 0, "<null>", "<null>", 0x1F},
      {"m{a{b}c}", 0, "<null>", "<null>", 0},
      {"m(a(b)c)", 0, "<null>", "<null>", 0},
      {"m!a\\!b!", 0, "<null>", "<null>", 0},
      {"m/a$/", 0, "<null>", "<null>", 0},
      {"m/a$|b$)/", PRX_PERL_ERROR, "Unmatched ) in regex; marked by <-- HERE in m/a$|b$) <-- HERE /.", "<null>",
       0},
      {"m/a@ b/", 0, "<null>", "<null>", 0},
      {"m'a$b@c'", 0, "<null>", "<null>", 0},
      {"m/(?<=\\x{41})b/", 0, "<null>", "<null>", 0},
      {"m/\\Qa.b\\E/", 0, "<null>", "<null>", 0},
      {"m/caf\xC3\xA9/i", 0, "<null>", "<null>", PRX_MOD_I},
      {"s/a/b/", 0, "<null>", "<null>", 0},
      {"s{a} {b}", 0, "<null>", "<null>", 0},
      {"S{a}/b/", 0, "<null>", "<null>", 0},
      {"s/(\\w+) (\\w+)/$2 $1/", 0, "<null>", "<null>", 0},
      {"s'a'$1'", 0, "<null>", "<null>", 0},
      {"s/a/\\//", 0, "<null>", "<null>", 0},

      {"", PRX_NO_PATTERN, "<null>", "<null>", 0},
      {"   ", PRX_NO_PATTERN, "<null>", "<null>", 0},
      {"m", PRX_NO_PATTERN, "<null>", "<null>", 0},
      {" s \t ", PRX_NO_PATTERN, "<null>", "<null>", 0},
      {"abc", PRX_BAD_DELIMITER, "a", "<null>", 0},
      {"m 5a5", PRX_BAD_DELIMITER, "5", "<null>", 0},
      {"m\xC2\xABz\xC2\xAB", PRX_BAD_DELIMITER, "\xC2\xAB", "<null>", 0},
      {"m{abc", PRX_UNTERMINATED, "}", "<null>", 0},
      {"/abc", PRX_UNTERMINATED, "/", "<null>", 0},
      {"/abc\\", PRX_UNTERMINATED, "/", "<null>", 0},
      {"s/a/b/g", PRX_MODIFIER_REFUSED, "g", "<null>", PRX_MOD_G},
      {"m/a/C", PRX_MODIFIER_REFUSED, "C", "<null>", 0xE0},
      {"s/a/b/ie", PRX_MODIFIER_REFUSED, "e", "<null>", 0xC1},
      {"m/a/q", PRX_UNKNOWN_MODIFIER, "q", "/", 0},
      {"m/a/iq", PRX_UNKNOWN_MODIFIER, "q", "/", PRX_MOD_I},
      {"m/a/qq", PRX_TRAILING_TEXT, "qq", "/", 0},
      {"m/a/q i", PRX_TRAILING_TEXT, "q i", "/", 0},
      {"s{a}{b}q", PRX_UNKNOWN_MODIFIER, "q", "}", 0},
      {"s/a/b", PRX_REPL_UNTERMINATED, "/", "<null>", 0},
      {"s{a}{b", PRX_REPL_UNTERMINATED, "}", "<null>", 0},
      {"s{a}", PRX_REPL_UNTERMINATED, "}", "<null>", 0},
      {"m/a$b/", PRX_DOLLAR, "<null>", "<null>", 0},
      {"m{a${b}}", PRX_DOLLAR, "<null>", "<null>", 0},
      {"m/a@b/", PRX_AT, "<null>", "<null>", 0},
      {"m/a@{b}/", PRX_AT, "<null>", "<null>", 0},
      {"s/a/$x/", PRX_REPL_DOLLAR, "$x", "<null>", 0},
      {"s/a/@x/", PRX_REPL_AT, "@x", "<null>", 0},
      {"s/a/${x}/", PRX_REPL_BRACE, "${x}", "<null>", 0},
      {"m/(?{ 1 })/", PRX_CODE, "(?{})", "<null>", 0},
      {"m/(??{ 1 })/", PRX_CODE, "(??{})", "<null>", 0},
      {"m/(?p{ 1 })/", PRX_CODE, "(?p{})", "<null>", 0},
      {"m/\\N{U+41}/", PRX_NAMED_CHAR, "<null>", "<null>", 0},
      {"m/(/", PRX_PERL_ERROR, "Unmatched ( in regex; marked by <-- HERE in m/( <-- HERE /.", "<null>", 0},
      // Single quotes skip the checks; Perl itself still refuses code.
      {"m'(?{ 1 })'", PRX_PERL_ERROR, "Eval-group not allowed at runtime, use re 'eval' in regex m/(?{ 1 })/.",
       "<null>", 0},
      {"m/(?<=a+)b/", PRX_LOOKBEHIND_VARIABLE, "<null>", "<null>", 0},
      {"m/(?<=a{2})b/", PRX_LOOKBEHIND_VARIABLE, "<null>", "<null>", 0},
      {"m/(?<=" + a256 + ")b/", PRX_LOOKBEHIND_LONG, "<null>", "<null>", 0},
  };
  for (const CompileCase& c : cases) {
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.status, c.status) << c.text;
    EXPECT_EQ(p.id > 0, c.status == 0) << c.text;
    EXPECT_EQ(p.detail1, c.detail1) << c.text;
    EXPECT_EQ(p.detail2, c.detail2) << c.text;
    EXPECT_EQ(p.flags, c.flags) << c.text;
    if (c.status == 0) continue;
    // After any failure the pattern text, leading white space skipped, is
    // the pattern insert.
    std::string trimmed = c.text;
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    if (trimmed.find_first_not_of(" \t") == std::string::npos) trimmed.clear();
    EXPECT_EQ(p.pattern, trimmed) << c.text;
  }
}

TEST_F(XqeprxTest, PatternsOnlyReachPerlAsWellFormedUtf8) {
  for (const std::string& text : {std::string("m/\xC3/"), std::string("m/a\xED\xA0\x80/"),
                                  std::string("s/a/\xF4\x90\x80\x80/"), std::string("m/\xC3\"/")}) {
    const Parsed p = parse(text);
    EXPECT_EQ(p.status, XQS_INVALID);
    EXPECT_EQ(p.pattern, "<null>");
  }
  XQEPrxRequest req{};
  EXPECT_EQ(parseWith(ext, req, nullptr, 5).status, PRX_NO_PATTERN);
  EXPECT_EQ(req.patternInsert, nullptr);
}

TEST_F(XqeprxTest, ParseTrimsTrailingSpacesInTheRequestAndFreesById) {
  XQEPrxRequest req{};
  const std::string text = "m/a(b)c/   ";
  const Parsed p = parseWith(ext, req, text.data(), static_cast<int64_t>(text.size()));
  ASSERT_GT(p.id, 0);
  EXPECT_EQ(req.patternId, p.id);
  EXPECT_EQ(req.patternBytes, 8);
  EXPECT_EQ(ext->ops->free(ext, p.id), 0);
}

// The call's standard-error text: its first line as the insert of a Perl
// error, the whole of it in the trace area when it fits. (This Perl is built
// without debugging support, so -Dr writes no trace of its own here.)
TEST_F(XqeprxTest, PerlErrorTextReachesTheInsertAndTheTraceArea) {
  char trace[512];
  std::memset(trace, 'x', sizeof trace);
  XQEPrxRequest req{};
  req.trace = trace;
  req.traceCap = sizeof trace;
  req.debug = 1;
  const std::string first = "Unmatched ( in regex; marked by <-- HERE in m/( <-- HERE /.\n";
  EXPECT_EQ(parseWith(ext, req, "m/(/", 4).status, PRX_PERL_ERROR);
  EXPECT_EQ(req.traceUsed, static_cast<int64_t>(first.size()));
  EXPECT_EQ(std::string(trace), first);
  EXPECT_EQ(parseWith(ext, req, "m/[a/", 5).status, PRX_PERL_ERROR);
  EXPECT_EQ(std::string(trace), std::string(trace, static_cast<size_t>(req.traceUsed)));
  EXPECT_EQ(std::string(trace).substr(0, first.size()), first);
  EXPECT_EQ(insert(req.detailInsert1), std::string(trace + first.size(), req.traceUsed - first.size() - 1));

  // No room for the whole text: nothing is appended.
  const int64_t used = req.traceUsed;
  req.traceCap = used + 10;
  EXPECT_EQ(parseWith(ext, req, "m/(/", 4).status, PRX_PERL_ERROR);
  EXPECT_EQ(req.traceUsed, used);
  EXPECT_EQ(insert(req.detailInsert1), first.substr(0, first.size() - 1));
}

// A call costs what its text costs, whatever room the trace area has: a
// large area is neither copied nor cleared per call, and still receives
// the text of the calls that write any.
TEST_F(XqeprxTest, LargeTraceAreasCostNothingPerCall) {
  constexpr size_t kArea = size_t{64} << 20;
  void* mem = mmap(nullptr, kArea, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  char* area = static_cast<char*>(mem);
  const int32_t match = hold("m/(n)a/");
  const int32_t subst = hold("s/a/b/");
  const std::string subject = "banana";
  // Seconds for a round of matches and substitutions with a trace area of
  // the given room, or none.
  auto round = [&](int64_t room) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 400; ++i) {
      XQEPrxRequest req{};
      aim(req, i % 2 ? match : subst, "", subject);
      req.trace = room ? area : nullptr;
      req.traceCap = room;
      char out[16];
      req.output = out;
      req.outputCap = sizeof out;
      req.replacements = -1;
      if (i % 2) {
        EXPECT_EQ(ext->ops->match(ext, nullptr, &req), 1);
      } else {
        EXPECT_EQ(ext->ops->substitute(ext, nullptr, &req), 0u);
      }
      EXPECT_EQ(req.traceUsed, 0);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  // The fastest of three rounds each, so a loaded machine does not decide.
  double none = 1e9, large = 1e9;
  for (int r = 0; r < 3; ++r) {
    none = std::min(none, round(0));
    large = std::min(large, round(static_cast<int64_t>(kArea)));
  }
  // A buffer of the area's room per call made each call cost milliseconds
  // (about a second for these 400), against microseconds without one.
  EXPECT_LT(large, 10 * none + 0.1) << large << " s against " << none << " s";
  // A debug compile's text still lands in the large area.
  XQEPrxRequest req{};
  req.trace = area;
  req.traceCap = static_cast<int64_t>(kArea);
  req.debug = 1;
  EXPECT_EQ(parseWith(ext, req, "m/(/", 4).status, PRX_PERL_ERROR);
  const std::string first = "Unmatched ( in regex; marked by <-- HERE in m/( <-- HERE /.\n";
  EXPECT_EQ(std::string(area, static_cast<size_t>(req.traceUsed)), first);
  EXPECT_EQ(area[req.traceUsed], '\0');
  // So does the text of an error while matching, which is also the insert.
  XQEPrxRequest run{};
  aim(run, 0, "m/(?R)/", subject);
  run.trace = area;
  run.traceCap = static_cast<int64_t>(kArea);
  run.traceUsed = req.traceUsed;
  EXPECT_EQ(ext->ops->match(ext, nullptr, &run), 0);
  EXPECT_EQ(run.status, PRX_PERL_ERROR);
  EXPECT_EQ(insert(run.detailInsert1), "Infinite recursion in regex.");
  EXPECT_EQ(std::string(area + req.traceUsed), "Infinite recursion in regex.\n");
  EXPECT_EQ(run.traceUsed, req.traceUsed + 29);
  ext->ops->free(ext, match);
  ext->ops->free(ext, subst);
  munmap(mem, kArea);
}

TEST_F(XqeprxTest, LongPerlErrorsAreCutToTheInsertArea) {
  // Perl repeats the pattern in its message: a long body makes a long line.
  std::string text = "m/(" + std::string(600, 'a') + "/";
  const Parsed p = parse(text);
  EXPECT_EQ(p.status, PRX_PERL_ERROR);
  EXPECT_EQ(p.detail1.size(), 510u);
  EXPECT_EQ(p.detail1.substr(0, 12), "Unmatched ( ");
  EXPECT_EQ(p.pattern, "<null>");  // no room left for it
}

// The temporary streams that receive standard error: a deleted file each.
std::vector<off_t> errStreamSizes() {
  std::vector<off_t> sizes;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = d ? readdir(d) : nullptr) {
    char link[512] = {};
    const std::string path = std::string("/proc/self/fd/") + e->d_name;
    if (readlink(path.c_str(), link, sizeof link - 1) <= 0) continue;
    if (!std::strstr(link, "PerlIO_") || !std::strstr(link, "(deleted)")) continue;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) sizes.push_back(st.st_size);
  }
  if (d) closedir(d);
  return sizes;
}

TEST_F(XqeprxTest, StandardErrorStaysSilentAndItsStreamsDoNotGrow) {
  fflush(stderr);
  const int saved = dup(2);
  char name[] = "/tmp/xqeprx-fd2-XXXXXX";
  const int sink = mkstemp(name);
  ASSERT_GE(sink, 0);
  unlink(name);
  dup2(sink, 2);

  XQEPrxInstance* inst = ext->createInstance(ext, nullptr, nullptr);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(parse("m/(/").status, PRX_PERL_ERROR);
    EXPECT_EQ(parse("m/[/", nullptr, true).status, PRX_PERL_ERROR);
    EXPECT_EQ(parse("m/a**/", inst).status, PRX_PERL_ERROR);
  }
  const std::vector<off_t> sizes = errStreamSizes();
  inst->destroy(inst);

  dup2(saved, 2);
  close(saved);
  struct stat st {};
  fstat(sink, &st);
  close(sink);
  EXPECT_EQ(st.st_size, 0);
  ASSERT_EQ(sizes.size(), 3u);  // normal, debug and the instance's
  for (off_t s : sizes) EXPECT_EQ(s, 0);
}

TEST_F(XqeprxTest, InstancesDestroyThroughTheirWordAndLeaveTheCallersJournal) {
  XQJnl* jnl = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, "caller jnl");
  ASSERT_NE(jnl, nullptr);
  xqk::clearCaptures();
  XQEPrxInstance* inst = ext->createInstance(ext, nullptr, jnl);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->jnl, jnl);
  EXPECT_EQ(inst->ext, ext);
  ASSERT_NE(inst->interp, nullptr);
  const std::vector<std::string> calls = xqk::callLog();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "pool.create WORKPOOL"), calls.end());

  // Given a pointer to the caller's instance pointer, the word clears it;
  // a second call through the same pointer does nothing.
  auto destroy = inst->destroy;
  EXPECT_EQ(destroy(&inst), 0u);
  EXPECT_EQ(inst, nullptr);
  EXPECT_EQ(destroy(&inst), 0u);
  xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_INVALID);
  bool written = false;
  for (const xqk::JournalLine& l : xqk::journalLines()) written |= l.journal == "caller jnl";
  EXPECT_TRUE(written);
  const std::vector<std::string> after = xqk::callLog();
  EXPECT_EQ(std::find(after.begin(), after.end(), "jnl.destroy caller jnl"), after.end());
  EXPECT_NE(std::find(after.begin(), after.end(), "pool.destroy WORKPOOL"), after.end());
  xq::destroyObject(jnl);

  // Given the instance alone, as every kernel object is destroyed.
  XQEPrxInstance* other = ext->createInstance(ext, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(xq::destroyObject(other), 0u);
}

TEST_F(XqeprxTest, InstanceFailuresAreJournaledAndLeaveNothing) {
  XQJnl* jnl = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, "caller jnl");
  const size_t pools = xqk::livePools();
  const size_t blocks = xqk::liveBlocks();
  for (int f = 0; f < 2; ++f) {
    xqk::clearCaptures();
    if (f == 0) {
      xqk::failFactory("xqPoolCreate");
    } else {
      xqk::failAllocation(1);
    }
    EXPECT_EQ(ext->createInstance(ext, nullptr, jnl), nullptr);
    xqk::clearFaults();
    const std::vector<xqk::JournalLine> lines = xqk::journalLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].status, XQS_NOMEM);
    EXPECT_EQ(lines[0].journal, "caller jnl");
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
  xq::destroyObject(jnl);
}

TEST_F(XqeprxTest, PatternsOfAnInstanceGoWithIt) {
  XQEPrxInstance* inst = ext->createInstance(ext, nullptr, nullptr);
  XQEPrxRequest req{};
  const Parsed p = parseWith(ext, req, "m/(a)(b)/", 9, inst);
  ASSERT_GT(p.id, 0);
  const Parsed q = parseWith(ext, req, "s/a/b/", 6, inst);
  ASSERT_GT(q.id, 0);
  xq::destroyObject(inst);
  // The ids are untracked: freeing them does nothing, and their indices
  // serve new patterns.
  EXPECT_EQ(ext->ops->free(ext, p.id), 0);
  EXPECT_EQ(ext->ops->free(ext, q.id), 0);
  XQEPrxRequest again{};
  EXPECT_EQ(parseWith(ext, again, "m/x/", 4).id, std::min(p.id, q.id));
}

TEST_F(XqeprxTest, DestroyingTheExtensionFreesPatternsStillHeld) {
  XQEPrxInstance* inst = ext->createInstance(ext, nullptr, nullptr);
  XQEPrxRequest req{};
  EXPECT_GT(parseWith(ext, req, "m/a+/", 5).id, 0);
  EXPECT_GT(parseWith(ext, req, "m/b+/", 5, inst).id, 0);
  req.debug = 1;
  EXPECT_GT(parseWith(ext, req, "s/(c)/\\U$1/", 11).id, 0);
  xq::destroyObject(inst);
  EXPECT_GT(parseWith(ext, req, "m/d/", 4).id, 0);
  xq::destroyObject(ext);
  ext = nullptr;
  EXPECT_EQ(xqk::liveBlocks(), 0u);
}

TEST_F(XqeprxTest, TwoEntriesKeepTheirOwnInterpreters) {
  XQEPrxExt* second = load();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->normal.perl, ext->normal.perl);
  XQEPrxRequest req{};
  EXPECT_GT(parseWith(second, req, "m/a/", 4).id, 0);
  xq::destroyObject(second);
  EXPECT_EQ(parse("m/(a)/").status, 0u);
  EXPECT_EQ(parse("m/(/").status, PRX_PERL_ERROR);
}

TEST_F(XqeprxTest, InstancesServeSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &failures] {
      xqk::adoptThread("xqeprx test " + std::to_string(t));
      XQEPrxInstance* inst = ext->createInstance(ext, nullptr, nullptr);
      if (!inst) {
        ++failures[t];
        return;
      }
      for (int i = 0; i < 40; ++i) {
        XQEPrxRequest req{};
        const std::string text = "m/(a+)(b{" + std::to_string(i + 1) + "})/";
        const Parsed ok = parseWith(ext, req, text.data(), static_cast<int64_t>(text.size()), inst);
        failures[t] += ok.id <= 0;
        if (ok.id > 0) ext->ops->free(ext, ok.id);
        XQEPrxRequest bad{};
        const Parsed croak = parseWith(ext, bad, "m/a(/", 5, inst);
        failures[t] += croak.status != PRX_PERL_ERROR || croak.detail1.rfind("Unmatched ( in regex", 0) != 0;
      }
      xq::destroyObject(inst);
      xqk::releaseThread();
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
}

// Perl's constructor on this version consumes the thread's locale object,
// and its destructor frees whatever locale the thread is in: a kernel thread
// with a locale of its own must keep it through every operation.
TEST_F(XqeprxTest, TheCallingThreadKeepsItsLocale) {
  std::vector<std::string> changed;
  std::thread th([&] {
    locale_t mine = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    ASSERT_NE(mine, static_cast<locale_t>(0));
    uselocale(mine);
    auto check = [&](const char* step) {
      if (uselocale(static_cast<locale_t>(0)) != mine) changed.push_back(step);
    };
    XQEPrxExt* own = load();
    check("entry");
    ASSERT_NE(own, nullptr);
    XQEPrxInstance* inst = own->createInstance(own, nullptr, nullptr);
    check("createInstance");
    XQEPrxRequest req{};
    const Parsed a = parseWith(own, req, "m/a/i", 5, inst);
    check("parse on the instance");
    const Parsed b = parseWith(own, req, "m/(/", 4);
    check("parse");
    req.debug = 1;
    const Parsed c = parseWith(own, req, "m/b/", 4);
    check("debug parse");
    XQEPrxRequest m{};
    m.patternId = a.id;
    m.subject = "xA";
    m.subjectBytes = 2;
    EXPECT_EQ(own->ops->match(own, nullptr, &m), 1);
    check("match");
    char out[8];
    m.output = out;
    m.outputCap = sizeof out;
    m.replacements = -1;
    m.patternId = 0;
    m.pattern = "s/a/b/i";
    m.patternBytes = 7;
    EXPECT_EQ(own->ops->substitute(own, inst, &m), 0u);
    check("substitute");
    EXPECT_EQ(own->ops->evalMatch(inst, "xA", 2, "m/a/i", 5), 1);
    check("evaluating match");
    EXPECT_EQ(own->ops->evalSubstitute(nullptr, nullptr, 0, "s/a/b/", 6), 0);
    check("evaluating substitution");
    own->ops->free(own, a.id);
    own->ops->free(own, c.id);
    check("free");
    EXPECT_EQ(b.status, PRX_PERL_ERROR);
    xq::destroyObject(inst);
    check("destroyInstance");
    xq::destroyObject(own);
    check("destroyExtension");
    uselocale(LC_GLOBAL_LOCALE);
    freelocale(mine);  // still the thread's own object: nothing freed it
  });
  th.join();
  EXPECT_TRUE(changed.empty()) << changed.front();
  // A thread on the global locale stays on it.
  EXPECT_EQ(parse("m/x/").status, 0u);
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
}

}  // namespace

namespace {

using namespace xqtest;

// Runs fn on a thread with a stack of the given size.
void onSmallStack(size_t stackBytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stackBytes), 0);
  pthread_t th;
  auto body = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&th, &attr, body, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
}

std::string nested(int64_t depth, const char* open = "(?:") {
  std::string p = "m/";
  for (int64_t i = 0; i < depth; ++i) p += open;
  p += "a";
  for (int64_t i = 0; i < depth; ++i) p += ")";
  return p + "/";
}

// Perl's compiler recurses once per group level: nesting beyond the limit
// is refused before it runs, so that a kernel thread's small stack holds
// every pattern.  Under the thread checker its interceptors run on the same
// stack at each allocation and copy deep in the recursion, and the stack is
// 1 MiB (384 KiB is not enough there).
#ifdef __SANITIZE_THREAD__
constexpr size_t kSmallStack = 1024 << 10;
#else
constexpr size_t kSmallStack = 256 << 10;
#endif
TEST_F(XqeprxTest, DeepGroupNestingIsRefusedOnASmallStack) {
  std::vector<Parsed> got;
  onSmallStack(kSmallStack, [&] {
    xqk::adoptThread("xqeprx small stack");
    for (const char* open : {"(?:", "(", "(?=", "(?!"}) {
      got.push_back(parse(nested(PRX_MAX_GROUP_DEPTH, open)));
      got.push_back(parse(nested(PRX_MAX_GROUP_DEPTH + 1, open)));
      got.push_back(parse(nested(999, open)));
    }
    XQEPrxRequest req{};
    const std::string deep = nested(999);
    got.push_back(parseWith(ext, req, deep.data(), static_cast<int64_t>(deep.size())));
    xqk::releaseThread();
  });
  ASSERT_EQ(got.size(), 13u);
  for (size_t i = 0; i < 12; i += 3) {
    EXPECT_EQ(got[i].status, 0u) << i;
    EXPECT_EQ(got[i + 1].status, PRX_NESTING_DEEP) << i;
    EXPECT_EQ(got[i + 2].status, PRX_NESTING_DEEP) << i;
  }
  EXPECT_EQ(got[12].id, 0);
  EXPECT_EQ(got[12].status, PRX_NESTING_DEEP);
  // The evaluating operations refuse it too.
  const std::string deep = nested(999);
  EXPECT_EQ(ext->ops->evalMatch(nullptr, "a", 1, deep.data(), static_cast<int64_t>(deep.size())), 0);
  EXPECT_EQ(ext->ops->evalMatch(nullptr, "a", 1, "m/((((a))))/", 12), 1);
}

}  // namespace
