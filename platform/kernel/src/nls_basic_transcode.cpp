// Transcoders between UTF-8 (encoding 20) and XQChar text (encoding 27), in
// either direction and onto themselves, and the byte estimate built on them.
// Ill-formed source becomes U+FFFD: a UTF-8 sequence by ICU's rule (each
// maximal ill-formed part), an XQChar unit that is a surrogate or above
// U+10FFFF one for one.
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "internal.h"
#include "nls_basic.h"
#include "xq/nls.h"

using namespace xq;

namespace xqk {

namespace {

constexpr UChar32 REPLACEMENT = 0xFFFD;

// The host encoding reads and writes as UTF-8.
bool known(int32_t encoding) {
  return encoding == XQ_ENC_UTF8 || encoding == XQ_ENC_XQCHAR || encoding == XQ_ENC_HOST;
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
  bool replaced() const { return replaced_; }

  UChar32 next() {
    UChar32 c;
    if (encoding_ == XQ_ENC_XQCHAR) {
      XQChar unit;
      std::memcpy(&unit, p_ + pos_, sizeof unit);
      pos_ += sizeof unit;
      c = unit <= 0x10FFFF && !U_IS_SURROGATE(unit) ? static_cast<UChar32>(unit) : U_SENTINEL;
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

int64_t encodedSize(int32_t encoding, UChar32 c) { return encoding == XQ_ENC_XQCHAR ? 4 : U8_LENGTH(c); }

void encodeTo(int32_t encoding, UChar32 c, uint8_t* out) {
  if (encoding == XQ_ENC_XQCHAR) {
    const auto unit = static_cast<XQChar>(c);
    std::memcpy(out, &unit, sizeof unit);
  } else {
    int32_t i = 0;
    U8_APPEND_UNSAFE(out, i, c);
  }
}

XQStatus checkSource(int32_t encoding, const void* src, int64_t bytes) {
  if (bytes < 0 || (bytes > 0 && !src)) return XQS_INVALID;
  if (encoding == XQ_ENC_XQCHAR && bytes % 4 != 0) return XQS_INVALID;
  return 0;
}

XQStatus measure(XQTranscoder* tp, const void* src, int64_t srcBytes, int64_t* outBytes) {
  if (!outBytes) return XQS_INVALID;
  *outBytes = 0;
  return measureText(tp->sourceEncoding, src, srcBytes, tp->targetEncoding, outBytes);
}

XQStatus transcode(XQTranscoder* tp, const void* src, int64_t srcBytes, void* target, int64_t targetBytes,
                   int64_t* outBytes, XQConvRecord* record) {
  if (outBytes) *outBytes = 0;
  if (XQStatus st = checkSource(tp->sourceEncoding, src, srcBytes)) return st;
  if (targetBytes < 0 || (targetBytes > 0 && !target)) return XQS_INVALID;
  auto* out = static_cast<uint8_t*>(target);
  Reader reader(tp->sourceEncoding, src, srcBytes);
  int64_t written = 0;
  int64_t needed = 0;
  bool full = false;
  while (!reader.atEnd()) {
    const UChar32 c = reader.next();
    const int64_t size = encodedSize(tp->targetEncoding, c);
    if (!full && written + size <= targetBytes) {
      encodeTo(tp->targetEncoding, c, out + written);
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
  return reader.replaced() ? XQS_UTF8_REPLACED : 0;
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
