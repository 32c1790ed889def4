// Memory and text conversion shared by the module's files: blocks of a
// pool, the kernel's free service, and conversions between XQChar text and
// UTF-8 through the national-language services.
#pragma once

#include "xqredis.h"

namespace redis {

void* poolAlloc(XQPool* pool, size_t bytes);
// A NUL-terminated copy of bytes of text in the pool, or null.
char* poolDup(XQPool* pool, const char* text, size_t bytes);
// The kernel's free service, for a block of any pool; null does nothing.
void kernelFree(XQHndlp h, void* block);

// The outcome of a conversion: its status and, for a failed service, the
// service's name ("xqnlsByteEstimate", "xqnlsTranscodeByTP"); a status with
// no service name is 0x803FC002 or a transcoder that gave no output.
struct Converted {
  XQStatus status;
  const char* step;
};

// XQChar text of chars characters to NUL-terminated UTF-8 in the pool.
Converted toUtf8(XQNLS* nls, XQTranscoder* tp, XQPool* pool, const XQChar* text, int64_t chars, char** out,
                 int64_t* outBytes);
// UTF-8 text of bytes bytes to NUL-terminated XQChar text in the pool.
Converted fromUtf8(XQNLS* nls, XQTranscoder* tp, XQPool* pool, const char* text, int64_t bytes, XQChar** out);

}  // namespace redis
