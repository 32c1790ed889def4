// UTF-8 characters: sequence lengths, extents, counts and validity.
#include "codec.h"
#include "kernels.h"
#include "xq/ext.h"
#include "xq/nls.h"
#include "xq/utf8.h"

using namespace xq::utf;

namespace {

inline const uint8_t* bytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

// Extent of the character at s, at most avail bytes (avail >= 1).
inline int64_t extentOf(const uint8_t* s, int64_t avail) {
  const uint8_t b0 = s[0];
  if (b0 < 0x80) return 1;
  const int64_t n = SEQ_LEN[b0];
  const int64_t lim = n < avail ? n : avail;
  int64_t k = 1;
  while (k < lim && isCont(s[k])) ++k;
  return k;
}

}  // namespace

extern "C" {

int utf8_len(const char* p) { return SEQ_LEN[bytes(p)[0]]; }

int64_t UTF8_SLEN(const char* text) {
  if (!text) return 0;
  const auto n = static_cast<int64_t>(std::strlen(text));
  int64_t count = 0;
  const uint8_t* p = bytes(text) + utf8Kernels().wellFormedPrefix(bytes(text), n, &count);
  while (*p) {
    const int len = SEQ_LEN[*p++];
    for (int k = 1; k < len && *p; ++k) ++p;
    ++count;
  }
  return count;
}

int64_t UTF8_SLENB(const char* text, int64_t n) { return text ? stepChars(utf8Kernels(), text, n) : 0; }

int64_t UTF8_BLENB(const char* text, int64_t n) {
  if (!text || n <= 0) return 0;
  const uint8_t* s = bytes(text);
  if (s[n - 1] < 0x80) return n;
  int64_t o = n - 1;
  while (o > 0 && isCont(s[o])) --o;
  // A byte that cannot begin a character ends the whole characters before it.
  if (!LEAD_VALID[s[o]]) return o;
  const int64_t end = o + SEQ_LEN[s[o]];
  return end > n ? o : end;
}

int64_t UTF8_BLEN(const char* text) { return text ? UTF8_BLENB(text, static_cast<int64_t>(std::strlen(text))) : 0; }

int64_t _U8CharSize(const char* text) { return decodeUnbounded(bytes(text)).len; }

int64_t _U8ValidCharSize(const char* text, int* wellFormed) {
  const Decoded c = decodeUnbounded(bytes(text));
  *wellFormed = c.status == 0;
  return c.len;
}

int64_t xqzsu8CharSize(const char* text, int* wellFormed) {
  if (!wellFormed) return _U8CharSize(text);
  *wellFormed = 1;
  if (bytes(text)[0] < 0x80) return 1;
  return _U8ValidCharSize(text, wellFormed);
}

int64_t xqzsu8CharSize2(const char* text) { return _U8CharSize(text); }

const char* xqzsu8NextChar(const char* text) { return text + _U8CharSize(text); }

int _XQZSU8IsFunct(const char* text, int (*predicate)(XQChar)) {
  return predicate(decodeUnbounded(bytes(text)).cp);
}

int xqzsu8IsCombining(const char* text) {
  const uint32_t cp = decodeUnbounded(bytes(text)).cp;
  if (cp == 0x200C || cp == 0x200D) return 1;
  XQNLS* nls = xq::nlsObject(Exported_XQHandle);
  if (!nls) return 0;
  auto isClass = xq::slotFn<xq::NlsCharClassFn>(nls, xq::NLS_CHAR_CLASS);
  return isClass && isClass(nls, cp, XQ_CLASS_COMBINING) ? 1 : 0;
}

int64_t xqzsu8NumChars(const char* text, int64_t n) { return numChars(utf8Kernels(), text, n); }

int64_t xqzsu8ByteLength(const char* text, int64_t chars) {
  if (!text) return 0;
  const uint8_t* s = bytes(text);
  int64_t i = 0;
  for (int64_t c = 0; c < chars; ++c) i += extentOf(s + i, SEQ_LEN[s[i]]);
  return i;
}

void xqzsu8Lengths(const char* text, int64_t* chars, int64_t* bytesOut) {
  if (!text) return;
  const uint8_t* s = bytes(text);
  int64_t count = 0;
  int64_t i = utf8Kernels().wellFormedPrefix(s, static_cast<int64_t>(std::strlen(text)), &count);
  while (s[i]) {
    i += extentOf(s + i, SEQ_LEN[s[i]]);
    ++count;
  }
  if (chars) *chars = count;
  if (bytesOut) *bytesOut = i;
}

int64_t xqzsu8ValidChars(const char* text, int64_t n, int64_t* offset) {
  return validChars(utf8Kernels(), text, n, offset);
}

int _U8AllChars(const char* character, const char* field, int64_t n) {
  if (n <= 0) return 1;
  const int64_t len = _U8CharSize(character);
  if (len == 1) {
    for (int64_t i = 0; i < n; ++i)
      if (field[i] != character[0]) return 0;
    return 1;
  }
  if (n % len) return 0;
  for (int64_t i = 0; i < n; i += len)
    if (std::memcmp(field + i, character, static_cast<size_t>(len)) != 0) return 0;
  return 1;
}

}  // extern "C"

namespace xq::utf {

// The kernel takes the well-formed stretch ahead (counting its characters);
// then step, which returns the position after one character or a run of
// ASCII, goes on by character for a while before the kernel is asked again,
// so ill-formed text costs the kernel one look per stretch.
// Count false: the caller wants no count, and the kernel makes none.
// A caller that has already asked the kernel for the stretch at the start
// passes where it ended as from: the walk goes on by character from there.
template <bool Count = true, class Step>
int64_t walk(const Utf8Kernels& k, const uint8_t* s, int64_t n, Step step, int64_t from = -1) {
  constexpr int64_t BY_CHARACTER = 64;
  int64_t count = 0;
  for (int64_t i = 0; i < n;) {
    if (from < 0) {
      int64_t chars = 0;
      i += k.wellFormedPrefix(s + i, n - i, Count ? &chars : nullptr);
      count += chars;
    } else {
      i = from;
      from = -1;
    }
    for (const int64_t until = i + BY_CHARACTER; i < n && i < until;) i = step(i, count);
  }
  return count;
}

int64_t stepChars(const Utf8Kernels& k, const char* text, int64_t n) {
  const uint8_t* s = bytes(text);
  return walk(k, s, n, [s](int64_t i, int64_t& count) {
    ++count;
    return i + SEQ_LEN[s[i]];
  });
}

int64_t numChars(const Utf8Kernels& k, const char* text, int64_t n) {
  if (!text || n <= 0) return 0;
  const uint8_t* s = bytes(text);
  return walk(k, s, n, [s, n](int64_t i, int64_t& count) {
    if (s[i] < 0x80 && n - i >= 8 && ascii8(s + i)) {
      count += 8;
      return i + 8;
    }
    ++count;
    return i + extentOf(s + i, n - i);
  });
}

int64_t validChars(const Utf8Kernels& k, const char* text, int64_t n, int64_t* offset) {
  int64_t bad = 0, first = -1;
  const uint8_t* s = bytes(text);
  // Well-formed text, the common case, costs one look of the kernel.
  const int64_t wellFormed = text && n > 0 ? k.wellFormedPrefix(s, n, nullptr) : 0;
  if (text && wellFormed < n) {
    const auto step = [s, n, &bad, &first](int64_t i, int64_t&) {
      if (s[i] < 0x80) return n - i >= 8 && ascii8(s + i) ? i + 8 : i + 1;
      const Decoded c = decodeMulti(s + i, n - i);
      if (c.status) {
        if (first < 0) first = i;
        ++bad;
      }
      return i + c.len;
    };
    walk<false>(k, s, n, step, wellFormed);
  }
  if (offset) *offset = first;
  return bad;
}

}  // namespace xq::utf
