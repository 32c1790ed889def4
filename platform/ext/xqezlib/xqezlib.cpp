// Stand-in for the kernel's compression extension: zlib's compress and
// uncompress on the system's zlib.
#include <zlib.h>

#include "fault_option.h"
#include "objects.h"
#include "xqezlib.h"

namespace {

bool badArguments(uint8_t* out, const uint64_t* capacity, const uint8_t* in, uint64_t inLength) {
  return !capacity || (!out && *capacity > 0) || (!in && inLength > 0);
}

XQStatus statusOf(int rc) {
  switch (rc) {
    case Z_OK: return 0;
    case Z_BUF_ERROR: return XQEZLIB_BUFFER_SMALL;
    case Z_MEM_ERROR: return XQS_NOMEM;
    default: return XQEZLIB_DATA_ERROR;
  }
}

// An empty output buffer holds nothing: zlib, which takes a length of 0 as
// "check only", is given one scratch byte instead, and any output is too
// much.
XQStatus run(int (*fn)(Bytef*, uLongf*, const Bytef*, uLong), uint8_t* out, uint64_t* capacity, const uint8_t* in,
             uint64_t inLength) {
  static const Bytef empty = 0;
  Bytef scratch = 0;
  const bool none = *capacity == 0;
  uLongf size = none ? 1 : static_cast<uLongf>(*capacity);
  int rc = fn(none ? &scratch : out, &size, in ? in : &empty, static_cast<uLong>(inLength));
  if (none && rc == Z_OK && size > 0) rc = Z_BUF_ERROR;
  if (rc == Z_OK) *capacity = size;
  return statusOf(rc);
}

XQStatus compressOp(XQEzlibExt* ext, uint8_t* out, uint64_t* capacity, const uint8_t* in, uint64_t inLength) {
  if (badArguments(out, capacity, in, inLength)) return XQS_INVALID;
  if (xqso::countdownHits(static_cast<XQHndlp>(ext->hdr.parent), U"XQEZLIB.FAIL_COMPRESS")) return XQEZLIB_FAILED;
  return run(compress, out, capacity, in, inLength);
}

XQStatus uncompressOp(XQEzlibExt* ext, uint8_t* out, uint64_t* capacity, const uint8_t* in, uint64_t inLength) {
  if (badArguments(out, capacity, in, inLength)) return XQS_INVALID;
  if (xqso::countdownHits(static_cast<XQHndlp>(ext->hdr.parent), U"XQEZLIB.FAIL_UNCOMPRESS")) return XQEZLIB_FAILED;
  return run(uncompress, out, capacity, in, inLength);
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqezlib(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQEzlibExt>(h, "xqezlib");
  if (!ext) return nullptr;
  ext->compress = compressOp;
  ext->uncompress = uncompressOp;
  return &ext->hdr;
}
