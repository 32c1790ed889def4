// Comparison of UTF-8 text: bytewise, ignoring case, and through the
// kernel's normaliser.
#include "casing.h"
#include "codec.h"

using namespace xq;
using namespace xq::utf;

namespace {

// Orders and matches UTF-8 text by raw bytes, with characters mapped through SimpleCase, or by the
// normaliser that the kernel's NLS object holds. The case-ignoring functions move a separate
// cursor through each text, take ASCII bytes directly and decode the rest, because characters that
// map alike may differ in length. The functions with an unnamed trailing int32_t ignore it and
// forward. The ICU functions fetch the normaliser first and call none of its operations when that
// fails.
inline const uint8_t* bytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

// Whether two decoded characters are the same bytes. Each extent is what is
// actually present (an ill-formed lead byte may be followed by fewer
// continuation bytes than its sequence length), so the next character's
// first byte is never swallowed.
inline bool sameBytes(const uint8_t* a, const Decoded& da, const uint8_t* b, const Decoded& db) {
  return da.len == db.len && std::memcmp(a, b, da.len) == 0;
}

// Bytewise order of two extents: -1, 0 or 1.
inline int compareBytes(const uint8_t* a, int64_t na, const uint8_t* b, int64_t nb) {
  const int64_t common = na < nb ? na : nb;
  // memcmp compares unsigned bytes, so well-formed texts come out in code point order. It is
  // skipped for an empty common part, where a pointer may be null; after equal beginnings the
  // shorter extent goes first.
  const int c = common > 0 ? std::memcmp(a, b, static_cast<size_t>(common)) : 0;
  if (c) return c < 0 ? -1 : 1;
  return na == nb ? 0 : na < nb ? -1 : 1;
}

inline bool allBlanks(const uint8_t* s, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (s[i] != ' ') return false;
  return true;
}

// The kernel's normaliser, made on first use.
XQStatus normalizer(void** out) {
  XQHndlp h = Exported_XQHandle;
  if (!h) return XQS_UNAVAILABLE;
  XQNLS* nls = nlsObject(h);
  if (!nls) return XQS_NO_NLS;
  void* const* word = words(nls) + NLS_NORMALIZER_WORD;
  // Acquire order makes the object's contents visible along with a pointer that another thread
  // published with release order. When the word is still null, create hands the object back
  // through made; this function does not store it in the word itself.
  void* made = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  if (!made) {
    auto create = slotFn<NlsNormalizerCreateFn>(nls, NLS_NORMALIZER_CREATE);
    if (!create || create(nls, &made, 0) != 0 || !made) return XQS_NOMEM;
  }
  *out = made;
  return 0;
}

template <class F>
F normalizerOp(void* n, int op) {
  // The object's NORMALIZER_OPS word points to a table of function pointers indexed by op. The
  // cast is unchecked, so F must be the type that belongs to op.
  return reinterpret_cast<F>(static_cast<void* const*>(words(n)[NORMALIZER_OPS])[op]);
}

}  // namespace

extern "C" {

int xqzsu8Compare(const char* a, int64_t na, const char* b, int64_t nb) {
  if (na < 0) na = 0;
  if (nb < 0) nb = 0;
  return compareBytes(bytes(a), na, bytes(b), nb);
}

int xqzsu8CompareText(const char* a, int64_t na, const char* b, int64_t nb, int32_t) {
  return xqzsu8Compare(a, na, b, nb);
}

int xqzsu8NormCompare(const char* a8, int64_t na, const char* b8, int64_t nb) {
  const uint8_t* a = bytes(a8);
  const uint8_t* b = bytes(b8);
  if (na < 0 || !a) na = 0;
  if (nb < 0 || !b) nb = 0;
  const SimpleCase lower(false);
  // A difference beyond case returns -2 or 2 at once; tie keeps the first difference in case only,
  // as -1 or 1, for texts that otherwise match. "Ab" against "aB" gives -1, as 'A' is below 'a',
  // but "Ab" against "aC" gives -2.
  int tie = 0;
  int64_t i = 0, j = 0;
  while (i < na && j < nb) {
    const uint8_t ca = a[i], cb = b[j];
    if (ca == cb && ca < 0x80) {
      ++i, ++j;
      continue;
    }
    if (ca < 0x80 && cb < 0x80) {
      const uint8_t la = lower.ascii(ca), lb = lower.ascii(cb);
      if (la != lb) return la < lb ? -2 : 2;
      if (!tie) tie = ca > cb ? 1 : -1;
      ++i, ++j;
      continue;
    }
    const Decoded da = decode(a + i, na - i), db = decode(b + j, nb - j);
    if (ca == cb && sameBytes(a + i, da, b + j, db)) {
      i += da.len, j += db.len;
      continue;
    }
    if (da.status || db.status) {
      // Ill-formed bytes match only themselves and are ordered by their bytes.
      const int c = compareBytes(a + i, da.len, b + j, db.len);
      if (c) return 2 * c;
    } else {
      if (!tie && da.cp != db.cp) tie = da.cp < db.cp ? -1 : 1;
      const uint32_t la = lower.map(da.cp), lb = lower.map(db.cp);
      if (la != lb) return la < lb ? -2 : 2;
    }
    i += da.len, j += db.len;
  }
  // The loop has used up at least one text, so at most one rest is above 0. Leftover blanks do not
  // count: "ab" against "ab  " gives 0, while "ab" against "ab x" gives -2.
  const int64_t restA = na - i, restB = nb - j;
  if (restA == restB) return tie;
  if (restA > restB) return allBlanks(a + i, restA) ? tie : 2;
  return allBlanks(b + j, restB) ? tie : -2;
}

int xqzsu8NormCompareText(const char* a, int64_t na, const char* b, int64_t nb, int32_t) {
  return xqzsu8NormCompare(a, na, b, nb);
}

int xqzsu8NormASCIIEqual(const char* a, int64_t na, const char* b, int64_t nb) {
  if (na != nb) return 0;
  for (int64_t i = 0; i < na; ++i)
    if (ansi_lowcasetable[static_cast<uint8_t>(a[i])] != ansi_lowcasetable[static_cast<uint8_t>(b[i])]) return 0;
  return 1;
}

int xqzsu8NormEqual(const char* a8, int64_t na, const char* b8, int64_t nb) {
  const uint8_t* a = bytes(a8);
  const uint8_t* b = bytes(b8);
  if (na < 0 || !a) na = 0;
  if (nb < 0 || !b) nb = 0;
  const SimpleCase lower(false);
  int64_t i = 0, j = 0;
  while (i < na && j < nb) {
    const uint8_t ca = a[i], cb = b[j];
    if (ca == cb && ca < 0x80) {
      ++i, ++j;
      continue;
    }
    const Decoded da = decode(a + i, na - i), db = decode(b + j, nb - j);
    if (ca == cb && sameBytes(a + i, da, b + j, db)) {
      i += da.len, j += db.len;
      continue;
    }
    if (da.status || db.status) {
      if (compareBytes(a + i, da.len, b + j, db.len) != 0) return 0;
    } else if (lower.map(da.cp) != lower.map(db.cp)) {
      return 0;
    }
    i += da.len, j += db.len;
  }
  // Both cursors must end together, so leftover blanks make the texts unequal here, unlike in
  // xqzsu8NormCompare.
  return i == na && j == nb ? 1 : 0;
}

int xqzsu8NormEqualText(const char* a, int64_t na, const char* b, int64_t nb, int32_t) {
  return xqzsu8NormEqual(a, na, b, nb);
}

XQStatus xqzsu8ICUNormalize(const char* src, int64_t n, int32_t form, int32_t options, char* dst, int64_t cap,
                            int64_t* out) {
  void* norm = nullptr;
  if (const XQStatus st = normalizer(&norm)) return st;
  return normalizerOp<NormalizeFn>(norm, NORMOP_NORMALIZE)(norm, src, n, form, options, dst, cap, out);
}

int32_t xqzsu8ICUNormCompare(const char* a, int64_t na, const char* b, int64_t nb, uint32_t options,
                             XQStatus* status) {
  void* norm = nullptr;
  XQStatus st = normalizer(&norm);
  int32_t result = 0;
  if (!st) st = normalizerOp<NormCompareFn>(norm, NORMOP_COMPARE)(norm, a, na, b, nb, options, &result);
  if (status) *status = st;
  // A replaced character still leaves a usable result. After any other failure the 0 returned does
  // not mean equal, and only status tells the two apart.
  return st && st != XQS_UTF8_REPLACED ? 0 : result;
}

int xqzsu8ICUNormEqual(const char* a, int64_t na, const char* b, int64_t nb, uint32_t options, XQStatus* status) {
  XQStatus st = 0;
  const int32_t result = xqzsu8ICUNormCompare(a, na, b, nb, options, &st);
  if (status) *status = st;
  // Stricter than the comparison: a replaced character gives 0 here even when the result is 0.
  return st == 0 && result == 0 ? 1 : 0;
}

}  // extern "C"
