// Text conversion and the kernel's format language.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define XQK_TEXT_AVX2 1
#define XQK_AVX2 __attribute__((target("avx2")))
#endif

#include "internal.h"

namespace xqk {

namespace {

// Text that is mostly ASCII goes through in blocks of this many characters;
// other text a character at a time, with no second look at a block that held
// anything else.
constexpr size_t kBlock = 16;

// Sixteen ASCII bytes as XQChar text; false, and nothing written, when one
// of them is not ASCII. A line feed among them sets lineFeed.
bool widenBlock(const unsigned char* in, char32_t* out, bool& lineFeed) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  if (_mm_movemask_epi8(v) != 0) return false;
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))) != 0) lineFeed = true;
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
  auto* o = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(o, _mm_unpacklo_epi16(lo, zero));
  _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(lo, zero));
  _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(hi, zero));
  _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(hi, zero));
#else
  unsigned any = 0;
  for (size_t k = 0; k < kBlock; ++k) any |= in[k];
  if (any >= 0x80) return false;
  for (size_t k = 0; k < kBlock; ++k) {
    out[k] = in[k];
    if (in[k] == '\n') lineFeed = true;
  }
#endif
  return true;
}

// Sixteen ASCII characters as bytes; false, and nothing written, when one of
// them is not ASCII.
bool narrowBlock(const char32_t* in, char* out) {
#if defined(__SSE2__)
  const auto* i = reinterpret_cast<const __m128i*>(in);
  const __m128i a = _mm_loadu_si128(i), b = _mm_loadu_si128(i + 1), c = _mm_loadu_si128(i + 2),
                d = _mm_loadu_si128(i + 3);
  const __m128i high = _mm_and_si128(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)), _mm_set1_epi32(~0x7F));
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) != 0xFFFF) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
#else
  uint32_t any = 0;
  for (size_t k = 0; k < kBlock; ++k) any |= static_cast<uint32_t>(in[k]);
  if (any >= 0x80) return false;
  for (size_t k = 0; k < kBlock; ++k) out[k] = static_cast<char>(in[k]);
#endif
  return true;
}

#if defined(XQK_TEXT_AVX2)
bool cpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool kAvx2 = cpuHasAvx2();

// Pairs of ASCII blocks at once, on processors that have the wide
// registers: the number of blocks widened, an even number, which stops
// before the first pair that holds anything else. A line feed among those
// widened sets lineFeed.
XQK_AVX2 size_t widenPairs(const unsigned char* in, char32_t* out, size_t blocks, bool& lineFeed) {
  const __m256i lf = _mm256_set1_epi8('\n');
  __m256i seen = _mm256_setzero_si256();
  size_t k = 0;
  for (; k + 2 <= blocks; k += 2) {
    const unsigned char* i = in + k * kBlock;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(i));
    if (_mm256_movemask_epi8(v) != 0) break;
    seen = _mm256_or_si256(seen, _mm256_cmpeq_epi8(v, lf));
    auto* o = reinterpret_cast<__m256i*>(out + k * kBlock);
    // Unrolled: a loop of four costs as much again as the conversions.
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q)
      _mm256_storeu_si256(o + q, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(i + 8 * q))));
  }
  if (!_mm256_testz_si256(seen, seen)) lineFeed = true;
  return k;
}

// The same towards bytes: pairs of blocks of ASCII characters.
XQK_AVX2 size_t narrowPairs(const char32_t* in, char* out, size_t blocks) {
  const __m256i high = _mm256_set1_epi32(~0x7F);
  // The packs work within each half of the registers; this puts the four
  // characters of each quarter back in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  size_t k = 0;
  for (; k + 2 <= blocks; k += 2) {
    const auto* i = reinterpret_cast<const __m256i*>(in + k * kBlock);
    const __m256i a = _mm256_loadu_si256(i), b = _mm256_loadu_si256(i + 1), c = _mm256_loadu_si256(i + 2),
                  d = _mm256_loadu_si256(i + 3);
    if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d)), high)) break;
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k * kBlock), _mm256_permutevar8x32_epi32(bytes, order));
  }
  return k;
}
#endif

// The number of the next `blocks` blocks that are ASCII, each converted as
// it is found.
size_t widenRun(const unsigned char* in, char32_t* out, size_t blocks, bool& lineFeed) {
  size_t k = 0;
#if defined(XQK_TEXT_AVX2)
  if (kAvx2) k = widenPairs(in, out, blocks, lineFeed);
#endif
  for (; k < blocks && widenBlock(in + k * kBlock, out + k * kBlock, lineFeed); ++k) {
  }
  return k;
}

size_t narrowRun(const char32_t* in, char* out, size_t blocks) {
  size_t k = 0;
#if defined(XQK_TEXT_AVX2)
  if (kAvx2) k = narrowPairs(in, out, blocks);
#endif
  for (; k < blocks && narrowBlock(in + k * kBlock, out + k * kBlock); ++k) {
  }
  return k;
}

}  // namespace

std::u32string widen(const std::string& s) { return widenText(s); }

std::u32string widenText(std::string_view s) {
  std::u32string out;
  widenInto(s, out);
  return out;
}

bool widenInto(std::string_view s, std::u32string& out) {
  // Never more characters than bytes: the characters are written straight
  // into room for as many as the text has bytes, over what out already
  // holds, so that only its growth is zero-filled, and then cut to length.
  const size_t n = s.size();
  if (out.size() < n) out.resize(n);
  char32_t* to = out.data();
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0, o = 0, slowUntil = 0;
  bool lineFeed = false;
  while (i < n) {
    if (i >= slowUntil && n - i >= kBlock) {
      const size_t blocks = (n - i) / kBlock;
      const size_t k = widenRun(bytes + i, to + o, blocks, lineFeed);
      i += k * kBlock;
      o += k * kBlock;
      if (k == blocks) {
        // The last few bytes of text that was ASCII so far go as one block
        // that ends with the text, over characters already written the same.
        if (i < n && i == o && widenBlock(bytes + n - kBlock, to + n - kBlock, lineFeed)) o = i = n;
        continue;
      }
      slowUntil = i + kBlock;
    }
    unsigned char c = bytes[i];
    char32_t cp;
    int len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; len = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; len = 3; }
    else if ((c >> 3) == 30) { cp = c & 0x07; len = 4; }
    else { to[o++] = 0xFFFD; ++i; continue; }
    if (i + len > n) { to[o++] = 0xFFFD; break; }
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3F);
    // A line feed, or an overlong form of one.
    if (cp == U'\n') lineFeed = true;
    to[o++] = cp;
    i += len;
  }
  out.resize(o);
  return lineFeed;
}

size_t narrowAsciiBlocks(const char32_t* in, char* out, size_t blocks) { return narrowRun(in, out, blocks); }

std::string narrow(const std::u32string& t) { return narrowText(t); }

std::string narrowText(std::u32string_view t) {
  std::string out;
  narrowInto(t, out);
  return out;
}

void narrowInto(std::u32string_view t, std::string& out) {
  // Enough room for ASCII text; what out already holds is written over, not
  // cleared first, and only the growth is zero-filled.
  if (out.size() < t.size()) out.resize(t.size());
  size_t o = 0, slowUntil = 0;
  auto room = [&](size_t bytes) {
    if (out.size() - o < bytes) out.resize(std::max(out.size() * 2, o + bytes));
  };
  for (size_t i = 0; i < t.size();) {
    if (i >= slowUntil && t.size() - i >= kBlock) {
      room(kBlock);
      // A run of ASCII blocks, as far as the text and the room go.
      const size_t blocks = std::min(t.size() - i, out.size() - o) / kBlock;
      const size_t k = narrowRun(t.data() + i, out.data() + o, blocks);
      i += k * kBlock;
      o += k * kBlock;
      if (k == blocks) continue;
      slowUntil = i + kBlock;
    }
    room(4);
    char32_t cp = t[i++];
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) out[o++] = static_cast<char>(cp);
    else if (cp < 0x800) { out[o++] = static_cast<char>(0xC0 | (cp >> 6)); out[o++] = static_cast<char>(0x80 | (cp & 0x3F)); }
    else if (cp < 0x10000) {
      out[o++] = static_cast<char>(0xE0 | (cp >> 12));
      out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out[o++] = static_cast<char>(0xF0 | (cp >> 18));
      out[o++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out.resize(o);
}

std::u32string fromXQ(const XQChar* text, int64_t len) { return std::u32string(viewXQ(text, len)); }

std::u32string_view viewXQ(const XQChar* text, int64_t len) {
  if (!text) return {};
  if (len <= 0) {
    len = 0;
    while (text[len]) ++len;
  }
  return std::u32string_view(reinterpret_cast<const char32_t*>(text), static_cast<size_t>(len));
}

std::u32string widenUtf8(const std::string& utf8) { return widen(utf8); }
std::string narrowUtf32(const std::u32string& text) { return narrow(text); }

namespace {

void pad(std::u32string& out, std::u32string&& piece, int width, bool left) {
  const int fill = width > static_cast<int>(piece.size()) ? width - static_cast<int>(piece.size()) : 0;
  if (!left) out.append(fill, U' ');
  // A format that is one conversion ("%hs") takes the piece as it is.
  if (out.empty())
    out = std::move(piece);
  else
    out += piece;
  if (left) out.append(fill, U' ');
}

std::u32string ascii(const char* s) {
  std::u32string out;
  for (; *s; ++s) out.push_back(static_cast<unsigned char>(*s));
  return out;
}

}  // namespace

namespace {
std::u32string renderParsed(std::u32string_view f, va_list ap);
}  // namespace

std::u32string render(std::u32string_view f, va_list ap, bool* noLineFeed) {
  // The formats the host and most callers log text with, and the one a
  // socket consumer re-logs with: one narrow string, at most so many bytes
  // of it with "%.*hs", taken as it is without the parse, into the storage
  // of the text this thread released last. The parse has a function of its
  // own, so that this path does not set up its frame.
  const bool whole = f.size() == 3 && f[0] == U'%' && f[1] == U'h' && f[2] == U's';
  if (whole || (f.size() == 5 && f[0] == U'%' && f[1] == U'.' && f[2] == U'*' && f[3] == U'h' && f[4] == U's')) {
    const int precision = whole ? -1 : va_arg(ap, int);
    const char* s = va_arg(ap, const char*);
    if (!s) s = "(null)";
    const size_t n = precision >= 0 ? strnlen(s, static_cast<size_t>(precision)) : std::strlen(s);
    std::u32string out = takeReleasedText();
    const bool lineFeed = widenInto(std::string_view(s, n), out);
    if (noLineFeed) *noLineFeed = !lineFeed;
    return out;
  }
  return renderParsed(f, ap);
}

namespace {
std::u32string renderParsed(std::u32string_view f, va_list ap) {
  std::u32string out;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != U'%') { out.push_back(f[i]); continue; }
    if (++i >= f.size()) break;
    if (f[i] == U'%') { out.push_back(U'%'); continue; }
    std::string spec = "%";
    bool left = false;
    bool wideText = false;
    if (f[i] == U'U') {  // "%Us", "%U.*s": XQChar text
      wideText = true;
      if (++i >= f.size()) break;
    }
    while (i < f.size() && std::u32string_view(U"-+ #0").find(f[i]) != std::u32string_view::npos) {
      if (f[i] == U'-') left = true;
      spec.push_back(static_cast<char>(f[i++]));
    }
    int width = -1, precision = -1;
    if (i < f.size() && f[i] == U'*') { width = va_arg(ap, int); ++i; }
    else { width = 0; while (i < f.size() && f[i] >= U'0' && f[i] <= U'9') width = width * 10 + (f[i++] - U'0'); }
    if (width < 0) { left = true; width = -width; }
    if (i < f.size() && f[i] == U'.') {
      ++i;
      if (i < f.size() && f[i] == U'*') { precision = va_arg(ap, int); ++i; }
      else { precision = 0; while (i < f.size() && f[i] >= U'0' && f[i] <= U'9') precision = precision * 10 + (f[i++] - U'0'); }
    }
    std::string length;
    while (i < f.size() && std::u32string_view(U"hlzjtUL").find(f[i]) != std::u32string_view::npos) {
      if (f[i] == U'U') wideText = true;
      else length.push_back(static_cast<char>(f[i]));
      ++i;
    }
    if (i >= f.size()) break;
    const char32_t conv = f[i];
    char buf[512];
    // The C library's spec of the conversion, which only numbers use.
    auto numberSpec = [&] {
      std::string c = spec;
      if (width > 0) c += std::to_string(width);
      if (precision >= 0) {
        c += '.';
        c += std::to_string(precision);
      }
      return c;
    };
    switch (conv) {
      case U'd': case U'i': case U'u': case U'x': case U'X': case U'o': {
        const std::string cspec = numberSpec();
        const char c = static_cast<char>(conv);
        if (length == "ll" || length == "l" || length == "z" || length == "j" || length == "t") {
          long long v = va_arg(ap, long long);
          std::snprintf(buf, sizeof buf, (cspec + "ll" + c).c_str(), v);
        } else {
          int v = va_arg(ap, int);
          if (length == "h") v = (c == 'd' || c == 'i') ? static_cast<short>(v) : static_cast<unsigned short>(v);
          std::snprintf(buf, sizeof buf, (cspec + c).c_str(), v);
        }
        out += ascii(buf);
        break;
      }
      case U'g': case U'G': case U'f': case U'F': case U'e': case U'E': {
        const std::string cspec = numberSpec();
        double v = va_arg(ap, double);
        std::snprintf(buf, sizeof buf, (cspec + static_cast<char>(conv)).c_str(), v);
        out += ascii(buf);
        break;
      }
      case U'p': {
        void* v = va_arg(ap, void*);
        std::snprintf(buf, sizeof buf, "%p", v);
        std::u32string piece = ascii(buf);
        if (piece.rfind(U"0x", 0) == 0 && spec.find('#') == std::string::npos) {
          // "0x%p" in formats already prints the prefix.
          piece = piece.substr(2);
        }
        pad(out, std::move(piece), width, left);
        break;
      }
      case U'c': {
        int v = va_arg(ap, int);
        pad(out, std::u32string(1, static_cast<char32_t>(v)), width, left);
        break;
      }
      case U's': case U'S': {
        std::u32string piece;
        if (length == "h") {
          const char* s = va_arg(ap, const char*);
          if (!s) s = "(null)";
          size_t n = precision >= 0 ? strnlen(s, static_cast<size_t>(precision)) : std::strlen(s);
          piece = widenText(std::string_view(s, n));
        } else {
          (void)wideText;
          const XQChar* s = va_arg(ap, const XQChar*);
          if (!s) piece = U"(null)";
          else if (precision >= 0) piece.assign(reinterpret_cast<const char32_t*>(s), static_cast<size_t>(precision));
          else piece = fromXQ(s, 0);
        }
        pad(out, std::move(piece), width, left);
        break;
      }
      default:
        out.push_back(U'%');
        out.push_back(conv);
        break;
    }
  }
  return out;
}
}  // namespace

std::u32string renderStatus(XQStatus status, va_list ap) {
  if (std::u32string fromTable; renderFromMessageTable(status, ap, fromTable)) return fromTable;
  std::u32string format;
  {
    std::lock_guard<std::recursive_mutex> g(K().mu);
    auto it = K().catalogue.find(status);
    if (it != K().catalogue.end()) format = it->second;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", status);
  if (format.empty()) return widen(hex);
  return render(format, ap);
}

XQStatus toBuffer(const std::u32string& text, XQChar* buf, int64_t cap, int64_t* outLen) {
  const int64_t n = static_cast<int64_t>(text.size());
  const int64_t copy = buf ? std::min<int64_t>(n, std::max<int64_t>(cap, 0)) : 0;
  if (copy > 0) std::memcpy(buf, text.data(), static_cast<size_t>(copy) * sizeof(XQChar));
  if (outLen) *outLen = n;
  return copy < n ? XQS_BUFFER_SMALL : 0;
}

}  // namespace xqk
