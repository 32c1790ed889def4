// Memory and text conversion shared by the module's files.
#include "redistext.h"

#include <cstring>

#include "xq/log.h"
#include "xq/nls.h"
#include "xq/services.h"

using namespace xq;

namespace redis {

// A null pool gives null, which callers handle like a failed allocation. The zero fill matters:
// poolDup relies on it for its NUL.
void* poolAlloc(XQPool* pool, size_t bytes) {
  return pool ? slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, bytes, POOL_ZERO_FILL) : nullptr;
}

// Copies 3 bytes of "abc" into 4 zeroed ones, so the last is already the NUL. With bytes 0 text is
// not read and may be null; the result is then an empty string.
char* poolDup(XQPool* pool, const char* text, size_t bytes) {
  auto* copy = static_cast<char*>(poolAlloc(pool, bytes + 1));
  if (copy && bytes) std::memcpy(copy, text, bytes);
  return copy;
}

// Without a handle there is no service to free with, and the block is left alone.
void kernelFree(XQHndlp h, void* block) {
  if (block && h) service<FreeFn>(h, K_FREE)(h, block);
}

namespace {

void poolFree(XQPool* pool, void* block) {
  if (block) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
}

// Converts with the transcoder into a new block of estimate + extra bytes;
// the text ends with extra zero bytes.
Converted convert(XQNLS* nls, XQTranscoder* tp, XQPool* pool, int32_t from, int32_t to, const void* text,
                  int64_t bytes, size_t extra, void** out, int64_t* outBytes) {
  *out = nullptr;
  // A result pairs a status with the name of the service that failed; the name is null when no
  // named service is to blame.
  if (!nls || !tp) return {REDIS_BAD_ARGUMENT, nullptr};
  int64_t estimate = 0;
  if (XQStatus st = slotFn<NlsByteEstimateFn>(nls, NLS_BYTE_ESTIMATE)(nls, from, text, bytes, to, &estimate))
    return {st, "xqnlsByteEstimate"};
  void* block = poolAlloc(pool, static_cast<size_t>(estimate) + extra);
  if (!block) return {XQS_NOMEM, nullptr};
  int64_t written = 0;
  // The transcoder is told of estimate bytes only, so the extra ones stay free for the terminator
  // even if it fills the rest.
  const XQStatus st = tp->transcode(tp, text, bytes, block, estimate, &written, nullptr);
  if (st != 0) {
    poolFree(pool, block);
    return {st, "xqnlsTranscodeByTP"};
  }
  // Input that yields no output counts as a failure although the transcoder reported success.
  if (written == 0 && bytes > 0) {
    poolFree(pool, block);
    return {REDIS_FAILED, nullptr};
  }
  // The zeros go right after the written text, not at the block's end: with 12 bytes estimated and
  // 5 written, they start at offset 5.
  std::memset(static_cast<char*>(block) + written, 0, extra);
  *out = block;
  // The count leaves out the terminator.
  if (outBytes) *outBytes = written;
  return {0, nullptr};
}

}  // namespace

// The length comes in characters but convert wants bytes, 4 to each XQChar: 3 characters are 12
// bytes.
Converted toUtf8(XQNLS* nls, XQTranscoder* tp, XQPool* pool, const XQChar* text, int64_t chars, char** out,
                 int64_t* outBytes) {
  void* block = nullptr;
  const Converted c = convert(nls, tp, pool, XQ_ENC_XQCHAR, XQ_ENC_UTF8, text, chars * 4, 1, &block, outBytes);
  *out = static_cast<char*>(block);
  return c;
}

// The terminator is a whole XQChar here, since a single zero byte would not end such a text.
Converted fromUtf8(XQNLS* nls, XQTranscoder* tp, XQPool* pool, const char* text, int64_t bytes, XQChar** out) {
  void* block = nullptr;
  const Converted c = convert(nls, tp, pool, XQ_ENC_UTF8, XQ_ENC_XQCHAR, text, bytes, sizeof(XQChar), &block,
                              nullptr);
  *out = static_cast<XQChar*>(block);
  return c;
}

}  // namespace redis

// With out null it only reports the estimated size, which does not count the NUL; otherwise it
// allocates and converts. Text of length 0 is refused, not converted to an empty string.
extern "C" XQStatus redisXQChars2UTF8(XQPool* pool, const XQChar* text, int64_t length, char** out,
                                      int64_t* outBytes) {
  if (out) *out = nullptr;
  if (outBytes) *outBytes = 0;
  if (!pool || !text || length < 1) return REDIS_BAD_ARGUMENT;
  XQHndlp h = Exported_XQHandle;
  XQNLS* nls = nlsObject(h);
  if (!nls) return REDIS_BAD_ARGUMENT;
  if (!out) {
    int64_t estimate = 0;
    if (slotFn<NlsByteEstimateFn>(nls, NLS_BYTE_ESTIMATE)(nls, XQ_ENC_XQCHAR, text, length * 4, XQ_ENC_UTF8,
                                                          &estimate) != 0)
      return REDIS_BAD_ARGUMENT;
    if (outBytes) *outBytes = estimate;
    return 0;
  }
  auto* tp = static_cast<XQTranscoder*>(xqzGetTpToUTF8(h));
  const redis::Converted c = redis::toUtf8(nls, tp, pool, text, length, out, outBytes);
  // Gives a failed estimate the same status as the size query above. The step is matched by its
  // text, so the name in convert and this one must change together.
  if (c.step && std::strcmp(c.step, "xqnlsByteEstimate") == 0) return REDIS_BAD_ARGUMENT;
  return c.status;
}
