// Transcoding between XQChar text and UTF-8 through converters of the
// kernel's national-language object.
#include "util_pool.h"
#include "xq/nls.h"
#include "xq/status.h"
#include "xq/transcoder.h"
#include "zovutil.h"

using namespace xq;
using zovutil::poolAlloc;
using zovutil::poolFree;

namespace {

// A converter that the caller destroys when it goes out of scope.
class Converter {
 public:
  // tp_ stays null when there is no national-language object, so users of the class test get()
  // first and report XQS_NOMEM.
  explicit Converter(bool fromXQChar) {
    XQNLS* nls = nlsObject(Exported_XQHandle);
    if (!nls) return;
    tp_ = fromXQChar ? slotFn<NlsTPCreateFromXQCharFn>(nls, NLS_TP_CREATE_FROM_XQCHAR)(nls, XQ_ENC_UTF8, 0, nullptr)
                     : slotFn<NlsTPCreateToXQCharFn>(nls, NLS_TP_CREATE_TO_XQCHAR)(nls, XQ_ENC_UTF8, 0, nullptr);
  }
  ~Converter() {
    if (tp_) tp_->destroy(tp_);
  }
  // A copy would hold the same tp_, and the second destructor would destroy it again.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  XQTranscoder* get() const { return tp_; }

 private:
  XQTranscoder* tp_ = nullptr;
};

// XQChar text to UTF-8, measured first so that any text fits.
XQStatus fromXQChar(XQPool* pool, const XQChar* text, int64_t chars, char** out, int64_t* outLength) {
  if (!out) return XQS_INVALID;
  *out = nullptr;
  if (outLength) *outLength = 0;
  if (chars < 0) return XQS_INVALID;
  Converter tp(true);
  if (!tp.get()) return XQS_NOMEM;
  const int64_t sourceBytes = chars * int64_t(sizeof(XQChar));
  int64_t need = 0;
  if (XQStatus rc = tp.get()->measure(tp.get(), text, sourceBytes, &need)) return rc;
  // The byte beyond the measured need is for the NUL. transcode is told only need, so writing
  // buffer[written] stays inside the block.
  auto* buffer = static_cast<char*>(poolAlloc(pool, size_t(need) + 1));
  if (!buffer) return XQS_NOMEM;
  int64_t written = 0;
  if (XQStatus rc = tp.get()->transcode(tp.get(), text, sourceBytes, buffer, need, &written, nullptr)) {
    // Any nonzero status discards the text: *out is still null, so nobody else could free this
    // buffer.
    poolFree(pool, buffer);
    return rc;
  }
  buffer[written] = '\0';
  *out = buffer;
  if (outLength) *outLength = written;
  return 0;
}

// UTF-8 to XQChar into a zero-filled buffer of 4 x bytes + extra bytes,
// converting at most 4 x bytes.
XQStatus toXQChar(XQPool* pool, const char* text, int64_t bytes, size_t extra, XQChar** out, int64_t* outChars) {
  if (!out || !outChars) return XQS_INVALID;
  *out = nullptr;
  *outChars = 0;
  // The bound keeps 4 x bytes at or below INT64_MAX / 2, so neither the limit nor the added extra
  // overflows.
  if (bytes < 0 || bytes > INT64_MAX / 8) return XQS_INVALID;
  Converter tp(false);
  if (!tp.get()) return XQS_NOMEM;
  // A UTF-8 byte yields at most one character, and a UTF-32 character takes 4 bytes, so the output
  // cannot outgrow this. A two-byte character gives limit 8, written 4 and a count of 1.
  const int64_t limit = 4 * bytes;
  auto* buffer = static_cast<XQChar*>(poolAlloc(pool, size_t(limit) + extra, true));
  if (!buffer) return XQS_NOMEM;
  int64_t written = 0;
  if (XQStatus rc = tp.get()->transcode(tp.get(), text, bytes, buffer, limit, &written, nullptr)) {
    poolFree(pool, buffer);
    return rc;
  }
  *out = buffer;
  *outChars = written / int64_t(sizeof(XQChar));
  return 0;
}

}  // namespace

extern "C" {

XQStatus utilTranscodeXQCharToCharU8(XQPool* pool, const XQChar* text, int64_t chars, char** out,
                                     int64_t* outLength) {
  // Refused before fromXQChar runs, so *out is not even set to null in this case.
  if (!outLength) return XQS_INVALID;
  return fromXQChar(pool, text, chars, out, outLength);
}

XQStatus utilTranscodeXQCharToCharNTS(XQPool* pool, const XQChar* text, int64_t chars, char** out,
                                      int64_t* outLength) {
  if (!outLength) return XQS_INVALID;
  return fromXQChar(pool, text, chars, out, outLength);
}

XQStatus utilTranscodeXQCharToChar(XQPool* pool, const XQChar* text, int64_t chars, char** out,
                                   int64_t* outLength) {
  // A null outLength is accepted here; the caller then finds the end of the text by its NUL.
  return fromXQChar(pool, text, chars, out, outLength);
}

XQStatus utilTranscodeCharToXQCharNTS(XQPool* pool, const char* text, int64_t bytes, XQChar** out,
                                      int64_t* outChars) {
  // The extra zero XQChar ends the text even when every byte became a character, as with ASCII.
  return toXQChar(pool, text, bytes, sizeof(XQChar), out, outChars);
}

XQStatus utilTranscodeCharToXQChar(XQPool* pool, const char* text, int64_t bytes, XQChar** out,
                                   int64_t* outChars) {
  // An empty text still has a block to hand back.
  return toXQChar(pool, text, bytes, bytes == 0 ? sizeof(XQChar) : 0, out, outChars);
}

}  // extern "C"
