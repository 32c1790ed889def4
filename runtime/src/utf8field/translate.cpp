// Translating UTF-8 text: characters through a pair of lists, and every
// occurrence of a word. Output that does not fit ends on a whole character.
#include <cstring>

#include "text.h"
#include "xq/chars.h"
#include "xq/status.h"
#include "xq/utf8.h"
#include "xq/utf8field.h"

using namespace xq::u8field;

namespace {

// Appends as much of the n bytes at src as fits the target, cut back to a
// whole last character; false when not all of them fitted.
struct Output {
  char* target;
  int64_t capacity;
  int64_t used = 0;

  int64_t room() const { return capacity - used; }
  bool put(const char* src, int64_t n) {
    const int64_t take = n <= room() ? n : UTF8_BLENB(src, room());
    if (take > 0) std::memcpy(target + used, src, static_cast<size_t>(take));
    used += take;
    return take == n;
  }
};

bool asciiBytes(const char* p, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (bytes(p)[i] >= 0x80) return false;
  return true;
}

bool badOutput(const char* target, int64_t capacity) { return capacity < 0 || (capacity > 0 && !target); }

// Each source character is looked up among the count characters of the
// from-list; the lists carry no byte length, so their characters are read by
// their extents.
XQStatus translateChars(const char* src, int64_t n, const char* toList, const char* fromList, int64_t count,
                        Output& out) {
  const uint8_t* s = bytes(src);
  for (int64_t i = 0; i < n;) {
    const int64_t e = extent(s + i, n - i);
    const char* put = src + i;
    int64_t putLen = e;
    const char* from = fromList;
    const char* to = toList;
    for (int64_t k = 0; k < count; ++k) {
      const int64_t fromLen = extent(from);
      const int64_t toLen = extent(to);
      if (fromLen == e && std::memcmp(from, src + i, static_cast<size_t>(e)) == 0) {
        put = to;
        putLen = toLen;
        break;
      }
      from += fromLen;
      to += toLen;
    }
    if (putLen > out.room()) return XQS_UTF8_TARGET_SMALL;
    std::memcpy(out.target + out.used, put, static_cast<size_t>(putLen));
    out.used += putLen;
    i += e;
  }
  return 0;
}

}  // namespace

extern "C" {

XQStatus xqzsu8TransliterateLit(const char* src, int64_t n, const char* toList, const char* fromList,
                                int64_t count, char* target, int64_t capacity, int64_t* written) {
  if (written) *written = 0;
  if (badText(src, n) || badOutput(target, capacity) || (count > 0 && (!toList || !fromList)))
    return XQS_INVALID;
  Output out{target, capacity};
  const bool whole = out.put(src, n);
  uint8_t map[256];
  for (int b = 0; b < 256; ++b) map[b] = static_cast<uint8_t>(b);
  for (int64_t k = count - 1; k >= 0; --k) map[bytes(fromList)[k]] = bytes(toList)[k];  // lowest index wins
  uint8_t* t = reinterpret_cast<uint8_t*>(target);
  for (int64_t i = 0; i < out.used; ++i) t[i] = map[t[i]];
  if (written) *written = out.used;
  return whole ? 0 : XQS_UTF8_TARGET_SMALL;
}

XQStatus xqzsu8Transliterate(const char* src, int64_t n, const char* toList, const char* fromList, int64_t count,
                             char* target, int64_t capacity, int64_t* written) {
  if (written) *written = 0;
  if (badText(src, n) || badOutput(target, capacity) || (count > 0 && (!toList || !fromList)))
    return XQS_INVALID;
  if (count <= 0 || (asciiBytes(toList, count) && asciiBytes(fromList, count)))
    return xqzsu8TransliterateLit(src, n, toList, fromList, count < 0 ? 0 : count, target, capacity, written);
  Output out{target, capacity};
  const XQStatus st = translateChars(src, n, toList, fromList, count, out);
  if (written) *written = out.used;
  return st;
}

XQStatus xqzsu8TransliterateText(const char* src, int64_t n, const char* toList, const char* fromList,
                                 int64_t count, char* target, int64_t capacity, int64_t* written) {
  return xqzsu8Transliterate(src, n, toList, fromList, count, target, capacity, written);
}

XQStatus xqzsu8Tranword(const char* src, int64_t n, const char* replacement, int64_t r, const char* word,
                        int64_t w, char* target, int64_t capacity, int64_t* written) {
  if (written) *written = 0;
  if (badText(src, n) || badText(replacement, r) || badText(word, w) || badOutput(target, capacity))
    return XQS_INVALID;
  Output out{target, capacity};
  XQStatus st = 0;
  if (w == 0) {
    if (!out.put(src, n)) st = XQS_UTF8_TARGET_SMALL;
  } else {
    const uint8_t first = bytes(word)[0];
    int64_t i = 0;
    // Source is left over only when some of its result was not written: a
    // word removed by an empty replacement leaves nothing to write, so it is
    // taken even when the target is full. Blanks are text like any other.
    while (i < n) {
      if (w <= n - i && std::memcmp(src + i, word, static_cast<size_t>(w)) == 0) {
        if (!out.put(replacement, r)) {
          st = XQS_UTF8_TARGET_SMALL;
          break;
        }
        i += w;
        continue;
      }
      // Up to the next place where the word may start; one character when
      // that is here.
      int64_t piece;
      if (bytes(src)[i] == first) {
        piece = extent(bytes(src) + i, n - i);
      } else {
        const int64_t next = skMemScan(src + i + 1, n - i - 1, first);
        piece = next < 0 ? n - i : next + 1;
      }
      if (!out.put(src + i, piece)) {
        st = XQS_UTF8_TARGET_SMALL;
        break;
      }
      i += piece;
    }
  }
  if (written) *written = out.used;
  return st;
}

}  // extern "C"
