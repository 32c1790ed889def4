// Without a server: the option-word parser, the LZ4 block operations with
// their limits, and what a caught exception writes.
#include <fenv.h>
#include <lz4.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstring>
#include <random>

#include "redisguard.h"
#include "redisoptions.h"
#include "xqredis_fixture.h"

// These tests call the option-word parser and the LZ4 operations directly and check status, output
// value and journal lines together. The operations are fetched from the instance's slots through
// REDIS_OP, which takes the function type from the named declaration, so a slot and a name must
// belong together. The fixture supplies the instance, a journal and an adopted kernel thread,
// which the guard around the LZ4 calls needs. Later tests make that guard fail or fault on
// purpose, then check that thread state is restored. The last one feeds the journal writer a
// context built by hand.
#define REDIS_OP(inst, slot, name) redisOp<decltype(&name)>((inst), (slot))

namespace xqtest {
namespace {

TEST(OptionWords, CutAtBlanksIntoAtMostFiveWordsOfTenBytes) {
  // An overlong word is cut and its rest starts the next one: 14 letters give ten and four. Once
  // five words are filled the remaining text is dropped, so the closing "ff" of the 52-letter case
  // vanishes. Only the space separates words; a tab stays inside its word.
  const struct {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {"     ", {}},
      {"NX", {"NX"}},
      {"   NX   EX  ", {"NX", "EX"}},
      {"a b c d e f g", {"a", "b", "c", "d", "e"}},
      {"abcdefghijklmn", {"abcdefghij", "klmn"}},
      {"0123456789", {"0123456789"}},
      {"0123456789 x", {"0123456789", "x"}},
      {"aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeeeff", {"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc",
                                                                "dddddddddd", "eeeeeeeeee"}},
      {"tab\tis no blank", {"tab\tis", "no", "blank"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    const redis::OptionWords w(c.text);
    std::vector<std::string> got;
    for (int i = 0; i < w.count; ++i) got.emplace_back(w.word[i]);
    EXPECT_EQ(got, c.words);
  }
  // NX or XX makes the words conditional in either letter case, but GET beside NX takes that away
  // again.
  EXPECT_TRUE(redis::OptionWords("nx ex").conditional());
  EXPECT_TRUE(redis::OptionWords("XX").conditional());
  EXPECT_FALSE(redis::OptionWords("NX GET").conditional());
  EXPECT_FALSE(redis::OptionWords("EX").conditional());
}

class LZ4OpsTest : public RedisTest {
 protected:
  // The base fixture must be up before a thread is adopted. The message text registered here is
  // what the guard test later finds in the log with both names filled in.
  void SetUp() override {
    RedisTest::SetUp();
    xqk::adoptThread("lz4 thread");
    xqk::addMessage(REDIS_STEP_FAILED, "%hs: %hs failed.");
    inst = create(nullptr);
    jnl = journal("lz4 jnl");
  }
  // Releases the thread adopted in SetUp, so a test that releases it itself has to adopt one again
  // before it ends.
  void TearDown() override {
    xqk::releaseThread();
    RedisTest::TearDown();
  }
  std::vector<xqk::JournalLine> lines() const { return linesOf("lz4 jnl"); }

  RedisInstance* inst = nullptr;
  XQJnl* jnl = nullptr;
};

TEST_F(LZ4OpsTest, BoundRefusesSizesAboveTheLimit) {
  auto bound = REDIS_OP(inst, RI_LZ4_COMPRESS_BOUND, redisInstLZ4compressBound);
  // 0x7E000000 is LZ4's largest input size, so the table holds the last accepted size and the
  // first refused one. A size of 0 is valid and still has a bound above 0.
  const struct {
    int32_t size;
    XQStatus status;
    int32_t bound;
  } cases[] = {
      {0, 0, LZ4_compressBound(0)},
      {0x7E000000, 0, LZ4_compressBound(0x7E000000)},
      {0x7E000001, REDIS_DECOMPRESS_FAILED, 0},
      {-1, REDIS_DECOMPRESS_FAILED, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Starting from -7 shows that a refused size also writes the output, setting it to 0.
    int32_t out = -7;
    EXPECT_EQ(bound(inst, jnl, c.size, &out), c.status);
    EXPECT_EQ(out, c.bound);
  }
  // The output pointer is optional here, unlike in decompression below.
  EXPECT_EQ(bound(inst, jnl, 100, nullptr), 0u);
}

TEST_F(LZ4OpsTest, CompressionAndDecompressionReportTheirFailures) {
  auto compress = REDIS_OP(inst, RI_LZ4_COMPRESS_DEFAULT, redisInstLZ4compressDefault);
  auto fast = REDIS_OP(inst, RI_LZ4_COMPRESS_FAST, redisInstLZ4compressFast);
  auto decompress = REDIS_OP(inst, RI_LZ4_DECOMPRESS_SAFE, redisInstLZ4decompressSafe);
  std::string random(1000, '\0');
  // The fixed seed repeats the same bytes on each run. Random bytes hardly compress, so 8 bytes
  // cannot hold the result, while 2048 exceed the bound of 1000 + 1000/255 + 16 = 1019.
  std::mt19937 gen(3);
  for (char& c : random) c = static_cast<char>(gen());
  char small[8];
  int32_t out = -1;
  // Too small a destination.
  EXPECT_EQ(compress(inst, jnl, random.data(), 1000, small, 8, &out), REDIS_COMPRESS_FAILED);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(lines().back().status, REDIS_STEP_STATUS);
  // Zero bytes make a one-byte block.
  char block[2048];
  EXPECT_EQ(compress(inst, jnl, random.data(), 0, block, sizeof block, &out), 0u);
  EXPECT_EQ(out, 1);
  // Acceleration 0 is a warning and works as 1.
  xqk::clearCaptures();
  int32_t fastOut = 0;
  EXPECT_EQ(fast(inst, jnl, random.data(), 1000, block, sizeof block, 0, &fastOut), 0u);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].severity, XQ_SEV_WARNING);
  EXPECT_EQ(lines()[0].status, REDIS_BAD_ARGUMENT);
  std::string back(1000, '\0');
  int32_t produced = 0;
  EXPECT_EQ(decompress(inst, jnl, block, fastOut, back.data(), 1000, &produced), 0u);
  EXPECT_EQ(produced, 1000);
  EXPECT_EQ(back, random);
  // Bytes that are no block, or no longer one: no length is reported.
  std::string truncated(block, size_t(fastOut) / 2);
  std::string corrupted(block, size_t(fastOut));
  // The first byte asks for 15 literals plus extension bytes, and five of 255 add 1275. That is at
  // least 1290 literals, more than the whole block holds.
  corrupted.replace(0, 6, "\xf0\xff\xff\xff\xff\xff");  // literals running past the block's end
  const struct {
    const char* what;
    std::string bytes;
  } kDamaged[] = {{"junk", std::string(6, '\xff')}, {"truncated", truncated}, {"corrupted", corrupted}};
  for (const auto& d : kDamaged) {
    SCOPED_TRACE(d.what);
    // Reset on each round, so that a 0 left by the previous failure cannot pass for this one's.
    produced = -1;
    EXPECT_EQ(decompress(inst, jnl, d.bytes.data(), int32_t(d.bytes.size()), back.data(), 1000, &produced),
              REDIS_DECOMPRESS_FAILED);
    EXPECT_EQ(produced, 0);
    EXPECT_EQ(lines().back().status, REDIS_STEP_FAILED);
  }
  // Missing arguments: nothing is called.
  xqk::clearCaptures();
  EXPECT_EQ(decompress(inst, jnl, block, fastOut, back.data(), 1000, nullptr), REDIS_BAD_ARGUMENT);
  EXPECT_EQ(compress(inst, jnl, nullptr, 10, block, sizeof block, &out), REDIS_BAD_ARGUMENT);
  EXPECT_EQ(fast(inst, jnl, nullptr, 10, block, sizeof block, 1, &out), REDIS_BAD_ARGUMENT);
  std::vector<XQStatus> statuses;
  for (const auto& l : lines()) statuses.push_back(l.status);
  // Three refused calls leave four lines, in call order: one of them adds a REDIS_OP_FAILED line
  // to its REDIS_BAD_ARGUMENT.
  EXPECT_EQ(statuses, (std::vector<XQStatus>{REDIS_BAD_ARGUMENT, REDIS_BAD_ARGUMENT, REDIS_OP_FAILED,
                                             REDIS_BAD_ARGUMENT}));
}

TEST_F(LZ4OpsTest, GuardWithoutAKernelThreadMakesNoCall) {
  // Without a thread the guard cannot push its handler, so the operation fails before LZ4 runs and
  // the bound is still set to 0.
  xqk::releaseThread();
  int32_t bound = -1;
  EXPECT_EQ(REDIS_OP(inst, RI_LZ4_COMPRESS_BOUND, redisInstLZ4compressBound)(inst, jnl, 10, &bound),
            REDIS_STEP_FAILED);
  EXPECT_EQ(bound, 0);
  EXPECT_TRUE(loggedText("LZ4Call: xqtPushHandler failed."));
  xqk::adoptThread("lz4 thread");
}

TEST_F(LZ4OpsTest, FaultWithALongExceptionTextStaysWithinTheContext) {
  // The kernel's text names the thread: a name of 6000 characters, some of
  // them of several bytes, makes a text longer than the context's field.
  xqk::releaseThread();
  std::string name;
  while (name.size() < 6000) name += "th\xC3\xA9\xE2\x82\xAC";
  xqk::adoptThread(name);
  // A page without access rights raises SIGSEGV on the first read of the source.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  char dst[8192];
  int32_t out = -1;
  // The floating-point state comes back as it was before the guard.
  const int rounding = fegetround();
  // A rounding mode other than the usual one tells a true restore from a reset to the default.
  fesetround(FE_DOWNWARD);
  const XQStatus st = REDIS_OP(inst, RI_LZ4_COMPRESS_DEFAULT, redisInstLZ4compressDefault)(
      inst, jnl, static_cast<const char*>(page), 4096, dst, sizeof dst, &out);
  munmap(page, 4096);
  EXPECT_EQ(fegetround(), FE_DOWNWARD);
  fesetround(rounding);
  EXPECT_EQ(st, REDIS_EXCEPTION);
  EXPECT_EQ(out, 0);
  const auto l = lines();
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(l[0].text, "Exception occurred during redisInstLZ4compressDefault().  Exception code: 11");
  const std::string& text = l[2].text;
  EXPECT_EQ(text.rfind("    SIGSEGV (11)", 0), 0u);
  // Four blanks of indent plus at most 4090 bytes of text. The lower limit below shows that the
  // long text was cut, not dropped.
  EXPECT_LE(text.size(), 4u + 4090u);
  EXPECT_GT(text.size(), 1000u);
  xqk::releaseThread();
  xqk::adoptThread("lz4 thread");
}

TEST_F(LZ4OpsTest, FaultsOneAfterAnotherOnOneThreadAreEachCaughtAndLeaveTheSignalMaskAsItWas) {
  // A fault signal left blocked after the first catch would end the process
  // at the second fault instead of reaching the handler.
  sigset_t before;
  // With a null set this only reads the current mask.
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  char dst[8192];
  auto compress = REDIS_OP(inst, RI_LZ4_COMPRESS_DEFAULT, redisInstLZ4compressDefault);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int32_t out = -1;
    EXPECT_EQ(compress(inst, jnl, static_cast<const char*>(page), 4096, dst, sizeof dst, &out), REDIS_EXCEPTION);
    sigset_t after;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    for (int signo : {SIGSEGV, SIGBUS, SIGFPE})
      EXPECT_EQ(sigismember(&after, signo), sigismember(&before, signo)) << "signal " << signo;
  }
  munmap(page, 4096);
  const char source[] = "the guard serves on";
  int32_t out = -1;
  // After three faults a normal call on the same thread must still succeed.
  EXPECT_EQ(compress(inst, jnl, source, sizeof source, dst, sizeof dst, &out), 0u);
  EXPECT_GT(out, 0);
}

TEST_F(LZ4OpsTest, FloatingPointStateThatCannotBeSavedStopsTheCall) {
  // Being constexpr, the value can be used in the lambda without a capture. The hook refuses just
  // the saving of the floating-point state and answers 0 to other operations.
  constexpr XQStatus kRefused = 0x803FC009;
  xqk::setDispatchHook([](int32_t op, uint64_t, uint32_t) -> uint64_t {
    return op == xq::OP_SAVE_FP_CONTROL ? kRefused : 0;
  });
  int32_t bound = -1;
  const XQStatus st = REDIS_OP(inst, RI_LZ4_COMPRESS_BOUND, redisInstLZ4compressBound)(inst, jnl, 10, &bound);
  // The hook is removed before the checks, so it does not reach later calls.
  xqk::setDispatchHook({});
  EXPECT_EQ(st, kRefused);
  EXPECT_EQ(bound, 0);
  EXPECT_TRUE(logged(REDIS_STEP_STATUS, XQ_LOG_ERROR));
  EXPECT_TRUE(lines().empty()) << "the guard's own failure is not journaled";
}

TEST_F(LZ4OpsTest, JournalOfACaughtExceptionFollowsWhatTheHandlerStored) {
  auto journalException = fn<decltype(&redisJournalException)>("redisJournalException");
  ASSERT_NE(journalException, nullptr);
  xqk::setLoggerLevel("App.xq.Redis", 6);
  xqk::addMessage(xq::XQS_EXCEPTION_BASE + 8, "Floating-point exception");
  RecovCtx ctx{};
  // Code 8 pairs with the message registered at XQS_EXCEPTION_BASE + 8, which supplies the
  // description line.
  ctx.code = 8;
  std::strcpy(ctx.text, "SIGFPE (8)");
  ctx.textLength = 10;
  const struct {
    XQJnl* jnl;
    const char* text;
    int64_t textLength;
    std::vector<std::string> lines;
    bool logged;
  } cases[] = {
      {jnl, "Exception occurred during x().", 10,
       {"Exception occurred during x().  Exception code: 8", "Exception description 'Floating-point exception'",
        "    SIGFPE (8)"},
       true},
      {jnl, nullptr, 0, {"Exception code: 8", "Exception description 'Floating-point exception'"}, false},
      {nullptr, "T", 10, {}, true},
  };
  for (const auto& c : cases) {
    xqk::clearCaptures();
    // The length, not the text itself, decides whether the third line appears: with 0 the stored
    // "SIGFPE (8)" is neither journaled nor logged. A null journal still leaves the log line.
    ctx.textLength = c.textLength;
    journalException(&ctx, c.jnl, inst->logger, c.text);
    std::vector<std::string> got;
    for (const auto& l : lines()) got.push_back(l.text);
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(loggedText("    SIGFPE (8)"), c.logged);
  }
  // A null context must simply return.
  journalException(nullptr, jnl, inst->logger, "nothing");
}

}  // namespace
}  // namespace xqtest
