// Text between XQChar and UTF-8 in pool blocks. The cloud file-system module
// compiles this file too.
#include "zelz.h"
#include "zelz_kernel.h"
#include "xq/status.h"

using namespace zelz;

namespace {

constexpr XQStatus CONVERTED_WITH_NOTE = 0x803FE813;

// Statuses that still leave usable text. convert turns them all into 0, so its callers are not
// told that something was replaced or noted.
bool complete(XQStatus rc) { return rc == 0 || rc == CONVERTED_WITH_NOTE || rc == XQS_UTF8_REPLACED; }

// Converts with one retry at the size the transcoder reports; the block is
// terminated with `unit` zero bytes.
XQStatus convert(XQPool* pool, XQTranscoder* tp, const void* src, int64_t srcBytes, int64_t guess, int64_t unit,
                 void** out, int64_t* outBytes) {
  *out = nullptr;
  *outBytes = 0;
  if (!tp) return XQS_UNAVAILABLE;
  // The terminator's room is added to the allocation but not to the capacity given to the
  // transcoder, so the zero bytes written at the end always fit.
  char* block = static_cast<char*>(poolAlloc(pool, static_cast<size_t>(guess + unit)));
  if (!block) return ZELZ_NOMEM;
  XQConvRecord record{};
  int64_t written = 0;
  XQStatus rc = tp->transcode(tp, src, srcBytes, block, guess, &written, &record);
  if (rc == XQS_UTF8_TARGET_SMALL) {
    poolFree(pool, block);
    // The reported size is used only when the record's flag says it was filled in; otherwise the
    // guess is doubled. There is no third try: a target still too small is returned as an error.
    const int64_t need = (record.flags & XQ_CONV_SIZE_REPORTED) ? record.size : guess * 2;
    block = static_cast<char*>(poolAlloc(pool, static_cast<size_t>(need + unit)));
    if (!block) return ZELZ_NOMEM;
    rc = tp->transcode(tp, src, srcBytes, block, need, &written, nullptr);
  }
  if (!complete(rc)) {
    poolFree(pool, block);
    return rc;
  }
  for (int64_t i = 0; i < unit; ++i) block[written + i] = 0;
  *out = block;
  *outBytes = written;
  return 0;
}

}  // namespace

extern "C" {

XQStatus zelzCvtFromXQChar(XQPool* pool, const XQChar* text, int64_t len, char** out, int64_t* outLen) {
  void* block;
  int64_t bytes;
  // A code point takes at most 4 bytes in UTF-8, the same as one XQChar, so the first guess is
  // already the worst case. On failure the outputs become null and 0.
  const XQStatus rc = convert(pool, toUtf8(), text, len * 4, len * 4, 1, &block, &bytes);
  *out = static_cast<char*>(block);
  *outLen = bytes;
  return rc;
}

XQStatus zelzCvtToXQChar(XQPool* pool, const char* text, int64_t len, XQChar** out, int64_t* outLen) {
  void* block;
  int64_t bytes;
  // One UTF-8 byte yields at most one XQChar. A two-byte letter reserves 8 bytes, fills 4 and
  // reports a length of 1; the terminator is a whole zero XQChar.
  const XQStatus rc = convert(pool, fromUtf8(), text, len, len * 4, 4, &block, &bytes);
  *out = static_cast<XQChar*>(block);
  *outLen = bytes / 4;
  return rc;
}

}  // extern "C"
