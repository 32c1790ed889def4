// Encoding 29, the encoding of generated source and of the file names handed
// to compiler back ends: UTF-8 in this kernel, so any character survives the
// way from XQChar text and back.
#include <cstring>
#include <string>

#include "kernel_fixture.h"
#include "xq/nls.h"
#include "xq/status.h"
#include "xq/transcoder.h"

namespace xqtest {
namespace {

using CompilerEncoding = KernelTest;

TEST_F(CompilerEncoding, RoundTripsEveryCharacterAsUtf8) {
  XQNLS* nls = xq::nlsObject(h);
  ASSERT_NE(nls, nullptr);
  XQTranscoder* to = xq::slotFn<xq::NlsTPCreateFromXQCharFn>(nls, xq::NLS_TP_CREATE_FROM_XQCHAR)(
      nls, XQ_ENC_HOST, 0, nullptr);
  XQTranscoder* from =
      xq::slotFn<xq::NlsTPCreateFn>(nls, xq::NLS_TP_CREATE)(nls, XQ_ENC_HOST, XQ_ENC_XQCHAR, 0, nullptr);
  ASSERT_NE(to, nullptr);
  ASSERT_NE(from, nullptr);
  const std::u32string text = U"/tmp/xqimc-\u00e9\u4e2d\U0001F600 x_.cu";
  const std::string utf8 = "/tmp/xqimc-\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80 x_.cu";
  const int64_t bytes = static_cast<int64_t>(text.size() * sizeof(XQChar));

  int64_t need = 0;
  EXPECT_EQ(to->measure(to, text.data(), bytes, &need), 0u);
  EXPECT_EQ(need, static_cast<int64_t>(utf8.size()));
  char narrow[64];
  int64_t written = 0;
  ASSERT_EQ(to->transcode(to, text.data(), bytes, narrow, sizeof narrow, &written, nullptr), 0u);
  EXPECT_EQ(std::string(narrow, static_cast<size_t>(written)), utf8);

  char32_t back[64];
  ASSERT_EQ(from->transcode(from, narrow, written, back, sizeof back, &written, nullptr), 0u);
  EXPECT_EQ(std::u32string(back, static_cast<size_t>(written) / sizeof(XQChar)), text);

  // Cut on a whole character, with the size the whole text needs.
  XQConvRecord record{};
  EXPECT_EQ(to->transcode(to, text.data(), bytes, narrow, 13, &written, &record), XQS_UTF8_TARGET_SMALL);
  EXPECT_EQ(written, 13);
  EXPECT_EQ(record.size, static_cast<int64_t>(utf8.size()));
  to->destroy(to);
  from->destroy(from);
}

}  // namespace
}  // namespace xqtest
