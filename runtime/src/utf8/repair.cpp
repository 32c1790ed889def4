// Repair of ill-formed UTF-8, and the conversions between standard and
// modified UTF-8 (NUL as C0 80, supplementary characters as two 3-byte
// surrogate sequences).
#include "codec.h"
#include "kernels.h"
#include "xq/utf8.h"

using namespace xq::utf;

namespace {

// Repairs and converts UTF-8 by walking the source one character at a time and appending each
// result to an Out, whose n is both the write position and the length reported to the caller. Each
// loop stops at the first piece that does not fit, so the target holds a prefix made of whole
// pieces. The loops record what happened in flags, and finish turns these into the status after
// storing the length. A null source is handled as empty text.
inline const uint8_t* bytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

const uint8_t REPLACEMENT_UTF8[3] = {0xEF, 0xBF, 0xBD};

// An output area that takes whole pieces or nothing.
struct Out {
  uint8_t* d;
  int64_t cap;
  int64_t n = 0;
  // A null target or a capacity of zero or less becomes room 0, so a later put of one or more
  // bytes fails before d is touched.
  Out(char* dst, int64_t capacity) : d(reinterpret_cast<uint8_t*>(dst)), cap(dst && capacity > 0 ? capacity : 0) {}
  bool put(const void* p, int64_t len) {
    // n stays at or below cap, so the subtraction cannot overflow as n + len could. With cap 10
    // and n 8, a 3-byte piece is refused and n stays 8.
    if (cap - n < len) return false;
    if (len > 0) std::memcpy(d + n, p, static_cast<size_t>(len));
    n += len;
    return true;
  }
  bool putByte(uint8_t b) {
    if (n >= cap) return false;
    d[n++] = b;
    return true;
  }
  bool putReplacement() { return put(REPLACEMENT_UTF8, 3); }
  // A UTF-16 unit (a surrogate here) as a 3-byte sequence.
  bool putUnit(uint32_t u) {
    // The unit 0xD83D becomes ED A0 BD: the top 4 bits go in the first byte, then 6 bits in each
    // of the other two.
    const uint8_t b[3] = {static_cast<uint8_t>(0xE0 | (u >> 12)), static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F)),
                          static_cast<uint8_t>(0x80 | (u & 0x3F))};
    return put(b, 3);
  }
};

inline XQStatus finish(Out& out, int64_t* written, bool full, bool replaced) {
  if (written) *written = out.n;
  // A full target outranks a replacement: when both happened, the caller learns only that the
  // target was too small.
  return full ? XQS_UTF8_TARGET_SMALL : replaced ? XQS_UTF8_REPLACED : 0;
}

}  // namespace

extern "C" {

XQStatus xqzsu8ReplaceInvalidChars(const char* src, int64_t n, char* dst, int64_t cap, int64_t* written,
                                   int32_t mode) {
  return replaceInvalid(utf8Kernels(), src, n, dst, cap, written, mode);
}

}  // extern "C"

namespace xq::utf {

XQStatus replaceInvalid(const Utf8Kernels& k, const char* src, int64_t n, char* dst, int64_t cap, int64_t* written,
                        int32_t mode) {
  const char* repl;
  int64_t replLen;
  switch (mode) {
    case XQ_U8_REPLACE_SPACE: repl = " ", replLen = 1; break;
    case XQ_U8_REPLACE_SUB: repl = "\x1A", replLen = 1; break;
    case XQ_U8_REPLACE_XML: repl = "&#xFFFD;", replLen = 8; break;
    case XQ_U8_REPLACE_ESCAPE: repl = "\\uFFFD", replLen = 6; break;
    default: repl = reinterpret_cast<const char*>(REPLACEMENT_UTF8), replLen = 3; break;
  }
  Out out(dst, cap);
  const uint8_t* s = bytes(src);
  bool full = false;
  for (int64_t i = 0, kernelAt = 0; src && i < n;) {
    if (i >= kernelAt) {
      // A well-formed stretch is copied whole when it fits; otherwise the
      // characters go one at a time up to the end of the room.
      int64_t chars = 0;
      const int64_t whole = k.wellFormedPrefix(s + i, n - i, &chars);
      if (whole > 0 && out.put(s + i, whole)) i += whole;
      // For the next 64 source bytes only decode is used, so text with many errors, or a stretch
      // that did not fit, does not cause a kernel scan at each character.
      kernelAt = i + 64;
      // The bulk copy may have taken the last byte, and decode needs at least one.
      if (i >= n) break;
    }
    const Decoded c = decode(s + i, n - i);
    if (!(c.status ? out.put(repl, replLen) : out.put(s + i, c.len))) {
      full = true;
      break;
    }
    i += c.len;
  }
  // The last argument is false, so replaced characters do not show in the status: a repair that
  // fits returns 0.
  return finish(out, written, full, false);
}

}  // namespace xq::utf

extern "C" {

XQStatus xqzsu8Encode(const char* src, int64_t n, char* dst, int64_t cap, int64_t* written, uint32_t flags) {
  const bool nulAsPair = flags & XQ_U8_MOD_NUL_AND_PAIRS;
  // XQ_U8_MOD_NUL_AND_PAIRS wins when both flags are set, so pairs are then written in spite of
  // XQ_U8_MOD_NO_PAIRS.
  const bool pairs = nulAsPair || !(flags & XQ_U8_MOD_NO_PAIRS);
  Out out(dst, cap);
  const uint8_t* s = bytes(src);
  bool full = false, replaced = false;
  for (int64_t i = 0; src && i < n;) {
    const uint8_t b0 = s[i];
    bool ok;
    int64_t used = 1;
    if (b0 == 0 && nulAsPair) {
      ok = out.put("\xC0\x80", 2);
    } else if (b0 < 0x80) {
      ok = out.putByte(b0);
    } else {
      const Decoded c = decode(s + i, n - i);
      used = c.len;
      if (c.status || (c.len == 4 && !pairs)) {
        replaced = true;
        ok = out.putReplacement();
      } else if (c.len == 4) {
        const uint32_t v = c.cp - 0x10000;
        // Room for all 6 bytes is checked first; otherwise a high surrogate could be left without
        // its low half. U+1F600 gives v = 0xF600, hence 0xD83D and 0xDE00, written as ED A0 BD ED
        // B8 80.
        ok = out.cap - out.n >= 6 && out.putUnit(0xD800 + (v >> 10)) && out.putUnit(0xDC00 + (v & 0x3FF));
      } else {
        ok = out.put(s + i, c.len);
      }
    }
    if (!ok) {
      full = true;
      break;
    }
    i += used;
  }
  return finish(out, written, full, replaced);
}

XQStatus xqzsu8Decode(const char* src, int64_t n, char* dst, int64_t cap, int64_t* written, uint32_t flags) {
  Out out(dst, cap);
  const uint8_t* s = bytes(src);
  if (!src || n < 0) n = 0;
  if ((flags & (XQ_U8_MOD_NUL_AND_PAIRS | XQ_U8_MOD_NO_PAIRS)) == XQ_U8_MOD_NO_PAIRS) {
    // A plain copy, cut back to a whole character when it does not all fit.
    int64_t len = n <= out.cap ? n : UTF8_BLENB(src, out.cap);
    out.put(s, len);
    return finish(out, written, len < n, false);
  }
  const bool nul = flags & XQ_U8_MOD_NUL_AND_PAIRS;
  bool full = false, replaced = false;
  uint32_t held = 0;  // a high surrogate waiting for its low half
  // An unpaired high surrogate becomes one replacement, written before anything that follows it so
  // that the output keeps the source order. Returns false only when that replacement does not fit.
  auto flushHeld = [&]() {
    if (!held) return true;
    held = 0;
    replaced = true;
    return out.putReplacement();
  };
  int64_t i = 0;
  while (i < n) {
    const uint8_t b0 = s[i];
    bool ok;
    int64_t used;
    // ED followed by A0 to BF encodes a surrogate, which standard UTF-8 does not allow, so it is
    // caught here before decode sees it.
    if (b0 == 0xED && i + 1 < n && s[i + 1] >= 0xA0 && s[i + 1] <= 0xBF) {
      if (i + 2 < n && isCont(s[i + 2])) {
        // ED A0 BD gives 0xD000 | 0x20 << 6 | 0x3D = 0xD83D.
        const uint32_t u = 0xD000 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
        used = 3;
        if (u < 0xDC00) {
          ok = flushHeld();
          held = u;
        } else if (held) {
          // The held 0xD83D and the low half 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          const uint32_t cp = 0x10000 + ((held - 0xD800) << 10) + (u - 0xDC00);
          uint8_t b[4];
          encodeScalar(cp, b);
          ok = out.put(b, 4);
          if (ok) held = 0;
        } else {
          replaced = true;
          ok = out.putReplacement();
        }
      } else {
        // Both bytes are consumed for one replacement; the byte after them, if there is one, is
        // read afresh in the next round.
        used = 2;
        replaced = true;
        ok = flushHeld() && out.putReplacement();
      }
    } else if (!flushHeld()) {
      ok = false;
      used = 0;
    } else if (b0 == 0xC0 && nul && i + 1 < n && s[i + 1] == 0x80) {
      used = 2;
      ok = out.putByte(0);
    } else if (b0 < 0x80) {
      used = 1;
      ok = out.putByte(b0);
    } else {
      const Decoded c = decode(s + i, n - i);
      used = c.len;
      if (c.status) {
        replaced = true;
        ok = out.putReplacement();
      } else {
        ok = out.put(s + i, c.len);
      }
    }
    if (!ok) {
      full = true;
      break;
    }
    i += used;
  }
  // Source that ends on a high surrogate still owes a replacement. When the target is already full
  // this is skipped, because a 3-byte replacement could fit where a 4-byte character did not.
  if (!full && !flushHeld()) full = true;
  return finish(out, written, full, replaced);
}

}  // extern "C"
