// Unicode national-language services: the normaliser (slot 99, kept in the
// data word at byte 1104) and a locale's case mappings (slots 169, 170 and
// 171), on ICU.
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/unorm.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "xq/utf8.h"

using namespace xq;

namespace xqk {

namespace {

// ---------------------------------------------------------------------------
// Text helpers.

// UTF-8 to UTF-16; ill-formed sequences become U+FFFD and set *replaced.
bool toUtf16(const char* text, int64_t n, std::u16string& out, bool* replaced) {
  // An empty text succeeds even with a null pointer and leaves *replaced as it was. The upper
  // bound on n is there because ICU takes lengths as int32_t.
  out.clear();
  if (n == 0) return true;
  if (!text || n < 0 || n > INT32_MAX) return false;
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0, subs = 0;
  // This first pass has no buffer and only measures, so U_BUFFER_OVERFLOW_ERROR is the expected
  // outcome and not a failure.
  u_strFromUTF8WithSub(nullptr, 0, &len, text, static_cast<int32_t>(n), 0xFFFD, &subs, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
  out.resize(static_cast<size_t>(len));
  // ICU functions return at once when handed a failed status, so the overflow of the measuring
  // pass has to be cleared before the real one.
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), len, &len, text, static_cast<int32_t>(n), 0xFFFD, &subs, &err);
  if (U_FAILURE(err)) return false;
  *replaced |= subs > 0;
  return true;
}

// Measures first, then converts, as toUtf16 does. An unpaired surrogate makes the conversion fail,
// and the result is then an empty string.
std::string toUtf8(const std::u16string& text) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0;
  u_strToUTF8(nullptr, 0, &len, text.data(), static_cast<int32_t>(text.size()), &err);
  std::string out(static_cast<size_t>(len), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), len, &len, text.data(), static_cast<int32_t>(text.size()), &err);
  return U_SUCCESS(err) ? out : std::string();
}

// U16_NEXT moves i by one or two units, so the loop has no step of its own: D83D DE00 gives the
// single value 1F600. An unpaired surrogate comes out as its own value.
std::vector<XQChar> codePoints(const char16_t* s, int32_t n) {
  std::vector<XQChar> out;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(s, i, n, c);
    out.push_back(static_cast<XQChar>(c));
  }
  return out;
}

bool isScalar(XQChar c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Expects a value that isScalar accepts. Above the 16-bit range it writes a pair, for example
// U+10400 as D801 DC00.
void append(std::u16string& s, XQChar c) {
  if (c < 0x10000) {
    s.push_back(static_cast<char16_t>(c));
  } else {
    s.push_back(static_cast<char16_t>(U16_LEAD(c)));
    s.push_back(static_cast<char16_t>(U16_TRAIL(c)));
  }
}

// ---------------------------------------------------------------------------
// The normaliser: a kernel object whose word 10 points to its operations.

const UNormalizer2* instance(int32_t form) {
  // The instances are singletons that ICU owns, so callers must not close them.
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* n = nullptr;
  switch (form) {
    case XQ_NORM_NFC: n = unorm2_getNFCInstance(&err); break;
    case XQ_NORM_NFD: n = unorm2_getNFDInstance(&err); break;
    case XQ_NORM_NFKC: n = unorm2_getNFKCInstance(&err); break;
    case XQ_NORM_NFKD: n = unorm2_getNFKDInstance(&err); break;
    default: return nullptr;
  }
  return U_SUCCESS(err) ? n : nullptr;
}

XQStatus normalize(void*, const char* src, int64_t n, int32_t form, int32_t options, char* dst, int64_t cap,
                   int64_t* out) {
  if (out) *out = 0;
  const UNormalizer2* norm = instance(form);
  bool replaced = false;
  std::u16string text;
  // Options other than 0 are refused here, whereas compare drops the bits it does not know.
  if (!norm || options != 0 || !toUtf16(src, n, text, &replaced)) return XQS_INVALID;
  UErrorCode err = U_ZERO_ERROR;
  const int32_t len = unorm2_normalize(norm, text.data(), static_cast<int32_t>(text.size()), nullptr, 0, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return XQS_INVALID;
  std::u16string normal(static_cast<size_t>(len), u'\0');
  err = U_ZERO_ERROR;
  unorm2_normalize(norm, text.data(), static_cast<int32_t>(text.size()), normal.data(), len, &err);
  if (U_FAILURE(err)) return XQS_INVALID;
  const std::string result = toUtf8(normal);
  // A null target or a capacity of zero or less counts as no room: a non-empty result then gives
  // XQS_UTF8_TARGET_SMALL with *out at 0.
  int64_t room = dst && cap > 0 ? cap : 0;
  int64_t put = static_cast<int64_t>(result.size());
  // With put below the size, result[put] is the first byte left out; if it is a continuation byte,
  // the cut splits a character. For 61 C3 A9 and room for 2, put goes from 2 (A9) to 1 (C3), and
  // only 61 is copied.
  if (put > room) {
    // Whole characters only: back off the continuation bytes of a split one.
    put = room;
    while (put > 0 && (static_cast<uint8_t>(result[static_cast<size_t>(put)]) & 0xC0) == 0x80) --put;
  }
  if (put > 0) std::memcpy(dst, result.data(), static_cast<size_t>(put));
  // This is the number of bytes written, not the number needed. A cut result also takes precedence
  // over the replaced status below.
  if (out) *out = put;
  if (put < static_cast<int64_t>(result.size())) return XQS_UTF8_TARGET_SMALL;
  return replaced ? XQS_UTF8_REPLACED : 0;
}

XQStatus compare(void*, const char* a, int64_t na, const char* b, int64_t nb, uint32_t options, int32_t* result) {
  constexpr uint32_t KNOWN = U_COMPARE_IGNORE_CASE | U_COMPARE_CODE_POINT_ORDER | UNORM_INPUT_IS_FCD |
                             U_FOLD_CASE_EXCLUDE_SPECIAL_I;
  *result = 0;
  bool replaced = false;
  std::u16string ua, ub;
  // Both conversions add to the same flag, so ill-formed input on either side still yields a
  // comparison, reported as XQS_UTF8_REPLACED.
  if (!toUtf16(a, na, ua, &replaced) || !toUtf16(b, nb, ub, &replaced)) return XQS_INVALID;
  UErrorCode err = U_ZERO_ERROR;
  // The comparison is by canonical equivalence, so U+00E9 equals U+0065 U+0301. Only the sign of
  // ICU's answer is meaningful, hence the reduction to -1, 0 or 1.
  const int32_t c = unorm_compare(ua.data(), static_cast<int32_t>(ua.size()), ub.data(),
                                  static_cast<int32_t>(ub.size()), options & KNOWN, &err);
  if (U_FAILURE(err)) return XQS_INVALID;
  *result = c < 0 ? -1 : c > 0 ? 1 : 0;
  return replaced ? XQS_UTF8_REPLACED : 0;
}

XQStatus keepNormalizer(void*) { return 0; }  // the national-language object owns it for good

// The operations table lies inside the object and a word points to it, so a copied Normalizer
// would still refer to the table of the one it was copied from.
struct Normalizer {
  void* word[12] = {};
  void* ops[2] = {};
  Normalizer() {
    word[OBJ_DESTROY] = reinterpret_cast<void*>(keepNormalizer);
    word[NORMALIZER_OPS] = ops;
    ops[NORMOP_NORMALIZE] = reinterpret_cast<void*>(normalize);
    ops[NORMOP_COMPARE] = reinterpret_cast<void*>(compare);
  }
};
static_assert(offsetof(Normalizer, word) == 0);

std::mutex normalizerMutex;

// One static object serves every caller; the word in the national-language object only publishes
// its address. The mutex keeps two first calls from both running the creation steps.
XQStatus createNormalizer(XQNLS* nls, void** out, int64_t) {
  static Normalizer theNormalizer;
  std::lock_guard<std::mutex> g(normalizerMutex);
  void** word = reinterpret_cast<void**>(nls) + NLS_NORMALIZER_WORD;
  void* made = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  if (!made) {
    // Reached only while the word is still null, so a normaliser already published is handed out
    // without asking for a fault.
    if (factoryFails("xqnlsNormalizerCreate")) return XQS_NOMEM;
    // Fetching each form now makes missing ICU data fail the creation instead of a later normalize
    // call. The word stays null, so the next call tries again. Every value in this range must be
    // one that instance knows.
    for (int32_t form = XQ_NORM_NFC; form <= XQ_NORM_NFKD; ++form)
      if (!instance(form)) return XQS_NOMEM;
    made = &theNormalizer;
    __atomic_store_n(word, made, __ATOMIC_RELEASE);
  }
  if (out) *out = made;
  return 0;
}

// ---------------------------------------------------------------------------
// Locale casing.

// Locales whose casing is only the simple one-to-one mapping.
bool simpleOnly(const std::string& name) { return name.empty() || name == "C" || name == "POSIX" || name == "root"; }

// Case mapping of a UTF-16 text in a locale, with the record of which units
// became which.
bool mapCase(const std::string& locale, const std::u16string& text, int32_t direction, std::u16string& out,
             icu::Edits* edits) {
  // The callers pass at most three code points, six units, so 64 units leave ample space; a longer
  // mapping would fail with ICU's overflow error. A direction other than CASE_UPPER means lower
  // case.
  UErrorCode err = U_ZERO_ERROR;
  char16_t buf[64];
  const auto run = direction == CASE_UPPER ? icu::CaseMap::toUpper : icu::CaseMap::toLower;
  const int32_t len = run(locale.c_str(), 0, text.data(), static_cast<int32_t>(text.size()), buf, 64, edits, err);
  if (U_FAILURE(err)) return false;
  out.assign(buf, static_cast<size_t>(len));
  return true;
}

int32_t hasSpecialCasing(XQNLS*, uint32_t localeId, int32_t) { return simpleOnly(localeName(localeId)) ? 0 : 1; }

// The full mapping of one code point alone, when it differs from the code point.
bool fullMapping(const std::string& locale, XQChar cp, int32_t direction, std::vector<XQChar>& out) {
  // False covers both a failed mapping and one that gives the code point back. Upper-casing U+00DF
  // gives 0053 0053, two code points, so it returns true.
  std::u16string text, mapped;
  append(text, cp);
  if (!mapCase(locale, text, direction, mapped, nullptr)) return false;
  out = codePoints(mapped.data(), static_cast<int32_t>(mapped.size()));
  return !(out.size() == 1 && out[0] == cp);
}

// Returns how many code points were written, with 0 for no mapping to apply; out needs room for
// CASE_MAPPING_MAX of them.
int32_t fullCase(XQNLS*, uint32_t localeId, XQChar cp, XQChar* out, int32_t direction) {
  const std::string locale = localeName(localeId);
  std::vector<XQChar> mapped;
  if (simpleOnly(locale) || !isScalar(cp) || !fullMapping(locale, cp, direction, mapped) ||
      mapped.size() > static_cast<size_t>(CASE_MAPPING_MAX))
    return 0;
  std::copy(mapped.begin(), mapped.end(), out);
  return static_cast<int32_t>(mapped.size());
}

// The mapping of cps[0] between the code point before it and the one after
// it; 0 when it differs from the mapping of the code point alone.
XQStatus contextCase(XQNLS*, uint32_t localeId, const XQChar* cps, int32_t count, XQChar* out, int32_t* outCount,
                     int32_t direction, XQChar previous, int32_t) {
  const std::string locale = localeName(localeId);
  const XQChar cp = cps[0];
  if (simpleOnly(locale) || !isScalar(cp) || count < 1 || count > 2) return XQS_UNSUPPORTED;
  std::u16string text, mapped;
  // A previous of 0 means there is no code point before. The neighbours only give ICU context, and
  // their own mappings are left out of the result.
  if (previous && isScalar(previous)) append(text, previous);
  // Edits count in UTF-16 units, so the place and length of the code point are kept in units too:
  // start is 0, 1 or 2.
  const int32_t start = static_cast<int32_t>(text.size());
  append(text, cp);
  const int32_t length = static_cast<int32_t>(text.size()) - start;
  if (count == 2 && isScalar(cps[1])) append(text, cps[1]);
  icu::Edits edits;
  if (!mapCase(locale, text, direction, mapped, &edits)) return XQS_UNSUPPORTED;
  std::vector<XQChar> inContext;
  UErrorCode err = U_ZERO_ERROR;
  // The fine iterator reports each change separately; the coarse one would merge adjacent changes,
  // and the neighbours' mappings would run into this one.
  icu::Edits::Iterator it = edits.getFineIterator();
  if (!it.findSourceIndex(start, err) || U_FAILURE(err)) return XQS_UNSUPPORTED;
  if (!it.hasChange()) {
    // An unchanged span can cover several characters, so the code point itself is taken and not
    // the span.
    inContext.push_back(cp);
  } else if (it.sourceIndex() == start && it.oldLength() == length) {
    // Lower-casing U+03A3 after U+0391 with nothing following maps 0391 03A3 to 03B1 03C2. The
    // change at source index 1 has destination index 1 and length 1, which gives 03C2.
    inContext = codePoints(mapped.data() + it.destinationIndex(), it.newLength());
  } else {
    return XQS_UNSUPPORTED;  // the change spans more than this code point
  }
  std::vector<XQChar> alone;
  // fullMapping also returns false on failure, when alone may be empty, so the code point is put
  // in as its own mapping.
  if (!fullMapping(locale, cp, direction, alone)) alone.assign(1, cp);
  // U+03A3 alone gives 03C3, so the final form 03C2 is returned; with a letter following, both are
  // 03C3 and the context adds nothing.
  if (inContext == alone || inContext.size() > static_cast<size_t>(CASE_MAPPING_MAX)) return XQS_UNSUPPORTED;
  std::copy(inContext.begin(), inContext.end(), out);
  *outCount = static_cast<int32_t>(inContext.size());
  return 0;
}

}  // namespace

void installNlsUnicode(void** nls) {
  nls[NLS_NORMALIZER_CREATE] = reinterpret_cast<void*>(createNormalizer);
  nls[NLS_HAS_SPECIAL_CASING] = reinterpret_cast<void*>(hasSpecialCasing);
  nls[NLS_FULL_CASE] = reinterpret_cast<void*>(fullCase);
  nls[NLS_CONTEXT_CASE] = reinterpret_cast<void*>(contextCase);
  // A null word is what makes the first createNormalizer call run its checks and publish the
  // object.
  nls[NLS_NORMALIZER_WORD] = nullptr;
  installNlsUtf8(nls);
}

}  // namespace xqk
