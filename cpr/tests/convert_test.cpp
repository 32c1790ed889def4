// Conversions between XQChar text, UTF-8, the session encoding and given
// encodings: results under both sessions, empty and ill-formed sources,
// unknown encodings, short estimates that make the retry run, allocation
// failures at each pass, and the choice among the session transcoders.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpr_fixture.h"
#include "xq/services.h"
#include "xq/status.h"

namespace {

using namespace cprtest;
using namespace xq;

// One conversion under test, with its source given as text of the source
// encoding (UTF-8 for XQChar sources, converted by the test).
struct Conversion {
  const char* name;
  bool toXQChar;
  // Runs the conversion; the output is bytes (XQChar output as its UTF-8).
  std::function<XQStatus(XQPool*, const std::string& src, std::string& out, int64_t& len, bool& terminated)> run;
};

// Adapts a conversion towards XQChar to the common run signature, so one loop can test it along
// with the others. The callable is captured by value because it must outlive this call.
template <class Fn>
Conversion toWide(const char* name, Fn fn) {
  return {name, true, [fn](XQPool* pool, const std::string& src, std::string& out, int64_t& len, bool& term) {
            // The output starts as a non-null dummy and the length as -1, so a conversion that
            // leaves either unset is noticed. The dummy must be overwritten, never read or freed.
            XQChar* w = reinterpret_cast<XQChar*>(8);
            len = -1;
            const XQStatus st = fn(pool, &w, &len, src.data(), static_cast<int64_t>(src.size()));
            // A null output gets its own text, which keeps it apart from an empty result.
            out = w ? N(w, len) : "<null>";
            term = w && w[len] == 0;
            return st;
          }};
}

template <class Fn>
Conversion fromWide(const char* name, Fn fn) {
  return {name, false, [fn](XQPool* pool, const std::string& src, std::string& out, int64_t& len, bool& term) {
            // The converted source needs a name, because the pointer from X(w) must stay valid
            // during the call.
            const std::u32string w = W(src);
            char* n = reinterpret_cast<char*>(8);
            len = -1;
            const XQStatus st = fn(pool, &n, &len, X(w), static_cast<int64_t>(w.size()));
            out = n ? std::string(n, static_cast<size_t>(len)) : "<null>";
            term = n && n[len] == 0;
            return st;
          }};
}

std::vector<Conversion> conversions() {
  return {
      toWide("toWstring_u8", cpr_toWstring_u8),
      toWide("toWstring", cpr_toWstring),
      toWide("toWstring_cei(20)",
             [](XQPool* p, XQChar** o, int64_t* l, const char* s, int64_t n) {
               // The encoding is an extra last argument, so a lambda fixes it to fit the adapter's
               // call.
               return cpr_toWstring_cei(p, o, l, s, n, XQ_ENC_UTF8);
             }),
      fromWide("toNstring_cei(20)",
               [](XQPool* p, char** o, int64_t* l, const XQChar* s, int64_t n) {
                 return cpr_toNstring_cei(p, o, l, s, n, XQ_ENC_UTF8);
               }),
      fromWide("toNstring", cpr_toNstring),
      fromWide("toU8string", cpr_toU8string),
      {"transcodeCei(20>20)", false,
       [](XQPool* pool, const std::string& src, std::string& out, int64_t& len, bool& term) {
         // This function takes its encodings before the output and uses void pointers, so neither
         // adapter fits and the run is written out.
         void* o = reinterpret_cast<void*>(8);
         len = -1;
         const XQStatus st = cpr_transcodeCei(pool, XQ_ENC_UTF8, XQ_ENC_UTF8, &o, &len, src.data(),
                                              static_cast<int64_t>(src.size()));
         out = o ? std::string(static_cast<char*>(o), static_cast<size_t>(len)) : "<null>";
         term = o && static_cast<char*>(o)[len] == 0;
         return st;
       }},
  };
}

class CprConvert : public CprSessionTest {};
// Each test of this suite runs once under a UTF-8 and once under a Latin-1 session.
INSTANTIATE_TEST_SUITE_P(Sessions, CprConvert, ::testing::Values(UTF8_SESSION, LATIN1_SESSION), sessionName);

TEST_P(CprConvert, SessionAndGivenEncodings) {
  const std::u32string text = W("añ");
  // The character ñ is one byte in Latin-1 and two in UTF-8, so the lengths differ by session too.
  const std::string session = latin1() ? "a\xF1" : "a\xC3\xB1";
  char* n = nullptr;
  int64_t len = 0;
  ASSERT_EQ(cpr_toNstring(pool, &n, &len, X(text), 0), 0u);  // 0: measured
  EXPECT_EQ(std::string(n, static_cast<size_t>(len)), session);
  EXPECT_EQ(n[len], 0);

  XQChar* w = nullptr;
  ASSERT_EQ(cpr_toWstring(pool, &w, &len, session.data(), static_cast<int64_t>(session.size())), 0u);
  EXPECT_EQ(N(w, len), "añ");
  EXPECT_EQ(w[len], 0u);

  ASSERT_EQ(cpr_toNstring_cei(pool, &n, &len, X(text), 2, XQ_ENC_LATIN1), 0u);
  EXPECT_EQ(std::string(n, static_cast<size_t>(len)), "a\xF1");
  ASSERT_EQ(cpr_toWstring_cei(pool, &w, &len, "\xE9t\xE9", 3, XQ_ENC_LATIN1), 0u);
  EXPECT_EQ(N(w, len), "été");
  void* v = nullptr;
  ASSERT_EQ(cpr_transcodeCei(pool, XQ_ENC_LATIN1, XQ_ENC_UTF8, &v, &len, "\xE9", 1), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(v), static_cast<size_t>(len)), "\xC3\xA9");

  // Into a caller buffer: one call, no terminator, the transcoder's status.
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  int64_t size = 1;
  // With room for one byte, the "a" fits and ñ does not in either session, so the size comes back
  // as 1.
  EXPECT_EQ(cpr_toNstring2(buf, &size, X(text), 2), XQS_UTF8_TARGET_SMALL);
  EXPECT_EQ(size, 1);
  size = sizeof buf;
  EXPECT_EQ(cpr_toNstring2(buf, &size, X(text), 2), 0u);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(size)), session);
  // The fill byte behind the text is untouched, which shows that no terminator was written.
  EXPECT_EQ(buf[size], '#');
}

TEST_P(CprConvert, EveryConversionHandsBackEmptyTextForAnEmptySource) {
  for (const Conversion& c : conversions()) {
    std::string out;
    int64_t len;
    bool terminated = false;
    // The source is an empty string with a valid pointer, so this covers zero length and not a
    // null source.
    EXPECT_EQ(c.run(pool, "", out, len, terminated), 0u) << c.name;
    EXPECT_EQ(out, "") << c.name;
    EXPECT_EQ(len, 0) << c.name;
    EXPECT_TRUE(terminated) << c.name;
  }
}

TEST_P(CprConvert, IllFormedInputGivesACompleteTerminatedResult) {
  // Ill-formed UTF-8 towards XQChar, and lone surrogates and units above
  // U+10FFFF from XQChar.
  XQChar* w = nullptr;
  int64_t len = 0;
  // The literal is split because a hex escape would otherwise take in the "b". The stray 0xFF and
  // the cut-off sequence E2 82 each become one U+FFFD.
  EXPECT_EQ(cpr_toWstring_u8(pool, &w, &len, "a\xFF" "b\xE2\x82", 5), XQS_UTF8_REPLACED);
  EXPECT_EQ(N(w, len), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(w[len], 0u);
  const XQChar bad[] = {'x', 0xD800, 0x110000, 'y'};
  char* n = nullptr;
  EXPECT_EQ(cpr_toU8string(pool, &n, &len, bad, 4), XQS_UTF8_REPLACED);
  EXPECT_EQ(std::string(n, static_cast<size_t>(len)), "x\xEF\xBF\xBD\xEF\xBF\xBDy");
  EXPECT_EQ(n[len], 0);
  EXPECT_EQ(cpr_toNstring(pool, &n, &len, bad, 4), XQS_UTF8_REPLACED);
  // Each of the two bad units becomes one byte in Latin-1, giving 4, but three bytes in UTF-8,
  // giving 1 + 3 + 3 + 1 = 8.
  EXPECT_EQ(len, latin1() ? 4 : 8);
  EXPECT_EQ(n[len], 0);
  // In Latin-1 the byte C3 is a complete character, so this source is ill-formed only under the
  // UTF-8 session.
  if (!latin1()) {
    EXPECT_EQ(cpr_toWstring(pool, &w, &len, "\xC3", 1), XQS_UTF8_REPLACED);
    EXPECT_EQ(len, 1);
    EXPECT_EQ(w[0], 0xFFFDu);
  }
}

TEST_P(CprConvert, UnknownEncodingsGiveUnsupportedAndNoOutput) {
  // The call log is counted at the end, so entries from the set-up must go first.
  xqk::clearCaptures();
  XQChar* w = reinterpret_cast<XQChar*>(8);
  char* n = reinterpret_cast<char*>(8);
  void* v = reinterpret_cast<void*>(8);
  int64_t len = -1;
  const XQChar a[] = {'a'};
  EXPECT_EQ(cpr_toWstring_cei(pool, &w, &len, "a", 1, 99), XQS_UNSUPPORTED);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(cpr_toNstring_cei(pool, &n, &len, a, 1, 99), XQS_UNSUPPORTED);
  EXPECT_EQ(n, nullptr);
  // Here the unknown encoding is that of the source, while the target is a known one.
  EXPECT_EQ(cpr_transcodeCei(pool, 99, XQ_ENC_UTF8, &v, &len, "a", 1), XQS_UNSUPPORTED);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(blocksHeld(), 0u);
  // Every transcoder made for a call is destroyed after it.
  ASSERT_EQ(cpr_toNstring_cei(pool, &n, &len, a, 1, XQ_ENC_LATIN1), 0u);
  ASSERT_EQ(cpr_toWstring_cei(pool, &w, &len, "a", 1, XQ_ENC_LATIN1), 0u);
  ASSERT_EQ(cpr_transcodeCei(pool, XQ_ENC_LATIN1, XQ_ENC_UTF8, &v, &len, "a", 1), 0u);
  int made = 0, destroyed = 0;
  for (const std::string& call : xqk::callLog()) {
    made += call.rfind("tp.create", 0) == 0;
    destroyed += call.rfind("tp.destroy", 0) == 0;
  }
  // Six conversions each log a creation. The three with encoding 99 get no transcoder, so only the
  // other three have one to destroy.
  EXPECT_EQ(made, 6);
  EXPECT_EQ(destroyed, 3);
}

TEST_P(CprConvert, AllocationFailureLeavesNoOutputAndNothingHeld) {
  for (const Conversion& c : conversions()) {
    // The failure is armed anew for each conversion and cleared after it, so that none carries
    // over to the next.
    xqk::failAllocation(1);
    std::string out;
    int64_t len;
    bool terminated;
    EXPECT_EQ(c.run(pool, "abc", out, len, terminated), XQS_NOMEM) << c.name;
    EXPECT_EQ(out, "<null>") << c.name;
    EXPECT_EQ(len, 0) << c.name;
    xqk::clearFaults();
  }
  EXPECT_EQ(blocksHeld(), 0u);
}

// A transcoder around a kernel one whose measure comes out short, so that
// the measuring conversions must grow their output and convert again.
struct ShortMeasure : XQTranscoder {
  XQTranscoder* inner = nullptr;
  int transcodes = 0;

  // Copying the wrapped transcoder into the base keeps every slot that is not replaced below. The
  // pointer to the original stays as well, since its functions must be called with their own
  // object.
  explicit ShortMeasure(XQTranscoder* wrapped) : XQTranscoder(*wrapped), inner(wrapped) {
    // The slots are plain function pointers, so the lambdas capture nothing and reach their state
    // by casting the transcoder argument back to ShortMeasure.
    measure = [](XQTranscoder* tp, const void* src, int64_t n, int64_t* out) {
      auto* self = static_cast<ShortMeasure*>(tp);
      const XQStatus st = self->inner->measure(self->inner, src, n, out);
      *out /= 2;
      return st;
    };
    transcode = [](XQTranscoder* tp, const void* src, int64_t n, void* target, int64_t room, int64_t* written,
                   XQConvRecord* rec) {
      auto* self = static_cast<ShortMeasure*>(tp);
      // Counting the calls lets a test tell a retry from a conversion that succeeded at once.
      ++self->transcodes;
      return self->inner->transcode(self->inner, src, n, target, room, written, rec);
    };
  }
};

TEST_P(CprConvert, ShortEstimatesMakeTheConversionRunAgain) {
  // The conversions find their transcoders through this block, so replacing its entries puts the
  // wrappers in their path.
  void** block = serviceData<void*>(h, K_LOCALE_BLOCK);
  auto** pair = static_cast<XQTranscoder**>(block[LOCALE_BLOCK_TP_PAIR]);
  ShortMeasure toUtf8(pair[0]);
  ShortMeasure session(static_cast<XQTranscoder*>(block[LOCALE_BLOCK_SESSION_FROM_XQCHAR]));
  // Only the first entry of the pair is wrapped; the other one keeps working as before.
  XQTranscoder* swappedPair[2] = {&toUtf8, pair[1]};
  block[LOCALE_BLOCK_TP_PAIR] = swappedPair;
  block[LOCALE_BLOCK_SESSION_FROM_XQCHAR] = &session;

  const std::u32string text = W("añ€ and more");
  char* n = nullptr;
  int64_t len = 0;
  EXPECT_EQ(cpr_toU8string(pool, &n, &len, X(text), static_cast<int64_t>(text.size())), 0u);
  EXPECT_EQ(std::string(n, static_cast<size_t>(len)), "añ€ and more");
  EXPECT_EQ(n[len], 0);
  // The text needs 15 bytes but is measured as 7, so the first pass runs out of room and the
  // second fills the grown output.
  EXPECT_EQ(toUtf8.transcodes, 2);
  // Latin-1 has no euro sign, so it is replaced and each of the 12 characters takes one byte. In
  // UTF-8, ñ and € take two and three bytes, giving 15.
  EXPECT_EQ(cpr_toNstring(pool, &n, &len, X(text), 0), latin1() ? XQS_UTF8_REPLACED : 0u);
  EXPECT_EQ(len, latin1() ? 12 : 15);
  EXPECT_EQ(session.transcodes, 2);
  void* v = nullptr;
  // The source length counts bytes here, four for each XQChar. The shared counter goes from 2 to
  // 4, so this call also ran twice.
  EXPECT_EQ(cpr_transcode(pool, &toUtf8, &v, &len, X(text), static_cast<int64_t>(text.size() * 4)), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(v), static_cast<size_t>(len)), "añ€ and more");
  EXPECT_EQ(toUtf8.transcodes, 4);

  // A failed reallocation on the third pass frees what the second made.
  const size_t held = blocksHeld();
  // Only the reallocation fails, so the first allocation succeeds and the conversion gets as far
  // as its retry.
  xqk::failReallocation(1);
  n = reinterpret_cast<char*>(8);
  EXPECT_EQ(cpr_toU8string(pool, &n, &len, X(text), static_cast<int64_t>(text.size())), XQS_NOMEM);
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(blocksHeld(), held);

  // The wrappers and the swapped pair are local, so the block must point to the original
  // transcoders again before they go out of scope.
  block[LOCALE_BLOCK_TP_PAIR] = pair;
  block[LOCALE_BLOCK_SESSION_FROM_XQCHAR] = session.inner;
}

TEST_P(CprConvert, TheFirstSessionTranscoderThatIsSetIsUsed) {
  const std::u32string text = W("ñ");
  const std::string session = latin1() ? "\xF1" : "\xC3\xB1";
  struct Words {
    int towards, from;
    XQStatus status;
  } cases[] = {{2, 3, 0}, {1, 2, 0}, {2, 1, 0}, {0, 0, XQS_UNSUPPORTED}};
  for (const Words& c : cases) {
    xqk::setSessionTranscoderWords(c.towards, c.from);
    char* n = reinterpret_cast<char*>(8);
    int64_t len = -1;
    EXPECT_EQ(cpr_toNstring(pool, &n, &len, X(text), 1), c.status) << c.towards << c.from;
    XQChar* w = reinterpret_cast<XQChar*>(8);
    EXPECT_EQ(cpr_toWstring(pool, &w, &len, session.data(), static_cast<int64_t>(session.size())), c.status);
    if (c.status == 0) {
      // The second conversion has overwritten len, so the narrow text is cut by the expected size
      // instead.
      EXPECT_EQ(std::string(n, 0, static_cast<size_t>(session.size())), session);
      EXPECT_EQ(N(w, len), "ñ");
    } else {
      EXPECT_EQ(n, nullptr);
      EXPECT_EQ(w, nullptr);
      EXPECT_EQ(len, 0);
    }
  }
}

}  // namespace
