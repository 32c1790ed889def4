// Transcoders between UTF-8 (encoding 20), XQChar text (encoding 27) and
// ISO-8859-1 (encoding 28, through ICU's converter), in either direction and
// onto themselves, and the byte estimate built on them. A character that
// ISO-8859-1 cannot hold becomes the converter's substitute byte and counts as
// replaced.
// Ill-formed source becomes U+FFFD: a UTF-8 sequence by ICU's rule (each
// maximal ill-formed part), an XQChar unit that is a surrogate or above
// U+10FFFF one for one.
#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "internal.h"
#include "nls_basic.h"
#include "xq/hot.h"
#include "xq/nls.h"

using namespace xq;

namespace xqk {

namespace {

constexpr UChar32 REPLACEMENT = 0xFFFD;

// The host encoding reads and writes as UTF-8.
bool known(int32_t encoding) {
  return encoding == XQ_ENC_UTF8 || encoding == XQ_ENC_XQCHAR || encoding == XQ_ENC_HOST ||
         encoding == XQ_ENC_LATIN1;
}

// ICU's ISO-8859-1 converter, one per thread; it stops at a character it
// cannot map so that the caller substitutes and counts it.
class Latin1 {
 public:
  Latin1() {
    UErrorCode err = U_ZERO_ERROR;
    cnv_ = ucnv_open("ISO-8859-1", &err);
    if (U_SUCCESS(err)) ucnv_setFromUCallBack(cnv_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  }
  ~Latin1() { ucnv_close(cnv_); }

  UChar32 decode(uint8_t byte) {
    UChar out[2];
    UErrorCode err = U_ZERO_ERROR;
    const char in = static_cast<char>(byte);
    const int32_t n = ucnv_toUChars(cnv_, out, 2, &in, 1, &err);
    return U_SUCCESS(err) && n == 1 ? out[0] : REPLACEMENT;
  }

  // The byte for the code point; false when the encoding cannot hold it.
  bool encode(UChar32 c, uint8_t* byte) {
    UChar in[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(in, n, c);
    char out[4];
    UErrorCode err = U_ZERO_ERROR;
    ucnv_reset(cnv_);
    const int32_t len = ucnv_fromUChars(cnv_, out, sizeof out, in, n, &err);
    if (U_SUCCESS(err) && len == 1) {
      *byte = static_cast<uint8_t>(out[0]);
      return true;
    }
    char sub[4];
    int8_t subLen = sizeof sub;
    err = U_ZERO_ERROR;
    ucnv_getSubstChars(cnv_, sub, &subLen, &err);
    *byte = U_SUCCESS(err) && subLen == 1 ? static_cast<uint8_t>(sub[0]) : 0x1A;
    return false;
  }

 private:
  UConverter* cnv_ = nullptr;
};

Latin1& latin1() {
  static thread_local Latin1 converter;
  return converter;
}

struct Transcoder : XQTranscoder {
  bool kernelOwned = false;
};

// Reads the source one code point at a time.
class Reader {
 public:
  Reader(int32_t encoding, const void* src, int64_t bytes)
      : encoding_(encoding), p_(static_cast<const uint8_t*>(src)), n_(bytes) {}

  bool atEnd() const { return pos_ >= n_; }
  int64_t left() const { return n_ - pos_; }
  bool replaced() const { return replaced_; }

  UChar32 next() {
    UChar32 c;
    if (encoding_ == XQ_ENC_XQCHAR) {
      XQChar unit;
      std::memcpy(&unit, p_ + pos_, sizeof unit);
      pos_ += sizeof unit;
      c = unit <= 0x10FFFF && !U_IS_SURROGATE(unit) ? static_cast<UChar32>(unit) : U_SENTINEL;
    } else if (encoding_ == XQ_ENC_LATIN1) {
      c = latin1().decode(p_[pos_++]);
    } else {
      // At most one sequence (4 bytes) per step, so the offsets stay small.
      int32_t i = 0;
      const auto length = static_cast<int32_t>(std::min<int64_t>(n_ - pos_, 4));
      U8_NEXT(p_ + pos_, i, length, c);
      pos_ += i;
    }
    if (c < 0) {
      replaced_ = true;
      c = REPLACEMENT;
    }
    return c;
  }

 private:
  int32_t encoding_;
  const uint8_t* p_;
  int64_t n_;
  int64_t pos_ = 0;
  bool replaced_ = false;
};

int64_t encodedSize(int32_t encoding, UChar32 c) {
  return encoding == XQ_ENC_XQCHAR ? 4 : encoding == XQ_ENC_LATIN1 ? 1 : U8_LENGTH(c);
}

// Writes the code point; false when the encoding held a substitute instead.
bool encodeTo(int32_t encoding, UChar32 c, uint8_t* out) {
  if (encoding == XQ_ENC_LATIN1) return latin1().encode(c, out);
  if (encoding == XQ_ENC_XQCHAR) {
    const auto unit = static_cast<XQChar>(c);
    std::memcpy(out, &unit, sizeof unit);
  } else {
    int32_t i = 0;
    U8_APPEND_UNSAFE(out, i, c);
  }
  return true;
}

XQStatus checkSource(int32_t encoding, const void* src, int64_t bytes) {
  if (bytes < 0 || (bytes > 0 && !src)) return XQS_INVALID;
  if (encoding == XQ_ENC_XQCHAR && bytes % 4 != 0) return XQS_INVALID;
  return 0;
}

// ---------------------------------------------------------------- ASCII runs
// Between XQChar text and UTF-8 an ASCII character is one unit on either
// side: the leading run of them that fits the target is copied directly,
// without the per-character decoding and encoding.
int64_t sourceUnitBytes(int32_t encoding) { return encoding == XQ_ENC_XQCHAR ? 4 : 1; }

bool utf8Like(int32_t encoding) { return encoding == XQ_ENC_UTF8 || encoding == XQ_ENC_HOST; }

// Whole blocks of sixteen ASCII XQChar units, as bytes, from the start of
// at most `limit` units: how many units were copied. The first block that
// holds anything else stops it, unwritten. Wide registers take two blocks
// at once where the processor has them, as text conversion does.
int64_t asciiBlocks(const uint8_t* in, int64_t limit, uint8_t* out) {
  constexpr int64_t kBlock = 16;
  const size_t blocks = narrowAsciiBlocks(reinterpret_cast<const char32_t*>(in), reinterpret_cast<char*>(out),
                                          static_cast<size_t>(limit / kBlock));
  return static_cast<int64_t>(blocks) * kBlock;
}

// How many leading characters were copied to `out` (at most `room`).
int64_t asciiPrefix(int32_t from, int32_t to, const void* src, int64_t srcBytes, uint8_t* out, int64_t room) {
  if (!src || !out || room <= 0) return 0;
  int64_t n = 0;
  if (from == XQ_ENC_XQCHAR && utf8Like(to)) {
    const auto* in = static_cast<const uint8_t*>(src);
    const int64_t limit = std::min(srcBytes / 4, room);
    n = asciiBlocks(in, limit, out);
    for (; n < limit; ++n) {
      XQChar unit;
      std::memcpy(&unit, in + n * 4, sizeof unit);
      if (unit >= 0x80) break;
      out[n] = static_cast<uint8_t>(unit);
    }
  } else if (utf8Like(from) && to == XQ_ENC_XQCHAR) {
    const auto* in = static_cast<const uint8_t*>(src);
    const int64_t limit = std::min(srcBytes, room / 4);
    for (; n < limit; ++n) {
      if (in[n] >= 0x80) break;
      const XQChar unit = in[n];
      std::memcpy(out + n * 4, &unit, sizeof unit);
    }
  }
  return n;
}

XQStatus measure(XQTranscoder* tp, const void* src, int64_t srcBytes, int64_t* outBytes) {
  if (!outBytes) return XQS_INVALID;
  *outBytes = 0;
  return measureText(tp->sourceEncoding, src, srcBytes, tp->targetEncoding, outBytes);
}

// Bytes of the source before its first ill-formed sequence.
int64_t wellFormedPrefix(int32_t encoding, const void* src, int64_t srcBytes) {
  Reader reader(encoding, src, srcBytes);
  int64_t before = 0;
  while (!reader.atEnd()) {
    reader.next();
    if (reader.replaced()) break;
    before = srcBytes - reader.left();
  }
  return before;
}

// The status an armed conversion fault gives on this call, else 0.
[[gnu::cold]] XQStatus takeTranscodeFault() {
  std::atomic<int>& n = K().faults.transcode.n;
  int left = n.load(std::memory_order_relaxed);
  while (left > 0)
    if (n.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
      return left == 1 ? K().faults.transcodeStatus : 0;
  return 0;
}

XQStatus convert(XQTranscoder* tp, const void* src, int64_t srcBytes, void* target, int64_t targetBytes,
                 int64_t* outBytes, XQConvRecord* record);

XQ_HOT
XQStatus transcode(XQTranscoder* tp, const void* src, int64_t srcBytes, void* target, int64_t targetBytes,
                   int64_t* outBytes, XQConvRecord* record) {
  if (g_kernel && K().faults.transcode.n.load(std::memory_order_relaxed) > 0) [[unlikely]] {
    if (const XQStatus fault = takeTranscodeFault()) {
      if (checkSource(tp->sourceEncoding, src, srcBytes) == 0)
        convert(tp, src, wellFormedPrefix(tp->sourceEncoding, src, srcBytes), target, targetBytes, outBytes, record);
      return fault;
    }
  }
  return convert(tp, src, srcBytes, target, targetBytes, outBytes, record);
}

XQ_HOT
XQStatus convert(XQTranscoder* tp, const void* src, int64_t srcBytes, void* target, int64_t targetBytes,
                 int64_t* outBytes, XQConvRecord* record) {
  if (outBytes) *outBytes = 0;
  if (XQStatus st = checkSource(tp->sourceEncoding, src, srcBytes)) return st;
  if (targetBytes < 0 || (targetBytes > 0 && !target)) return XQS_INVALID;
  auto* out = static_cast<uint8_t*>(target);
  // A leading run of ASCII that fits is copied unit for unit; what follows
  // goes through the reader.
  const int64_t ascii = asciiPrefix(tp->sourceEncoding, tp->targetEncoding, src, srcBytes, out, targetBytes);
  const int64_t consumed = ascii * sourceUnitBytes(tp->sourceEncoding);
  Reader reader(tp->sourceEncoding, static_cast<const uint8_t*>(src) + consumed, srcBytes - consumed);
  int64_t written = ascii * (tp->targetEncoding == XQ_ENC_XQCHAR ? 4 : 1);
  int64_t needed = written;
  bool full = false;
  bool substituted = false;
  while (!reader.atEnd()) {
    const UChar32 c = reader.next();
    const int64_t size = encodedSize(tp->targetEncoding, c);
    if (!full && written + size <= targetBytes) {
      if (!encodeTo(tp->targetEncoding, c, out + written)) substituted = true;
      written += size;
    } else {
      full = true;
      if (!record) break;  // nobody asks for the whole size
    }
    needed += size;
  }
  if (outBytes) *outBytes = written;
  if (full) {
    if (record) {
      record->flags |= XQ_CONV_SIZE_REPORTED;
      record->size = needed;
    }
    return XQS_UTF8_TARGET_SMALL;
  }
  return reader.replaced() || substituted ? XQS_UTF8_REPLACED : 0;
}

XQStatus destroy(XQTranscoder* tp) {
  auto* t = static_cast<Transcoder*>(tp);
  if (t->kernelOwned) return 0;
  record("tp.destroy " + std::to_string(t->sourceEncoding) + ">" + std::to_string(t->targetEncoding));
  delete t;
  return 0;
}

}  // namespace

bool transcodable(int32_t sourceEncoding, int32_t targetEncoding) {
  return known(sourceEncoding) && known(targetEncoding);
}

XQTranscoder* makeTranscoder(int32_t sourceEncoding, int32_t targetEncoding, bool kernelOwned) {
  if (!transcodable(sourceEncoding, targetEncoding)) return nullptr;
  auto* t = new Transcoder;
  t->eyecatcher = XQ_EYECATCHER;
  t->reserved = nullptr;
  t->destroy = destroy;
  t->measure = measure;
  t->transcode = transcode;
  t->sourceEncoding = sourceEncoding;
  t->targetEncoding = targetEncoding;
  t->kernelOwned = kernelOwned;
  return t;
}

void releaseTranscoder(XQTranscoder* tp) { delete static_cast<Transcoder*>(tp); }

void failTranscode(XQStatus status, int nth) {
  std::lock_guard<std::recursive_mutex> g(K().mu);
  K().faults.transcodeStatus = status;
  K().faults.transcode = nth;
}

XQStatus measureText(int32_t sourceEncoding, const void* src, int64_t sourceBytes, int32_t targetEncoding,
                     int64_t* outBytes) {
  if (!transcodable(sourceEncoding, targetEncoding)) return XQS_UNSUPPORTED;
  if (XQStatus st = checkSource(sourceEncoding, src, sourceBytes)) return st;
  Reader reader(sourceEncoding, src, sourceBytes);
  int64_t needed = 0;
  while (!reader.atEnd()) needed += encodedSize(targetEncoding, reader.next());
  *outBytes = needed;
  return 0;
}

}  // namespace xqk
