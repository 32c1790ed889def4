// A transcoder of the kernel's national-language services: converts text
// from one encoding to another. The object comes from XQNLS slots 14 and 16
// (the caller releases it through word 2) or from the locale block's
// transcoder pair (service slot 35, word 14), which the kernel owns.
//
// Lengths are in bytes on both sides (4 bytes per XQChar). Statuses:
//   0                       the whole source was converted;
//   XQS_UTF8_TARGET_SMALL   (0x803FE807) the target was too small: the
//                           characters that fit are written and *outBytes
//                           counts them; a conversion record, when given,
//                           receives the bytes the whole output needs;
//   XQS_UTF8_REPLACED       (0x803FE808) ill-formed source was replaced by
//                           U+FFFD; the output is complete (the error bit is
//                           set, yet nothing is missing);
//   XQS_INVALID             (0x803FC003) a null source or target with a
//                           non-zero length, or XQChar source whose byte
//                           length is not a multiple of 4; nothing written.
#pragma once

#include <cstddef>

#include "xq/types.h"

// The zero-filled 64-byte record a caller may pass to a conversion. When the
// target was too small, the transcoder sets XQ_CONV_SIZE_REPORTED and puts
// the bytes the whole output needs into size.
struct XQConvRecord {
  uint32_t flags;
  uint32_t reserved0;
  int64_t size;
  uint64_t reserved[6];
};
static_assert(sizeof(XQConvRecord) == 64);
static_assert(offsetof(XQConvRecord, size) == 8);
enum : uint32_t { XQ_CONV_SIZE_REPORTED = 0x2 };

struct XQTranscoder;
typedef XQStatus (*XQTranscoderDestroyFn)(XQTranscoder* tp);
// The bytes the converted source needs.
typedef XQStatus (*XQTranscoderMeasureFn)(XQTranscoder* tp, const void* src, int64_t srcBytes, int64_t* outBytes);
// Converts the source into the target of targetBytes bytes; *outBytes (may
// be null) receives the bytes written; the record may be null.
typedef XQStatus (*XQTranscodeFn)(XQTranscoder* tp, const void* src, int64_t srcBytes, void* target,
                                  int64_t targetBytes, int64_t* outBytes, XQConvRecord* record);

struct XQTranscoder {
  uint64_t eyecatcher;             // "nevo" in the low half
  void* reserved;
  XQTranscoderDestroyFn destroy;   // word 2
  XQTranscoderMeasureFn measure;   // word 3
  XQTranscodeFn transcode;         // word 4
  int32_t sourceEncoding;          // word 5: encoding ids (20 UTF-8, 27 XQChar)
  int32_t targetEncoding;
};
static_assert(offsetof(XQTranscoder, destroy) == 16);
static_assert(offsetof(XQTranscoder, measure) == 24);
static_assert(offsetof(XQTranscoder, transcode) == 32);
static_assert(offsetof(XQTranscoder, sourceEncoding) == 40);

namespace xq {
enum TranscoderSlot : int { TP_MEASURE = 3, TP_TRANSCODE = 4 };
}
