// Transcoding between XQChar text and UTF-8 when the text starts with a run
// of ASCII: cuts inside and just after the run, and what follows the run
// (other characters, ill-formed units) still decoded, measured and replaced.
#include <string>

#include "kernel_fixture.h"
#include "xq/nls.h"
#include "xq/status.h"
#include "xq/transcoder.h"

namespace xqtest {
namespace {

using TranscodeRuns = KernelTest;

struct Cut {
  std::u32string text;
  int64_t room;  // bytes of UTF-8 target
  XQStatus status;
  std::string written;
  int64_t needed;  // the whole size reported, for a cut
};

TEST_F(TranscodeRuns, XQCharToUtf8KeepsStatusesAndSizes) {
  XQNLS* nls = xq::nlsObject(h);
  ASSERT_NE(nls, nullptr);
  XQTranscoder* to = xq::slotFn<xq::NlsTPCreateFromXQCharFn>(nls, xq::NLS_TP_CREATE_FROM_XQCHAR)(
      nls, XQ_ENC_UTF8, 0, nullptr);
  ASSERT_NE(to, nullptr);
  const std::u32string bad = std::u32string(U"ab") + char32_t(0xD800) + U"c";
  const std::u32string a16(16, U'a');
  const Cut cuts[] = {
      {U"abcdef", 64, 0, "abcdef", 0},
      {U"abcdef", 3, XQS_UTF8_TARGET_SMALL, "abc", 6},
      {U"abcdef", 6, 0, "abcdef", 0},
      {U"ab\u00e9c", 3, XQS_UTF8_TARGET_SMALL, "ab", 5},
      {U"ab\u00e9c", 4, XQS_UTF8_TARGET_SMALL, "ab\xc3\xa9", 5},
      {bad, 64, XQS_UTF8_REPLACED, "ab\xef\xbf\xbd" "c", 0},
      {U"", 8, 0, "", 0},
      // Runs longer than a block of sixteen, with the first other unit at
      // either end of a block or inside one, and cuts at and beside a block's end.
      {a16 + a16 + U"xyz", 64, 0, std::string(32, 'a') + "xyz", 0},
      {a16 + a16 + U"xyz", 16, XQS_UTF8_TARGET_SMALL, std::string(16, 'a'), 35},
      {a16 + a16 + U"xyz", 17, XQS_UTF8_TARGET_SMALL, std::string(17, 'a'), 35},
      {a16 + a16 + U"xyz", 33, XQS_UTF8_TARGET_SMALL, std::string(32, 'a') + "x", 35},
      {a16.substr(1) + U"\u00e9" + a16, 64, 0, std::string(15, 'a') + "\xc3\xa9" + std::string(16, 'a'), 0},
      {a16 + U"\u00e9" + a16, 64, 0, std::string(16, 'a') + "\xc3\xa9" + std::string(16, 'a'), 0},
      {U"abcde" + std::u32string(1, char32_t(0x100)) + a16 + a16, 64, 0,
       "abcde\xc4\x80" + std::string(32, 'a'), 0},
      {a16 + std::u32string(1, char32_t(0x110000)) + a16, 64, XQS_UTF8_REPLACED,
       std::string(16, 'a') + "\xef\xbf\xbd" + std::string(16, 'a'), 0},
      // Runs of several pairs of blocks, the other character in the first or
      // the second block of a pair, and cuts inside a pair.
      {a16 + a16 + a16 + U"\u00e9" + a16 + a16, 128, 0,
       std::string(48, 'a') + "\xc3\xa9" + std::string(32, 'a'), 0},
      {a16 + a16 + a16.substr(3) + U"\u00e9" + a16 + a16, 128, 0,
       std::string(45, 'a') + "\xc3\xa9" + std::string(32, 'a'), 0},
      {a16 + a16 + a16 + a16 + a16 + U"z", 40, XQS_UTF8_TARGET_SMALL, std::string(40, 'a'), 81},
      {a16 + a16 + a16 + a16 + a16 + U"z", 48, XQS_UTF8_TARGET_SMALL, std::string(48, 'a'), 81},
      {a16 + a16 + a16 + a16 + a16 + U"z", 128, 0, std::string(80, 'a') + "z", 0},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.written);
    char out[128];
    int64_t written = -1;
    XQConvRecord record{};
    EXPECT_EQ(to->transcode(to, c.text.data(), int64_t(c.text.size() * sizeof(XQChar)), out, c.room, &written,
                            &record),
              c.status);
    EXPECT_EQ(std::string(out, size_t(written)), c.written);
    if (c.status == XQS_UTF8_TARGET_SMALL) {
      EXPECT_EQ(record.size, c.needed);
    }
  }
  to->destroy(to);
}

TEST_F(TranscodeRuns, Utf8ToXQCharCutsOnWholeUnits) {
  XQNLS* nls = xq::nlsObject(h);
  ASSERT_NE(nls, nullptr);
  XQTranscoder* from =
      xq::slotFn<xq::NlsTPCreateFn>(nls, xq::NLS_TP_CREATE)(nls, XQ_ENC_UTF8, XQ_ENC_XQCHAR, 0, nullptr);
  ASSERT_NE(from, nullptr);
  const std::string text = "abc\xc3\xa9\xff" "d";
  char32_t out[16];
  int64_t written = -1;
  XQConvRecord record{};
  // Room for two and a half units: two characters.
  EXPECT_EQ(from->transcode(from, text.data(), int64_t(text.size()), out, 10, &written, &record),
            XQS_UTF8_TARGET_SMALL);
  EXPECT_EQ(std::u32string(out, size_t(written) / 4), U"ab");
  EXPECT_EQ(record.size, 6 * 4);
  // The whole text: the stray byte is replaced after the run.
  EXPECT_EQ(from->transcode(from, text.data(), int64_t(text.size()), out, sizeof out, &written, nullptr),
            XQS_UTF8_REPLACED);
  EXPECT_EQ(std::u32string(out, size_t(written) / 4), U"abc\u00e9\ufffdd");
  from->destroy(from);
}

}  // namespace
}  // namespace xqtest
