// The stand-in kernel's session encoding, ISO-8859-1 transcoders, transcoder
// factories, printf-style double formatter and format-to-buffer status, as
// the portable string runtime relies on them.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel_fixture.h"
#include "xq/log.h"
#include "xq/nls.h"
#include "xq/nlsnum.h"
#include "xq/status.h"
#include "xq/transcoder.h"

namespace {

using namespace xq;

// Exercises the session encoding and its transcoders, the double formatter, format-to-buffer and
// pool reallocation through the kernel's services. Changing the session encoding changes what the
// locale block holds, so its entries are read again afterwards. The run() helper passes bytes
// through a transcoder and hands back the status apart from the output, so that a replacement can
// be checked along with the text it produced. Formatting calls given too little room must still
// report the length needed.
class NlsSessionTest : public xqtest::KernelTest {
 protected:
  XQNLS* nls() { return nlsObject(h); }
  void** block() { return serviceData<void*>(h, K_LOCALE_BLOCK); }
  XQNumberServices* numbers() { return slotFn<NlsNumberServicesFn>(nls(), NLS_NUMBER_SERVICES)(nls()); }

  std::string run(XQTranscoder* tp, const void* src, int64_t bytes, XQStatus* st) {
    char out[64];
    int64_t written = 0;
    *st = tp->transcode(tp, src, bytes, out, sizeof out, &written, nullptr);
    // Built from the count rather than a terminator, because XQChar output contains zero bytes.
    return std::string(out, static_cast<size_t>(written));
  }
};

TEST_F(NlsSessionTest, SessionEncodingAndItsTranscodersFollowTheHost) {
  int32_t encoding = 0;
  auto client = slotFn<NlsClientEncodingFn>(nls(), NLS_CLIENT_ENCODING);
  ASSERT_EQ(client(nls(), &encoding), 0u);
  EXPECT_EQ(encoding, XQ_ENC_UTF8);
  auto* towards = static_cast<XQTranscoder*>(block()[LOCALE_BLOCK_SESSION_TO_XQCHAR]);
  ASSERT_NE(towards, nullptr);
  EXPECT_EQ(towards->sourceEncoding, XQ_ENC_UTF8);

  xqk::setSessionEncoding(XQ_ENC_LATIN1);
  ASSERT_EQ(client(nls(), &encoding), 0u);
  EXPECT_EQ(encoding, XQ_ENC_LATIN1);
  // Fetched again, as the pointer read earlier was the one for the UTF-8 session.
  towards = static_cast<XQTranscoder*>(block()[LOCALE_BLOCK_SESSION_TO_XQCHAR]);
  auto* from = static_cast<XQTranscoder*>(block()[LOCALE_BLOCK_SESSION_FROM_XQCHAR]);
  ASSERT_NE(from, nullptr);
  EXPECT_EQ(from->targetEncoding, XQ_ENC_LATIN1);
  XQStatus st;
  const std::string wide = run(towards, "\xE9\xFF", 2, &st);
  EXPECT_EQ(st, 0u);
  ASSERT_EQ(wide.size(), 8u);
  // Two characters of 4 bytes each make up the 8 bytes above; they are copied out because a
  // string's bytes need not be aligned for XQChar.
  XQChar units[2];
  std::memcpy(units, wide.data(), sizeof units);
  EXPECT_EQ(units[0], 0xE9u);
  EXPECT_EQ(units[1], 0xFFu);
  const XQChar text[] = {'a', 0xE9, 0x20AC};
  EXPECT_EQ(run(from, text, sizeof text, &st), std::string("a\xE9\x1A"));
  EXPECT_EQ(st, XQS_UTF8_REPLACED);  // U+20AC has no byte in ISO-8859-1

  // The same transcoder objects move to other words: 2 puts one at offset 1 from its usual entry
  // and 3 puts the other at offset 2, while the word just before each is null.
  xqk::setSessionTranscoderWords(2, 3);
  EXPECT_EQ(block()[LOCALE_BLOCK_SESSION_TO_XQCHAR], nullptr);
  EXPECT_EQ(block()[LOCALE_BLOCK_SESSION_TO_XQCHAR + 1], towards);
  EXPECT_EQ(block()[LOCALE_BLOCK_SESSION_FROM_XQCHAR + 1], nullptr);
  EXPECT_EQ(block()[LOCALE_BLOCK_SESSION_FROM_XQCHAR + 2], from);
}

TEST_F(NlsSessionTest, FactoriesAnswerNullForUnknownEncodings) {
  auto toXQ = slotFn<NlsTPCreateToXQCharFn>(nls(), NLS_TP_CREATE_TO_XQCHAR);
  auto fromXQ = slotFn<NlsTPCreateFromXQCharFn>(nls(), NLS_TP_CREATE_FROM_XQCHAR);
  auto between = slotFn<NlsTPCreateFn>(nls(), NLS_TP_CREATE);
  EXPECT_EQ(toXQ(nls(), 99, 0, nullptr), nullptr);
  EXPECT_EQ(fromXQ(nls(), 99, 0, nullptr), nullptr);
  EXPECT_EQ(between(nls(), XQ_ENC_UTF8, 99, 0, nullptr), nullptr);
  XQTranscoder* tp = between(nls(), XQ_ENC_UTF8, XQ_ENC_LATIN1, 0, nullptr);
  ASSERT_NE(tp, nullptr);
  XQStatus st;
  // Five UTF-8 bytes become three, since each C3 A9 pair is one Latin-1 byte. The measure call
  // below reports the same shrinking, 2 to 1, without an output buffer.
  EXPECT_EQ(run(tp, "\xC3\xA9t\xC3\xA9", 5, &st), "\xE9t\xE9");
  EXPECT_EQ(st, 0u);
  int64_t measured = 0;
  EXPECT_EQ(tp->measure(tp, "\xC3\xA9", 2, &measured), 0u);
  EXPECT_EQ(measured, 1);
  destroyObject(tp);
  tp = toXQ(nls(), XQ_ENC_LATIN1, 0, nullptr);
  ASSERT_NE(tp, nullptr);
  EXPECT_EQ(tp->targetEncoding, XQ_ENC_XQCHAR);
  destroyObject(tp);
}

TEST_F(NlsSessionTest, DoubleFormatterRendersAsPrintfAndReportsAShortBuffer) {
  auto format = slotFn<NumFormatDoublePrintfFn>(numbers(), NUM_FORMAT_DOUBLE_PRINTF);
  ASSERT_NE(format, nullptr);
  struct Case {
    double value;
    int32_t width, precision;
    uint32_t flags;
    const char* c;  // the same in C
  } cases[] = {
      {3.25, 8, 2, XQ_DBL_FIXED, "%8.2f"},
      {-3.25, 0, 3, XQ_DBL_EXP | XQ_DBL_FIXED | XQ_DBL_PLUS, "%+0.3e"},
      {1e-5, 6, 6, XQ_DBL_GENERAL, "%6.6g"},
      {2.0, 10, 4, XQ_DBL_GENERAL_UPPER | XQ_DBL_ALT | XQ_DBL_ALT_GENERAL, "%#10.4G"},
      {1.0, 12, 3, XQ_DBL_EXP | XQ_DBL_HEX, "%12.3a"},
      {1.0, 12, 3, XQ_DBL_EXP_UPPER | XQ_DBL_HEX_UPPER | XQ_DBL_LEFT, "%-12.3A"},
      {42.0, 9, 1, XQ_DBL_FIXED | XQ_DBL_ZERO | XQ_DBL_SPACE, "% 09.1f"},
      {INFINITY, 6, 6, XQ_DBL_EXP_UPPER | XQ_DBL_FIXED, "%6.6E"},
  };
  // The C library's snprintf supplies the expected text, so a row's width, precision and flags
  // must say the same as its format string.
  for (const Case& c : cases) {
    char expected[64];
    std::snprintf(expected, sizeof expected, c.c, c.value);
    XQChar buf[64];
    int64_t len = 0;
    ASSERT_EQ(format(numbers(), c.value, c.width, c.precision, c.flags, buf, 64, &len), 0u) << c.c;
    EXPECT_EQ(xqtest::utf8(buf, static_cast<size_t>(len)), expected) << c.c;
    XQChar small[2];
    // Only a text longer than two characters can overflow small. For 3.25 as %8.2f the failed call
    // must still set len to 8.
    if (len > 2) {
      EXPECT_EQ(format(numbers(), c.value, c.width, c.precision, c.flags, small, 2, &len), XQS_NUMBER_BUFFER_SMALL);
      EXPECT_EQ(len, static_cast<int64_t>(std::strlen(expected)));
    }
  }
}

TEST_F(NlsSessionTest, FormatToBufferReportsTheLengthNeeded) {
  const std::u32string format = U"%d and %d";
  XQChar buf[4];
  int64_t len = 0;
  EXPECT_EQ(xqzFormatBuff(nullptr, reinterpret_cast<const XQChar*>(format.c_str()), 0, buf, 4, &len, 123, 456),
            XQS_FORMAT_BUFFER_SMALL);
  // "123 and 456" takes 3 + 5 + 3 characters, with no terminator counted. The next call gets the
  // length of "1 and 2", 7, with no buffer at all.
  EXPECT_EQ(len, 11);
  EXPECT_EQ(xqzFormatBuff(nullptr, reinterpret_cast<const XQChar*>(format.c_str()), 0, nullptr, 0, &len, 1, 2),
            XQS_FORMAT_BUFFER_SMALL);
  EXPECT_EQ(len, 7);
}

TEST_F(NlsSessionTest, ReallocationFailsOnRequest) {
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "realloc pool");
  auto realloc = slotFn<PoolReallocFn>(pool, POOL_REALLOC);
  void* b = realloc(pool, nullptr, 8, 0);
  ASSERT_NE(b, nullptr);
  // The count picks the second reallocation from here: growing to 16 succeeds, the first try for
  // 32 fails, and the next works because the fault is spent. The failed result is not stored in b,
  // since the old block stays valid and is passed again.
  xqk::failReallocation(2);
  b = realloc(pool, b, 16, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(realloc(pool, b, 32, 0), nullptr);
  EXPECT_NE(realloc(pool, b, 32, 0), nullptr);
  destroyObject(pool);
}

}  // namespace
