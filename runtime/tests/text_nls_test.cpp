// The stand-in kernel's basic national-language services that the runtime
// and the modules call: transcoders and the byte estimate, the locale
// block's transcoder pair, the client encoding, simple case mapping.
#include <algorithm>
#include <cstring>

#include "text_support.h"
#include "xq/ext.h"
#include "xq/nls.h"
#include "xq/services.h"
#include "xq/status.h"
#include "xq/transcoder.h"

using namespace xqtest;

namespace {

// Checks the transcoders, the byte estimate and case mapping by taking function pointers from the
// slots of the NLS object and calling them with that object as first argument. Transcoders come
// from two sources: the locale block's pair stays usable after destroyObject, while those made
// through a factory are destroyed by the test that made them. Source lengths, capacities and
// written counts are all in bytes, also for XQChar text, hence the factors of four.
class TextNls : public KernelTest {
 protected:
  XQNLS* nls() const { return xq::nlsObject(h); }
  // The slot is untyped, so the function type and the slot number must be changed together. The
  // result is null when no transcoder can be made, which callers have to test.
  XQTranscoder* create(int32_t from, int32_t to) {
    return xq::slotFn<xq::NlsTPCreateFn>(nls(), xq::NLS_TP_CREATE)(nls(), from, to, 0, nullptr);
  }
};

// UTF-8 text with one-, two-, three- and four-byte characters.
const std::string MIXED = "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80";
// The same text as MIXED: nine units, 36 bytes here against 15 bytes in UTF-8.
const std::u32string MIXED_XQ = U"h\u00E9llo \u20AC \U0001F600";

TEST_F(TextNls, TheLocaleBlockOffersTheTranscoderPair) {
  XQTranscoder* to = static_cast<XQTranscoder*>(xqzGetTpToUTF8(h));
  XQTranscoder* from = static_cast<XQTranscoder*>(xqzGetTpFromUTF8(h));
  ASSERT_NE(to, nullptr);
  ASSERT_NE(from, nullptr);
  EXPECT_EQ(to->sourceEncoding, XQ_ENC_XQCHAR);
  EXPECT_EQ(to->targetEncoding, XQ_ENC_UTF8);
  EXPECT_EQ(from->sourceEncoding, XQ_ENC_UTF8);
  EXPECT_EQ(from->targetEncoding, XQ_ENC_XQCHAR);

  char utf8[64];
  int64_t written = 0;
  ASSERT_EQ(to->transcode(to, MIXED_XQ.data(), 4 * int64_t(MIXED_XQ.size()), utf8, sizeof utf8, &written, nullptr),
            0u);
  EXPECT_EQ(std::string(utf8, written), MIXED);
  XQChar back[32];
  ASSERT_EQ(from->transcode(from, MIXED.data(), int64_t(MIXED.size()), back, sizeof back, &written, nullptr), 0u);
  EXPECT_EQ(written, 4 * int64_t(MIXED_XQ.size()));
  EXPECT_EQ(std::u32string(reinterpret_cast<char32_t*>(back), written / 4), MIXED_XQ);

  // The pair is the kernel's: destroying an entry leaves it usable.
  xq::destroyObject(to);
  // Converts just the first unit, 4 bytes, which is enough to show that the transcoder still
  // works.
  EXPECT_EQ(to->transcode(to, MIXED_XQ.data(), 4, utf8, sizeof utf8, &written, nullptr), 0u);
}

TEST_F(TextNls, TooSmallTargetsGetWholeCharactersAndTheSizeNeeded) {
  XQTranscoder* to = create(XQ_ENC_XQCHAR, XQ_ENC_UTF8);
  ASSERT_NE(to, nullptr);
  const int64_t srcBytes = 4 * int64_t(MIXED_XQ.size());
  const int64_t need = int64_t(MIXED.size());
  // Tries every capacity from 0 to the full 15 bytes, so the target ends at least once inside each
  // multi-byte character.
  for (int64_t cap = 0; cap <= need; ++cap) {
    // The extra byte keeps out[written] inside the string when everything fits, and the '#' there
    // shows that nothing was written past the reported count.
    std::string out(need + 1, '#');
    XQConvRecord record{};
    int64_t written = -1;
    // Capacity 0 goes with a null target, which makes the call a pure question for the size.
    const XQStatus st = to->transcode(to, MIXED_XQ.data(), srcBytes, cap ? out.data() : nullptr, cap, &written,
                                      &record);
    if (cap == need) {
      EXPECT_EQ(st, 0u);
      EXPECT_EQ(record.flags, 0u);
    } else {
      EXPECT_EQ(st, XQS_UTF8_TARGET_SMALL) << cap;
      EXPECT_EQ(record.flags & XQ_CONV_SIZE_REPORTED, XQ_CONV_SIZE_REPORTED);
      // The size reported is that of the whole text, not of the part still missing.
      EXPECT_EQ(record.size, need);
    }
    // What was written is a prefix of whole characters.
    EXPECT_LE(written, cap);
    EXPECT_EQ(out.substr(0, written), MIXED.substr(0, written));
    // A UTF-8 continuation byte has the top bits 10, so finding one next would mean a character
    // was split. With capacity 2, 'h' fits but the two bytes of U+00E9 do not, so one byte is
    // written and the next is 0xC3, a lead byte. The test for the full length comes first because
    // there is no next byte then.
    EXPECT_TRUE(written == need || (static_cast<unsigned char>(MIXED[written]) & 0xC0) != 0x80) << cap;
    EXPECT_EQ(out[written], '#');
  }
  int64_t measured = 0;
  EXPECT_EQ(to->measure(to, MIXED_XQ.data(), srcBytes, &measured), 0u);
  EXPECT_EQ(measured, need);
  xq::destroyObject(to);
}

TEST_F(TextNls, IllFormedSourceIsReplacedAndReported) {
  XQTranscoder* from = create(XQ_ENC_UTF8, XQ_ENC_XQCHAR);
  XQTranscoder* to = create(XQ_ENC_XQCHAR, XQ_ENC_UTF8);
  // The number of replacements matters. E2 82 is the valid start of a longer character and gives
  // one, while C0 AF gives two and ED A0 80 three, because no valid character starts that way. The
  // literal "a\xFF" is split from "b" because the escape would otherwise take the b as another
  // hexadecimal digit.
  struct Case {
    std::string utf8;
    std::u32string xq;
  } cases[] = {
      {"a\xFF" "b", U"a\uFFFDb"},
      {"a\xE2\x82", U"a\uFFFD"},          // cut short at the end
      {"\xC0\xAF!", U"\uFFFD\uFFFD!"},    // an overlong form
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
  };
  for (const Case& c : cases) {
    XQChar out[16];
    int64_t written = 0;
    // This status accompanies a complete conversion: the whole text is written, with U+FFFD in the
    // ill-formed places.
    EXPECT_EQ(from->transcode(from, c.utf8.data(), int64_t(c.utf8.size()), out, sizeof out, &written, nullptr),
              XQS_UTF8_REPLACED);
    EXPECT_EQ(std::u32string(reinterpret_cast<char32_t*>(out), written / 4), c.xq);
  }
  // A surrogate, the first value above the Unicode range and the largest unit: each becomes one
  // U+FFFD, the bytes EF BF BD.
  const XQChar bad[] = {'a', 0xD800, 0x110000, 0xFFFFFFFF, 'b'};
  char out[32];
  int64_t written = 0;
  EXPECT_EQ(to->transcode(to, bad, sizeof bad, out, sizeof out, &written, nullptr), XQS_UTF8_REPLACED);
  EXPECT_EQ(std::string(out, written), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b");
  // XQChar source must be whole units; null buffers need zero lengths.
  EXPECT_EQ(to->transcode(to, bad, 6, out, sizeof out, &written, nullptr), XQS_INVALID);
  EXPECT_EQ(to->transcode(to, nullptr, 4, out, sizeof out, &written, nullptr), XQS_INVALID);
  EXPECT_EQ(to->transcode(to, bad, 4, nullptr, 4, &written, nullptr), XQS_INVALID);
  EXPECT_EQ(to->transcode(to, nullptr, 0, nullptr, 0, &written, nullptr), 0u);
  xq::destroyObject(from);
  xq::destroyObject(to);
}

TEST_F(TextNls, FactoriesAndTheByteEstimate) {
  EXPECT_EQ(create(99, XQ_ENC_UTF8), nullptr);  // an encoding the stand-in does not transcode
  // This factory takes only the target encoding, and the source is XQChar.
  auto fromXQ = xq::slotFn<xq::NlsTPCreateFromXQCharFn>(nls(), xq::NLS_TP_CREATE_FROM_XQCHAR);
  XQTranscoder* tp = fromXQ(nls(), XQ_ENC_UTF8, 0, nullptr);
  ASSERT_NE(tp, nullptr);
  EXPECT_EQ(tp->sourceEncoding, XQ_ENC_XQCHAR);
  xq::destroyObject(tp);
  // Read after the destroy call, since that call makes the entry searched for.
  const auto calls = xqk::callLog();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "tp.destroy 27>20"), calls.end());

  // The same pair of encodings is created without trouble in the test above, so the null here
  // comes from the forced failure.
  xqk::failFactory("xqnlsTPCreate");
  EXPECT_EQ(create(XQ_ENC_UTF8, XQ_ENC_XQCHAR), nullptr);

  auto estimate = xq::slotFn<xq::NlsByteEstimateFn>(nls(), xq::NLS_BYTE_ESTIMATE);
  int64_t bytes = -1;
  EXPECT_EQ(estimate(nls(), XQ_ENC_XQCHAR, MIXED_XQ.data(), 4 * int64_t(MIXED_XQ.size()), XQ_ENC_UTF8, &bytes), 0u);
  // The estimate is exact for this text in both directions, 15 and 36 bytes, not merely an upper
  // bound.
  EXPECT_EQ(bytes, int64_t(MIXED.size()));
  EXPECT_EQ(estimate(nls(), XQ_ENC_UTF8, MIXED.data(), int64_t(MIXED.size()), XQ_ENC_XQCHAR, &bytes), 0u);
  EXPECT_EQ(bytes, 4 * int64_t(MIXED_XQ.size()));
  EXPECT_EQ(estimate(nls(), XQ_ENC_UTF8, MIXED.data(), int64_t(MIXED.size()), 99, &bytes), XQS_UNSUPPORTED);
  EXPECT_EQ(estimate(nls(), XQ_ENC_UTF8, nullptr, 3, XQ_ENC_XQCHAR, &bytes), XQS_INVALID);

  int32_t encoding = 0;
  EXPECT_EQ(xq::slotFn<xq::NlsClientEncodingFn>(nls(), xq::NLS_CLIENT_ENCODING)(nls(), &encoding), 0u);
  EXPECT_EQ(encoding, XQ_ENC_UTF8);
}

TEST_F(TextNls, SimpleCaseMapping) {
  auto upper = xq::slotFn<xq::NlsCaseFn>(nls(), xq::NLS_TO_UPPER);
  auto lower = xq::slotFn<xq::NlsCaseFn>(nls(), xq::NLS_TO_LOWER);
  // The mapping is one character to one character, so a character without a single counterpart
  // comes back unchanged.
  EXPECT_EQ(upper(nls(), 0xDF, 1), 0xDFu);  // sharp s has no single upper-case character
  EXPECT_EQ(upper(nls(), 0x1F600, 1), 0x1F600u);
  // A letter above 0xFFFF, which would be lost if the value were cut to 16 bits.
  EXPECT_EQ(upper(nls(), 0x10428, 1), 0x10400u);
  EXPECT_EQ(lower(nls(), 0x130, 1), XQChar('i'));
  // Values beyond the Unicode range are handed back as they are.
  EXPECT_EQ(lower(nls(), 0x7FFFFFFF, 1), 0x7FFFFFFFu);
}

class TextNlsGone : public KernelWithoutNls {};

TEST_F(TextNlsGone, NoObjectNoPair) {
  // Without an NLS object both getters return null and report no status, so callers must test the
  // pointer.
  EXPECT_EQ(xqzGetTpToUTF8(h), nullptr);
  EXPECT_EQ(xqzGetTpFromUTF8(h), nullptr);
}

}  // namespace
