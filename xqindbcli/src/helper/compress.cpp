// Compression through the kernel's zlib extension "xqezlib", loaded for each
// call and released, and the base64 text form in which compressed payloads
// travel. Intermediate blocks are freed on every path.
#include "helper.h"
#include "oqa_module.h"
#include "util_pool.h"
#include "xq/base64.h"
#include "xq/status.h"
#include "xqezlib.h"
#include "zovutil.h"

using zovutil::poolAlloc;
using zovutil::poolFree;

namespace helper {

namespace {

// Packs and unpacks data with zlib, as raw blocks or as base64 text. compressAndEncodeString runs
// compressData, encodes the result as wide base64 and narrows it; decodeAndDecompressString takes
// the same steps backwards. Results are allocated in the caller's pool and are the caller's to
// free. The compressed form gets no size header here, so whoever decompresses must supply the
// capacity. The extension is loaded without a journal, so a failed load shows only as XQS_NOMEM.
struct Zlib : oqa::Loaded<XQEzlibExt> {
  Zlib() : Loaded(Exported_XQHandle, U"xqezlib", nullptr) {}
};

// Decompressed into a block of exactly capacity bytes.
XQStatus decompressWith(XQEzlibExt* zlib, XQPool* pool, const void* data, int64_t length, int64_t capacity,
                        void** out, int64_t* outLength) {
  // A block of at least one byte, so that an empty result is not taken for
  // a failed allocation.
  auto* buffer = static_cast<uint8_t*>(poolAlloc(pool, capacity > 0 ? size_t(capacity) : 1));
  if (!buffer) return XQS_NOMEM;
  // In and out: the capacity goes in and the number of bytes produced comes back, which may be
  // smaller than the block.
  uint64_t size = uint64_t(capacity);
  const XQStatus rc = zlib->uncompress(zlib, buffer, &size, static_cast<const uint8_t*>(data), uint64_t(length));
  if (rc != 0) {
    poolFree(pool, buffer);
    return rc;
  }
  *out = buffer;
  *outLength = int64_t(size);
  return 0;
}

// Null data is accepted with length 0. Negative lengths are refused here because later casts to
// unsigned would turn them into huge sizes.
bool badInput(XQPool* pool, const void* data, int64_t length, const void* out, const void* outLength) {
  return !pool || !out || !outLength || length < 0 || (!data && length > 0);
}

}  // namespace

XQStatus compressData(XQPool* pool, const void* data, int64_t length, void** out, int64_t* outLength) {
  if (badInput(pool, data, length, out, outLength)) return XQS_INVALID;
  Zlib zlib;
  if (!zlib) return XQS_NOMEM;
  // Room for data that does not shrink: 20 percent plus 12 bytes, so 1000 bytes get 1212 and empty
  // input still gets 12. The compress call then overwrites this with the size actually used.
  uint64_t capacity = static_cast<uint64_t>(1.2 * static_cast<double>(length) + 12);
  auto* buffer = static_cast<uint8_t*>(poolAlloc(pool, capacity));
  if (!buffer) return XQS_NOMEM;
  const XQStatus rc =
      zlib->compress(zlib.get(), buffer, &capacity, static_cast<const uint8_t*>(data), uint64_t(length));
  if (rc != 0) {
    poolFree(pool, buffer);
    return rc;
  }
  *out = buffer;
  *outLength = int64_t(capacity);
  return 0;
}

XQStatus decompressData(XQPool* pool, const void* data, int64_t length, int64_t capacity, void** out,
                        int64_t* outLength) {
  // A capacity of 0 is allowed, for data that was empty before compression.
  if (badInput(pool, data, length, out, outLength) || capacity < 0) return XQS_INVALID;
  Zlib zlib;
  if (!zlib) return XQS_NOMEM;
  return decompressWith(zlib.get(), pool, data, length, capacity, out, outLength);
}

XQStatus compressAndEncodeString(XQPool* pool, const void* data, int64_t length, char** out, int64_t* outLength) {
  if (badInput(pool, data, length, out, outLength)) return XQS_INVALID;
  void* packed = nullptr;
  int64_t packedLength = 0;
  XQStatus rc = compressData(pool, data, length, &packed, &packedLength);
  if (rc != 0) return rc;
  XQChar* encoded = nullptr;
  int32_t encodedLength = 0;
  rc = base64EncodeBlob(pool, packed, packedLength, &encoded, &encodedLength);
  // Freed before the status is looked at, so success and failure both release it.
  poolFree(pool, packed);
  if (rc != 0) return rc;
  rc = utilTranscodeXQCharToCharU8(pool, encoded, encodedLength, out, outLength);
  poolFree(pool, encoded);
  return rc;
}

XQStatus decodeAndDecompressString(XQPool* pool, const char* text, int64_t length, int64_t capacity, void** out,
                                   int64_t* outLength) {
  if (badInput(pool, text, length, out, outLength) || capacity < 0) return XQS_INVALID;
  // Loaded before any conversion, so a failed load leaves no intermediate block to free.
  Zlib zlib;
  if (!zlib) return XQS_NOMEM;
  XQChar* wide = nullptr;
  int64_t wideLength = 0;
  XQStatus rc = utilTranscodeCharToXQChar(pool, text, length, &wide, &wideLength);
  if (rc != 0) return rc;
  uint8_t* packed = nullptr;
  int64_t packedLength = 0;
  // The decoder takes a 32-bit length. A text of 2147483648 characters would wrap to a negative
  // number in the cast, so it is refused instead.
  rc = wideLength > INT32_MAX ? XQS_INVALID
                              : base64DecodeBlob(pool, wide, int32_t(wideLength), &packed, &packedLength);
  poolFree(pool, wide);
  if (rc != 0) return rc;
  // The capacity limits the decompressed bytes, not the base64 text or the packed block.
  rc = decompressWith(zlib.get(), pool, packed, packedLength, capacity, out, outLength);
  poolFree(pool, packed);
  return rc;
}

}  // namespace helper
