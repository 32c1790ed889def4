// Per-character readers and writers for UTF-8, UTF-16 and UTF-32, and the
// two drivers that run them over whole texts.
#include "codec.h"
#include "kernels.h"

using namespace xq::utf;

namespace {

// Converts text between UTF-8, UTF-16, UCS-2 and 4-byte units. A reader turns bytes into a code
// point and reports the bytes consumed; a writer turns a code point into bytes and reports the
// bytes written. ConvertToUTF32 and ConvertFromUTF32 alternate the two through function pointers,
// but send the UTF-8 pairs to utf8ToUnits and unitsToUtf8, where loads and stores are inlined. A
// replaced character is remembered and the work goes on; a short target or a cut-off character
// stops it, with the output so far still reported.
inline void storeLE32(uint8_t* d, uint32_t v) { std::memcpy(d, &v, 4); }
inline void storeBE32(uint8_t* d, uint32_t v) {
  d[0] = static_cast<uint8_t>(v >> 24);
  d[1] = static_cast<uint8_t>(v >> 16);
  d[2] = static_cast<uint8_t>(v >> 8);
  d[3] = static_cast<uint8_t>(v);
}
// Host byte order, as in storeLE32, which is little-endian on a little-endian host. memcpy puts no
// alignment demand on p.
inline uint32_t loadLE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint32_t loadBE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
inline uint16_t loadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint16_t loadBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline void storeLE16(uint8_t* d, uint32_t u) {
  d[0] = static_cast<uint8_t>(u);
  d[1] = static_cast<uint8_t>(u >> 8);
}
inline void storeBE16(uint8_t* d, uint32_t u) {
  d[0] = static_cast<uint8_t>(u >> 8);
  d[1] = static_cast<uint8_t>(u);
}

// Status of a driver: a stop decides; otherwise whether a character was
// replaced on the way.
inline XQStatus finalStatus(XQStatus stop, bool replaced) {
  return stop ? stop : replaced ? XQS_UTF8_REPLACED : 0;
}

// UTF-8 to 4-byte units, the decoder and the store inlined, with runs of
// ASCII taken eight bytes at a time.
// Host-order units may take the kernel's well-formed stretches (k not
// null); after each stretch the loop goes on by character for a while.
constexpr int64_t BY_CHARACTER = 64;

template <void (*Store)(uint8_t*, uint32_t)>
XQStatus utf8ToUnits(const Utf8Kernels* k, const uint8_t* s, int64_t n, uint8_t* d, int64_t cap, int64_t* written) {
  const int64_t limit = cap / 4;
  int64_t units = 0, i = 0, kernelAt = 0;
  bool replaced = false;
  XQStatus stop = 0;
  while (i < n) {
    // kernelAt starts at 0, so the kernel gets the first try. Where it stops, the next 64 input
    // bytes go by character before it is asked again, which keeps text with many defects from
    // calling it for each one: after a stop at byte 100 it is next called once i reaches 164.
    if (k && i >= kernelAt) {
      int64_t u = 0;
      i += k->decodePrefix(s + i, n - i, d + units * 4, limit - units, &u);
      units += u;
      kernelAt = i + BY_CHARACTER;
      if (i >= n) break;
    }
    // Checked only while input remains, so a text that fills the target exactly succeeds.
    if (units >= limit) {
      stop = XQS_UTF8_TARGET_SMALL;
      break;
    }
    const uint8_t b = s[i];
    if (b < 0x80) {
      if (n - i >= 8 && limit - units >= 8 && ascii8(s + i)) {
        uint8_t* out = d + units * 4;
        for (int k = 0; k < 8; ++k) Store(out + 4 * k, s[i + k]);
        i += 8;
        units += 8;
      } else {
        Store(d + units * 4, b);
        ++i;
        ++units;
      }
      continue;
    }
    const Decoded c = decodeMulti(s + i, n - i);
    // Nothing is stored for a sequence cut off by the end of the text. Other defects store U+FFFD
    // and move on by their extent.
    if (c.status == XQS_UTF8_CUT_SHORT) {
      stop = c.status;
      break;
    }
    replaced |= c.status != 0;
    Store(d + units * 4, c.cp);
    ++units;
    i += c.len;
  }
  if (written) *written = units * 4;
  return finalStatus(stop, replaced);
}

// 4-byte units to UTF-8, with runs of ASCII taken eight units at a time.
template <uint32_t (*Load)(const uint8_t*)>
XQStatus unitsToUtf8(const Utf8Kernels* k, const uint8_t* s, int64_t n, uint8_t* d, int64_t cap, int64_t* written) {
  int64_t units = n / 4, out = 0, kernelAt = units;
  bool replaced = false;
  XQStatus stop = 0;
  for (; units > 0; s += 4, --units) {
    if (k && units <= kernelAt) {
      int64_t w = 0;
      const int64_t used = k->encodePrefix(s, units, d + out, cap - out, &w);
      out += w;
      s += 4 * used;
      units -= used;
      // kernelAt is a number of units left, not a position, and 64 bytes are 16 units: with 100
      // left the kernel is next called at 84. With fewer than 16 left it turns negative and the
      // rest goes by character.
      kernelAt = units - BY_CHARACTER / 4;
      if (units == 0) break;
    }
    uint32_t cp = Load(s);
    const int64_t room = cap - out;
    if (cp < 0x80) {
      if (units >= 8 && room >= 8) {
        uint32_t any = 0;
        uint32_t v[8];
        // The OR of the eight units is below 0x80 only when each of them is, so a single test
        // covers them all.
        for (int k = 0; k < 8; ++k) any |= v[k] = Load(s + 4 * k);
        if (any < 0x80) {
          for (int k = 0; k < 8; ++k) d[out + k] = static_cast<uint8_t>(v[k]);
          out += 8;
          // Only 7 of the 8 units are skipped here, because continue still runs the loop's own
          // step for the last one.
          s += 28;
          units -= 7;
          continue;
        }
      }
      if (room < 1) break;
      d[out++] = static_cast<uint8_t>(cp);
    } else if (cp < 0x800) {
      if (room < 2) break;
      d[out] = static_cast<uint8_t>(0xC0 | (cp >> 6));
      d[out + 1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      out += 2;
    } else if (cp < 0x10000 || cp > 0x10FFFF) {
      // Values above U+10FFFF come here too, because the U+FFFD written for them takes 3 bytes.
      // Room is tested first, so replaced is set only for a character that is written.
      if (room < 3) break;
      if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        cp = REPLACEMENT;
        replaced = true;
      }
      d[out] = static_cast<uint8_t>(0xE0 | (cp >> 12));
      d[out + 1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      d[out + 2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      out += 3;
    } else {
      if (room < 4) break;
      encodeScalar(cp, d + out);
      out += 4;
    }
  }
  if (units > 0) stop = XQS_UTF8_TARGET_SMALL;
  // A short target outranks the 1 to 3 bytes left after the last whole unit.
  if (!stop && n % 4) stop = XQS_UTF8_CUT_SHORT;
  if (written) *written = out;
  return finalStatus(stop, replaced);
}

// Reads one UTF-16 character. A lone low surrogate is replaced; a high surrogate with fewer than 4
// bytes available is cut short, since its partner may still be to come.
template <uint16_t (*Unit)(const uint8_t*)>
XQStatus utf16Read(const uint8_t* src, int64_t avail, uint32_t* cp, int64_t* consumed) {
  if (avail < 2) {
    *cp = REPLACEMENT;
    *consumed = avail > 0 ? avail : 0;
    return XQS_UTF8_CUT_SHORT;
  }
  const uint32_t u = Unit(src);
  if (u < 0xD800 || u > 0xDBFF) {
    const bool low = u >= 0xDC00 && u <= 0xDFFF;
    *cp = low ? REPLACEMENT : u;
    *consumed = 2;
    return low ? XQS_UTF8_REPLACED : 0;
  }
  if (avail < 4) {
    *cp = REPLACEMENT;
    *consumed = 1;
    return XQS_UTF8_CUT_SHORT;
  }
  // Both units are consumed whether or not the second is a low surrogate, so an unpaired high
  // surrogate and its neighbour become one U+FFFD. For D83D DE00 the ten-bit halves 0x3D and 0x200
  // join to 0xF600, and adding 0x10000 gives U+1F600.
  const uint32_t w = Unit(src + 2);
  *consumed = 4;
  if (w < 0xDC00 || w > 0xDFFF) {
    *cp = REPLACEMENT;
    return XQS_UTF8_REPLACED;
  }
  *cp = (((u & 0x3FF) << 10) | (w & 0x3FF)) + 0x10000;
  return 0;
}

// The value is passed on unchecked: surrogates and values above U+10FFFF are left to the writer.
template <uint32_t (*Load)(const uint8_t*)>
XQStatus unitRead(const uint8_t* src, int64_t avail, uint32_t* cp, int64_t* consumed) {
  if (avail < 4) {
    *cp = REPLACEMENT;
    *consumed = avail > 0 ? avail : 0;
    return XQS_UTF8_CUT_SHORT;
  }
  *cp = Load(src);
  *consumed = 4;
  return 0;
}

// Replaces only values above U+10FFFF; a surrogate code point is written unchanged as a single
// unit. A short target leaves dst untouched and its status takes the place of a replaced one.
template <void (*Unit)(uint8_t*, uint32_t)>
XQStatus utf16Write(uint32_t cp, uint8_t* dst, int64_t cap, int64_t* written) {
  XQStatus status = 0;
  if (cp > 0x10FFFF) {
    cp = REPLACEMENT;
    status = XQS_UTF8_REPLACED;
  }
  const int64_t size = cp < 0x10000 ? 2 : 4;
  if (cap < size) {
    *written = 0;
    return XQS_UTF8_TARGET_SMALL;
  }
  if (size == 2) {
    Unit(dst, cp);
  } else {
    // U+1F600 less 0x10000 is 0xF600, whose upper ten bits 0x3D give D83D. The low half needs no
    // subtraction, since 0x10000 has none of the lower ten bits set: 0x200 gives DE00.
    Unit(dst, 0xD800 + (((cp - 0x10000) >> 10) & 0x3FF));
    Unit(dst + 2, 0xDC00 + (cp & 0x3FF));
  }
  *written = size;
  return status;
}

template <void (*Unit)(uint8_t*, uint32_t)>
XQStatus ucs2Write(uint32_t cp, uint8_t* dst, int64_t cap, int64_t* written) {
  if (cap < 2) {
    *written = 0;
    return XQS_UTF8_TARGET_SMALL;
  }
  const bool fits = cp < 0x10000;
  Unit(dst, fits ? cp : REPLACEMENT);
  *written = 2;
  return fits ? 0 : XQS_UTF8_REPLACED;
}

template <void (*Store)(uint8_t*, uint32_t)>
XQStatus unitWrite(uint32_t cp, uint8_t* dst, int64_t cap, int64_t* written) {
  if (cap < 4) {
    *written = 0;
    return XQS_UTF8_TARGET_SMALL;
  }
  Store(dst, cp);
  *written = 4;
  return 0;
}
}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Readers.

XQStatus UTF8_UTF32(const uint8_t* src, int64_t avail, uint32_t* cp, int64_t* consumed) {
  if (avail <= 0) {
    *cp = REPLACEMENT;
    *consumed = 0;
    return XQS_UTF8_CUT_SHORT;
  }
  const Decoded c = decode(src, avail);
  *cp = c.cp;
  *consumed = c.len;
  return c.status;
}


// Here the plain name reads big-endian units and _SWAP little-endian ones; for the UTF-16 writers
// below it is the other way round.
XQStatus UTF16_UTF32(const uint8_t* src, int64_t avail, uint32_t* cp, int64_t* consumed) {
  return utf16Read<loadBE16>(src, avail, cp, consumed);
}
XQStatus UTF16_UTF32_SWAP(const uint8_t* src, int64_t avail, uint32_t* cp, int64_t* consumed) {
  return utf16Read<loadLE16>(src, avail, cp, consumed);
}
XQStatus COPY_UTF32b(const uint8_t* src, int64_t avail, uint32_t* cp, int64_t* consumed) {
  return unitRead<loadBE32>(src, avail, cp, consumed);
}
XQStatus COPY_UTF32b_SWAP(const uint8_t* src, int64_t avail, uint32_t* cp, int64_t* consumed) {
  return unitRead<loadLE32>(src, avail, cp, consumed);
}

// ---------------------------------------------------------------------------
// Writers.

XQStatus UTF32_UTF8(uint32_t cp, uint8_t* dst, int64_t cap, int64_t* written) {
  // For a value to be replaced encodedSize gives 3, the size of U+FFFD, so the room tested is the
  // room encode uses.
  const int size = encodedSize(cp);
  if (cap < size) {
    *written = 0;
    return XQS_UTF8_TARGET_SMALL;
  }
  bool replaced = false;
  *written = encode(cp, dst, &replaced);
  return replaced ? XQS_UTF8_REPLACED : 0;
}

XQStatus UTF16_UTF8(uint32_t unit, uint8_t* dst, int64_t cap, int64_t* written) {
  return UTF32_UTF8(unit & 0xFFFF, dst, cap, written);
}


XQStatus UTF32_UTF16s(uint32_t cp, uint8_t* dst, int64_t cap, int64_t* written) {
  return utf16Write<storeLE16>(cp, dst, cap, written);
}
XQStatus UTF32_UTF16s_SWAP(uint32_t cp, uint8_t* dst, int64_t cap, int64_t* written) {
  return utf16Write<storeBE16>(cp, dst, cap, written);
}
XQStatus UTF32_UTF16(uint32_t cp, uint8_t* dst, int64_t cap, int64_t* written) {
  return ucs2Write<storeLE16>(cp, dst, cap, written);
}
XQStatus UTF32_UTF16_SWAP(uint32_t cp, uint8_t* dst, int64_t cap, int64_t* written) {
  return ucs2Write<storeBE16>(cp, dst, cap, written);
}
XQStatus COPY_UTF32(uint32_t cp, uint8_t* dst, int64_t cap, int64_t* written) {
  return unitWrite<storeBE32>(cp, dst, cap, written);
}
XQStatus COPY_UTF32_SWAP(uint32_t cp, uint8_t* dst, int64_t cap, int64_t* written) {
  return unitWrite<storeLE32>(cp, dst, cap, written);
}

// ---------------------------------------------------------------------------
// Drivers.

XQStatus ConvertToUTF32(const void* src, int64_t srcBytes, void* dst, int64_t cap, int64_t* written,
                        XQUtfReader reader, XQUtfWriter writer) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  if (!s || srcBytes <= 0) {
    if (written) *written = 0;
    return 0;
  }
  if (!d || cap < 0) cap = 0;
  // These pairs skip the calls through pointers. Only the host-order pair can use the kernels;
  // big-endian units go through the same template with null in their place.
  if (reader == UTF8_UTF32 && writer == COPY_UTF32_SWAP) return toXQChar(utf8Kernels(), s, srcBytes, d, cap, written);
  if (reader == UTF8_UTF32 && writer == COPY_UTF32)
    return utf8ToUnits<storeBE32>(nullptr, s, srcBytes, d, cap, written);

  const int64_t limit = cap / 4;
  int64_t units = 0, left = cap;
  bool replaced = false;
  XQStatus stop = 0;
  while (srcBytes > 0) {
    if (units >= limit) {
      stop = XQS_UTF8_TARGET_SMALL;
      break;
    }
    uint32_t cp = 0;
    int64_t used = 0;
    XQStatus st = reader(s, srcBytes, &cp, &used);
    if (st == XQS_UTF8_REPLACED) {
      replaced = true;
    } else if (st) {
      stop = st;
      break;
    }
    if (used <= 0 || used > srcBytes) {  // a reader that does not advance would never end
      stop = XQS_INVALID;
      break;
    }
    s += used;
    srcBytes -= used;
    int64_t w = 0;
    st = writer(cp, d, left, &w);
    if (st == XQS_UTF8_REPLACED) {
      replaced = true;
    } else if (st) {
      stop = st;
      break;
    }
    ++units;
    left -= w;
    d += 4;
  }
  if (written) *written = units * 4;
  return finalStatus(stop, replaced);
}

// Takes the writer before the reader, the reverse of ConvertToUTF32. Characters written here vary
// in size, so total adds up what each writer call reports.
XQStatus ConvertFromUTF32(const void* src, int64_t srcBytes, void* dst, int64_t cap, int64_t* written,
                          XQUtfWriter writer, XQUtfReader reader) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  if (!s || srcBytes < 4) {
    if (written) *written = 0;
    return s && srcBytes > 0 ? XQS_UTF8_CUT_SHORT : 0;
  }
  if (!d || cap < 0) cap = 0;
  if (writer == UTF32_UTF8 && reader == COPY_UTF32b_SWAP) return fromXQChar(utf8Kernels(), s, srcBytes, d, cap, written);
  if (writer == UTF32_UTF8 && reader == COPY_UTF32b)
    return unitsToUtf8<loadBE32>(nullptr, s, srcBytes, d, cap, written);

  int64_t units = srcBytes / 4, left = cap, total = 0;
  bool replaced = false;
  XQStatus stop = 0;
  while (units > 0) {
    if (left <= 0) {
      stop = XQS_UTF8_TARGET_SMALL;
      break;
    }
    uint32_t cp = 0;
    int64_t used = 0;
    // The reader is handed exactly one unit, and neither its status nor used is looked at: the
    // source moves on by 4 regardless, and a bad value is left to the writer.
    reader(s, 4, &cp, &used);
    int64_t w = 0;
    const XQStatus st = writer(cp, d, left, &w);
    if (st == XQS_UTF8_REPLACED) {
      replaced = true;
    } else if (st) {
      stop = st;
      break;
    }
    s += 4;
    --units;
    d += w;
    left -= w;
    total += w;
  }
  if (!stop && srcBytes % 4) stop = XQS_UTF8_CUT_SHORT;
  if (written) *written = total;
  return finalStatus(stop, replaced);
}

// ---------------------------------------------------------------------------
// Unit readers.

uint16_t Byte2Word(const uint8_t* p) { return loadLE16(p); }
uint16_t Byte2Word_swap(const uint8_t* p) { return loadBE16(p); }
// Assembled by shifts, so little-endian on any host, unlike loadLE32. The casts keep p[3] << 24
// out of signed arithmetic.
uint32_t Byte2DWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint32_t Byte2DWord_swap(const uint8_t* p) { return loadBE32(p); }
uint32_t BYTE_UTF16_UTF32(const uint8_t* p) { return loadBE16(p); }
uint32_t BYTE_UTF16_UTF32_SWAP(const uint8_t* p) { return loadLE16(p); }

// ---------------------------------------------------------------------------
// Others.

XQStatus UTF8_UTF16(const uint8_t* src, int64_t avail, uint16_t units[2], int64_t* consumed) {
  uint32_t cp = 0;
  if (UTF8_UTF32(src, avail, &cp, consumed) != 0) {
    units[0] = static_cast<uint16_t>(REPLACEMENT);
    return XQS_UTF8_REPLACED;
  }
  if (cp < 0x10000) {
    units[0] = static_cast<uint16_t>(cp);
  } else {
    units[0] = static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
    // units[1] is written only here. Decoded UTF-8 has no surrogate code points, so a caller can
    // tell a pair by units[0] lying in D800-DBFF: U+10000 gives D800 DC00.
    units[1] = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
  }
  return 0;
}

XQStatus COPY_UTF(const uint8_t* src, int64_t srcBytes, uint8_t* dst, int64_t cap, int64_t* written) {
  if (srcBytes < 0) srcBytes = 0;
  if (cap < 0) cap = 0;
  const int64_t n = srcBytes < cap ? srcBytes : cap;
  // memmove allows the buffers to overlap. The copy is by bytes, so a short target may end inside
  // a character.
  if (n > 0) std::memmove(dst, src, static_cast<size_t>(n));
  *written = n;
  return srcBytes > cap ? XQS_UTF8_TARGET_SMALL : 0;
}

int isLegalUTF8(const uint8_t* p, int64_t len, int64_t* outLen) {
  *outLen = len;
  if (len == 0) return 1;
  if (len < 0 || len > 4) {  // no well-formed sequence is that long
    *outLen = 0;
    return 0;
  }
  // For an illegal sequence outLen ends up as the offset of the first fault, so the checks run
  // from back to front and a later one overwrites the offset with one no larger. E2 28 A1 fails at
  // 1; E0 80 80 has proper continuation bytes but is overlong, which also gives 1; a bad lead byte
  // gives 0. len is not compared with the length the lead byte implies.
  int legal = 1;
  for (int64_t pos = len - 1; pos >= 1; --pos) {
    if (!isCont(p[pos])) {
      legal = 0;
      *outLen = pos;
    }
  }
  if (len >= 2 && isCont(p[1]) && !secondInRange(p[0], p[1])) {
    legal = 0;
    *outLen = 1;
  }
  if (!LEAD_VALID[p[0]]) {
    legal = 0;
    *outLen = 0;
  }
  return legal;
}

}  // extern "C"

namespace xq::utf {

// The kernels work on host-order units, so they are paired with storeLE32 and not with the
// big-endian store.
XQStatus toXQChar(const Utf8Kernels& k, const uint8_t* s, int64_t n, uint8_t* d, int64_t cap, int64_t* written) {
  return utf8ToUnits<storeLE32>(&k, s, n, d, cap, written);
}

XQStatus fromXQChar(const Utf8Kernels& k, const uint8_t* s, int64_t n, uint8_t* d, int64_t cap, int64_t* written) {
  return unitsToUtf8<loadLE32>(&k, s, n, d, cap, written);
}

}  // namespace xq::utf
