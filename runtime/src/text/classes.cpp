// Character-class predicates: the kernel's national-language object with the
// ASCII class table, or the built-in Unicode 9.0 range tables.
#include "tables.h"
#include "xq/chars.h"
#include "xq/ext.h"
#include "xq/nls.h"

using namespace xq;
using namespace xq::text;

namespace {

// Binary search over the half-open span lo to hi. The ranges must be ascending and must not
// overlap, with both ends inclusive; a count of 0 returns false without reading ranges.
bool inRanges(const CodeRange* ranges, size_t count, uint32_t ch) {
  size_t lo = 0, hi = count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (ch < ranges[mid].first) {
      hi = mid;
    } else if (ch <= ranges[mid].last) {
      return true;
    } else {
      lo = mid + 1;
    }
  }
  return false;
}

// With the national-language object: ASCII by its class word, the rest by
// the object's class test. Without it: the ranges.
int classify(uint32_t ch, uint32_t mask, const CodeRange* ranges, size_t count) {
  if (XQNLS* nls = nlsObject(Exported_XQHandle)) {
    // This test must come before the table lookup, because ch indexes ansi_ccl directly and only 0
    // to 127 may reach it.
    if (ch > 127) return slotFn<NlsCharClassFn>(nls, NLS_CHAR_CLASS)(nls, ch, mask) != 0;
    return (ansi_ccl[ch][CCL_CLASS] & mask) != 0;
  }
  return inRanges(ranges, count, ch);
}

// The last two spans are the fullwidth forms of A-F and a-f.
bool isHexLetter(uint32_t ch) {
  return (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f') || (ch >= 0xFF21 && ch <= 0xFF26) ||
         (ch >= 0xFF41 && ch <= 0xFF46);
}

}  // namespace

extern "C" {

int xqnlsisdigit(uint32_t ch) { return classify(ch, XQ_CLASS_DIGIT, digitRanges, digitRangesCount); }
int xqnlsislower(uint32_t ch) { return classify(ch, XQ_CLASS_LOWER, lowerRanges, lowerRangesCount); }
int xqnlsisupper(uint32_t ch) { return classify(ch, XQ_CLASS_UPPER, upperRanges, upperRangesCount); }
int xqnlsisalpha(uint32_t ch) { return classify(ch, XQ_CLASS_ALPHA, letterRanges, letterRangesCount); }
int xqnlsisprint(uint32_t ch) { return classify(ch, XQ_CLASS_PRINT, printRanges, printRangesCount); }
int xqnlsispunct(uint32_t ch) { return classify(ch, XQ_CLASS_PUNCT, punctRanges, punctRangesCount); }
int xqnlsisgraph(uint32_t ch) { return classify(ch, XQ_CLASS_GRAPH, graphRanges, graphRangesCount); }
int xqnlsiscntrl(uint32_t ch) { return classify(ch, XQ_CLASS_CNTRL, controlRanges, controlRangesCount); }

int xqnlsisalnum(uint32_t ch) {
  // With the object present classify does not read the ranges, so none are passed. Without it
  // there is no combined alphanumeric table, and the letter and digit ranges are searched in turn.
  if (nlsObject(Exported_XQHandle)) return classify(ch, XQ_CLASS_ALNUM, nullptr, 0);
  return inRanges(letterRanges, letterRangesCount, ch) || inRanges(digitRanges, digitRangesCount, ch);
}

int xqnlsisxdigit(uint32_t ch) {
  // Letters are settled first, in both modes, because the object is then asked only about the
  // digit class, which would not report A-F as hexadecimal.
  if (isHexLetter(ch)) return 1;
  if (nlsObject(Exported_XQHandle)) return classify(ch, XQ_CLASS_DIGIT, nullptr, 0);
  return inRanges(hexDigitRanges, hexDigitRangesCount, ch);
}

// Does not consult the national-language object. The end of the last range serves as a quick upper
// bound, so the table must be non-empty and its last entry must hold the highest space character;
// otherwise higher ones would be rejected before the scan.
int xqnlsisspace(uint32_t ch) {
  if (ch > spaceRanges[spaceRangesCount - 1].last) return 0;
  for (size_t i = 0; i < spaceRangesCount; ++i)
    if (ch >= spaceRanges[i].first && ch <= spaceRanges[i].last) return 1;
  return 0;
}

}  // extern "C"
