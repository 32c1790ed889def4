// Case mapping of XQChar text through the built-in tables or the kernel's
// national-language object, and the case-insensitive compares.
#include "case.h"

#include "tables.h"
#include "xq/chars.h"
#include "xq/ext.h"
#include "xq/nls.h"

using namespace xq;

namespace xq::text {

namespace {

// The list ends at an entry whose from is 0. A character that is not listed comes back unchanged.
XQChar fromAux(const CasePair* aux, XQChar ch) {
  for (; aux->from != 0; ++aux)
    if (aux->from == ch) return aux->to;
  return ch;
}

// Two-stage lookup in pages of 128 characters: the metatable gives the page's start in deltas, and
// a negative start means the page has no mappings. For 0x0141 the page is 2 and the offset within
// it 65. Deltas are 8 bits wide, so CASE_AUX marks the characters whose mapping is kept in the aux
// list instead.
XQChar shift(XQChar ch, const int8_t* deltas, const CasePair* aux) {
  if (ch >= 0x10000) return ch;
  const int entry = skz_metatable[ch >> 7];
  if (entry < 0) return ch;
  const int delta = deltas[entry + (ch & 127)];
  if (delta == CASE_AUX) return fromAux(aux, ch);
  return static_cast<XQChar>(static_cast<int32_t>(ch) + delta);
}

// The same paging as shift, but the deltas are 32 bits wide, so no marker or aux list is needed.
XQChar extreme(XQChar ch, const int32_t* meta, const int32_t* deltas) {
  if (ch >= 0x10000) return ch;
  const int32_t entry = meta[ch >> 7];
  if (entry < 0) return ch;
  return static_cast<XQChar>(static_cast<int32_t>(ch) + deltas[entry + (ch & 127)]);
}

// Maps in place: ASCII (or, without the national-language object, everything
// below U+10000) through the tables, the rest through NLS slot 31 or 32.
void mapText(XQChar* text, int64_t n, XQChar (*table)(XQChar), int nlsSlot) {
  if (!text) return;
  XQNLS* nls = nlsObject(Exported_XQHandle);
  if (!nls) {
    for (int64_t i = 0; i < n; ++i) text[i] = table(text[i]);
    return;
  }
  const auto viaNls = slotFn<NlsCaseFn>(nls, nlsSlot);
  for (int64_t i = 0; i < n; ++i) text[i] = text[i] < 0x80 ? table(text[i]) : viaNls(nls, text[i], 1);
}

}  // namespace

XQChar tableLower(XQChar ch) { return shift(ch, skz_downshift, skz_downaux); }
XQChar tableUpper(XQChar ch) { return shift(ch, skz_upshift, skz_upaux); }
XQChar tableMin(XQChar ch) { return extreme(ch, skz_min_meta, skz_minshift); }
XQChar tableMax(XQChar ch) { return extreme(ch, skz_max_meta, skz_maxshift); }

}  // namespace xq::text

using namespace xq::text;

extern "C" {

void xqzstlo(XQChar* text, int64_t n) { mapText(text, n, tableLower, NLS_TO_LOWER); }
void xqzstup(XQChar* text, int64_t n) { mapText(text, n, tableUpper, NLS_TO_UPPER); }

// Uses the built-in table even when a national-language object exists, unlike xqzstlo. The return
// value is n as passed, also for a null text.
int64_t xqzstmin(XQChar* text, int64_t n) {
  for (int64_t i = 0; text && i < n; ++i) text[i] = tableMin(text[i]);
  return n;
}

int64_t xqzstmax(XQChar* text, int64_t n) {
  for (int64_t i = 0; text && i < n; ++i) text[i] = tableMax(text[i]);
  return n;
}

// Lengths must match exactly; trailing blanks are not ignored as they are in xqzsncmp. Identical
// units skip the table lookups.
int xqzseqn(const XQChar* a, int64_t na, const XQChar* b, int64_t nb) {
  if (na != nb) return 0;
  for (int64_t i = 0; i < na; ++i)
    if (a[i] != b[i] && tableLower(a[i]) != tableLower(b[i])) return 0;
  return 1;
}

// The size of the result tells the kind of difference: 2 when the texts differ after lowercasing,
// 1 when only case differs, with the sign giving the order. "abc" against "ABD" gives -2, while
// "a" against "A" gives 1, since 0x61 is above 0x41.
int xqzsncmp(const XQChar* a, int64_t na, const XQChar* b, int64_t nb) {
  if (na < 0) na = 0;
  if (nb < 0) nb = 0;
  const int64_t common = na < nb ? na : nb;
  for (int64_t i = 0; i < common; ++i) {
    const auto la = static_cast<int32_t>(tableLower(a[i]));
    const auto lb = static_cast<int32_t>(tableLower(b[i]));
    if (la != lb) return la < lb ? -2 : 2;
  }
  // The shorter text counts as padded with blanks, so "ab" equals "ab  ". At most one of the two
  // tail loops runs. A non-blank in the tail makes the longer text the greater one, even if that
  // character sorts below a blank.
  for (int64_t i = common; i < nb; ++i)
    if (b[i] != 0x20) return -2;
  for (int64_t i = common; i < na; ++i)
    if (a[i] != 0x20) return 2;
  // Reached only when the texts match apart from case, so an exact difference cannot override a
  // lowercase one found later in the text.
  for (int64_t i = 0; i < common; ++i) {
    const auto ea = static_cast<int32_t>(a[i]);
    const auto eb = static_cast<int32_t>(b[i]);
    if (ea != eb) return ea < eb ? -1 : 1;
  }
  return 0;
}

}  // extern "C"
