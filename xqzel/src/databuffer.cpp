// Data buffers.
#include "databuffer.h"

#include <cmath>
#include <cstring>

#include "plov_host.h"
#include "xq/log.h"
#include "xq/utf8num.h"
#include "zelz.h"
#include "zelz_kernel.h"

using namespace xq;
using namespace zel;

namespace {

// Collects records in memory and sends them to the server as one data message. Fixed-width fields
// go straight into a single block of recordLength * nRecords bytes, while values of varying length
// are appended to a chain of chunks, with a position and a length left in the record. The setters
// share setField, which checks the row and the field bounds before anything is written. Sending
// packs both parts into a value list and then empties the varying part but not the fixed block, so
// varying fields must be set again before the next send.
const Kind kDataBufferKind = {"databuffer", "ZELDataBuffer", U"ZELDataBuffer", "ZELDataBuffer IO",
                              "ZELDataBuffer pool"};
constexpr int64_t kMinChunkRoom = 0x100000;
constexpr int64_t kChunkRounding = 65536;
constexpr uint32_t kConvertFlags = 0x2000;
constexpr uint64_t kMissingNaN = 0xFFFFFE0000000000ull;
// A varying field takes 16 bytes in the record: an 8-byte position followed by an 8-byte length.
constexpr int64_t kVaryingField = 16;

// The common frame of a setter: morph, the buffer, the field's end inside
// the record, the row; then write(place) fills the field.
template <class Write>
XQStatus setField(ZELDataBuffer* b, int64_t row, int64_t offset, int64_t size, Write write) {
  Morph morph(Exported_XQHandle);
  if (!morph.okOrRaise()) return ZEL_MORPH;
  if (!b) return ZEL_NO_OBJECT;
  b->hdr.lastError[0] = '\0';
  XQStatus status = 0;
  // Compares with recordLength - size rather than adding offset and size, which could overflow.
  // With records of 24 bytes and a field of 8, offset 16 passes and 17 fails. A field outside the
  // record is reported before a bad row.
  if (offset < 0 || size < 0 || size > b->recordLength || offset > b->recordLength - size)
    status = ZEL_FIELD_END;
  else if (row < 0 || row >= b->nRecords)
    status = ZEL_ROW_RANGE;
  if (status != 0) {
    setLastError(&b->hdr, status);
    return status;
  }
  return write(b->fixed + row * b->recordLength + offset);  // a failed write reports itself
}

// width bytes: the first bytes of the data (at most width), then blanks.
XQStatus fillFixed(char* place, const void* data, int64_t length, int64_t width) {
  // With width 5, "abc" is stored with two blanks behind it and "abcdef" is cut to "abcde".
  const int64_t n = length < width ? length : width;
  // The test also keeps null data away from memcpy when the length is 0.
  if (n > 0) std::memcpy(place, data, size_t(n));
  if (width > n) std::memset(place + n, ' ', size_t(width - n));
  return 0;
}

// Room in the varying part for length more bytes: a new chunk when the
// last one has no room for them.
XQStatus makeRoom(ZELDataBuffer* b, int64_t length) {
  // Created with the first varying value, so a buffer with only fixed fields never has this pool.
  if (!b->varyingPool) {
    XQHndlp h = Exported_XQHandle;
    uint64_t attrs[3] = {};
    b->varyingPool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, attrs, b->hdr.jnl, "PLOV VaryingDataBuffer pool");
    if (!b->varyingPool) {
      setLastError(&b->hdr, ZEL_POOL_CREATE, wide(U"VaryingDataBufferPool"));
      return ZEL_POOL_CREATE;
    }
  }
  // Room 0 asks for a chunk even when length is 0. That way b->last is set whenever this function
  // succeeds, and setVarying can use it without a test.
  if (b->room != 0 && b->room >= length) return 0;
  const int64_t room = length > kMinChunkRoom ? length : kMinChunkRoom;
  const int64_t chunks = b->nChunks + 1;
  // The limit is divided instead of multiplying room by chunks, so the size computed below cannot
  // overflow.
  if (room > (INT64_MAX - int64_t(sizeof(ZELDataChunk)) - kChunkRounding) / chunks) {
    setLastError(&b->hdr, ZEL_NOMEM, wide(U"VaryingDataBuffer"));
    return ZEL_NOMEM;
  }
  // Rounds up to a multiple of 65536. A first chunk with the minimum room of 1048576 (16 * 65536)
  // plus its header comes to 17 * 65536 = 1114112 bytes.
  const int64_t size = (room * chunks + int64_t(sizeof(ZELDataChunk)) + kChunkRounding - 1) / kChunkRounding *
                       kChunkRounding;
  auto* chunk = static_cast<ZELDataChunk*>(zelz::poolAlloc(b->varyingPool, size_t(size), POOL_ZERO_FILL));
  if (!chunk) {
    setLastError(&b->hdr, ZEL_NOMEM, wide(U"VaryingDataBuffer"));
    return ZEL_NOMEM;
  }
  // The chain and the counters change only after the allocation succeeded, so a failure leaves the
  // earlier values intact. The chunk's own used count starts at 0 from the zero fill.
  chunk->size = size;
  (b->last ? b->last->next : b->first) = chunk;
  b->last = chunk;
  b->nChunks = chunks;
  b->room = room;
  b->used = 0;
  return 0;
}

XQStatus setVarying(ZELDataBuffer* b, int64_t row, int64_t offset, const void* data, int64_t length) {
  return setField(b, row, offset, kVaryingField, [&](char* place) -> XQStatus {
    // Comes before any write, so a failed allocation leaves the field as it was.
    if (XQStatus s = makeRoom(b, length)) return s;
    const int64_t at = b->used;
    std::memcpy(place, &at, 8);
    std::memcpy(place + 8, &length, 8);
    // The bytes of a chunk begin directly behind its header struct, at the same address that
    // sendBody passes on as k + 1.
    char* dest = reinterpret_cast<char*>(b->last + 1) + b->last->used;
    if (length > 0) std::memcpy(dest, data, size_t(length));
    // The counts must move together: the chunk's used is the length that gets sent, and room
    // decides when makeRoom starts the next chunk.
    b->last->used += length;
    b->used += length;
    b->room -= length;
    return 0;
  });
}

// Decodes base64 text into a block of the buffer's pool for set(bytes, length).
template <class Set>
XQStatus fromBase64(ZELDataBuffer* b, const char* text, Set set) {
  if (!b) return ZEL_NO_OBJECT;
  Morph morph(Exported_XQHandle);
  if (!morph.okOrRaise()) return ZEL_MORPH;
  uint8_t* bytes = nullptr;
  int64_t len = 0;
  XQStatus s = zelzBase64Decode(b->hdr.pool, text ? text : "", text ? int64_t(std::strlen(text)) : 0, &bytes, &len);
  if (s != 0) return s;
  s = set(bytes, len);
  // Can be freed here because the setters copy the bytes before they return.
  zelz::poolFree(b->hdr.pool, bytes);
  return s;
}

// The varying part, forgotten after a send: its chunks go, its pool stays for the next values.
void clearVarying(ZELDataBuffer* b) {
  if (b->varyingPool) slotFn<PoolEmptyFn>(b->varyingPool, POOL_EMPTY)(b->varyingPool);
  // The chunks are gone with the emptied pool, so every pointer to them must be cleared; room 0
  // makes the next value start a new chunk.
  b->room = 0, b->nChunks = 0, b->first = nullptr, b->last = nullptr, b->used = 0;
}

struct SendArgs {
  ZELDataBuffer* b;
  ZELConnection* c;
  // The number of records to send; 0 also marks the end of the data.
  int64_t n;
};

int64_t sendBody(void* p) {
  auto* a = static_cast<SendArgs*>(p);
  ZELDataBuffer* b = a->b;
  ZELConnection* c = a->c;
  b->hdr.lastError[0] = '\0';
  auto fail = [&](XQStatus s) {
    setLastError(&b->hdr, s);
    return int64_t(s);
  };
  if (b->list) zelValueListDestroy(b->list);  // left from an earlier failure
  // Two items are always sent, nrecs and datablob. With 2 chunks there are 5: nrecs, vblobcnt, two
  // vblob and datablob.
  const int32_t items = int32_t(b->nChunks ? b->nChunks + 3 : 2);
  b->list = zelValueListCreate(items, b->hdr.options);
  if (!b->list) return fail(ZEL_KERNEL_ALLOC);
  ZELValueList* l = b->list;
  if (!l->ptrs || !c->calConn) return fail(ZEL_LOST_OBJECT);
  // A count above the buffer's size is cut: 10 asked of a buffer with 4 records sends 4.
  const int64_t nrecs = a->n < b->nRecords ? a->n : b->nRecords;
  XQStatus s = zelValueListSetInt64(l, 0, "nrecs", nrecs);
  int32_t i = 1;
  if (b->nChunks) {
    if (s == 0) s = zelValueListSetInt64(l, i, "vblobcnt", b->nChunks);
    ++i;
    for (ZELDataChunk* k = b->first; k && s == 0; k = k->next, ++i)
      s = zelValueListSetBlob(l, i, "vblob", k + 1, k->used);
  }
  if (s == 0) s = zelValueListSetBlob(l, i, "datablob", b->fixed, nrecs * b->recordLength);
  if (s != 0) return fail(s);
  b->response = XQCalResponse{};
  b->response.resultCount = l->n;
  b->response.results = l->ptrs;
  b->endOfData = XQCalDisposition{};
  // Tests the count asked for, not nrecs, so a positive count on a buffer without records sends
  // none but does not mark the end of the data.
  b->response.disposition = a->n == 0 ? &b->endOfData : nullptr;
  b->out.bytes = nullptr, b->out.length = 0;
  char* packed = nullptr;
  int64_t packedLen = 0;
  if (xqcalOp<XQCalPackValuesFn>(c->calConn, kXQCalPackValues)(c->calConn, b->hdr.pool, &b->response, &packed,
                                                               &packedLen) != 0)
    return fail(ZEL_PACK);
  b->out.bytes = packed, b->out.length = packedLen;
  b->out.type = kXQCalTypeResponse, b->out.tag = kXQCalTagData;
  const XQStatus sent = xqcalOp<XQCalSendMessageFn>(c->calConn, kXQCalSendMessage)(c->calConn, &b->out);
  XQHndlp h = Exported_XQHandle;
  // The packed bytes are freed whether or not the send worked, and b->out is cleared so that it
  // does not keep a dangling pointer.
  service<FreeFn>(h, K_FREE)(h, packed);
  b->out.bytes = nullptr, b->out.length = 0;
  zelValueListDestroy(b->list);
  b->list = nullptr;
  clearVarying(b);
  // Looked at only after the cleanup. The varying values are therefore gone after a failed send as
  // well, and have to be set again before a retry.
  return sent == 0 ? 0 : fail(ZEL_DATA_SEND);
}

}  // namespace

extern "C" {

ZELDataBuffer* zelDataBufferCreateWithError(int64_t recordLength, int64_t nRecords, const char* options,
                                            ZELError* error) {
  return static_cast<ZELDataBuffer*>(
      constructWithError(kDataBufferKind, options, error, [&](Frame& frame, ZELHeader* report) -> void* {
        auto* b = reinterpret_cast<ZELDataBuffer*>(
            finish(kDataBufferKind, options, sizeof(ZELDataBuffer), frame, report));
        if (!b) return nullptr;
        b->recordLength = recordLength, b->nRecords = nRecords;
        // Sizes below 0, or whose product does not fit, describe no buffer.
        const bool sizeOk =
            recordLength >= 0 && nRecords >= 0 && (recordLength == 0 || nRecords <= INT64_MAX / recordLength);
        const int64_t size = sizeOk ? recordLength * nRecords : 0;
        // At least one byte is requested, so a buffer with no records still gets a block. Refused
        // sizes leave fixed null and take the same error path as a failed allocation.
        if (sizeOk) b->fixed = static_cast<char*>(zelz::poolAlloc(b->hdr.pool, size_t(size > 0 ? size : 1), POOL_ZERO_FILL));
        if (!b->fixed) {
          setLastError(report, ZEL_KERNEL_ALLOC);
          destroy(&b->hdr);
          return nullptr;
        }
        return b;
      }));
}

ZELDataBuffer* zelDataBufferCreate(int64_t recordLength, int64_t nRecords, const char* options) {
  return zelDataBufferCreateWithError(recordLength, nRecords, options, nullptr);
}

void zelDataBufferDestroy(ZELDataBuffer* b) {
  if (!b) return;
  Morph morph(Exported_XQHandle);
  if (!morph.okOrRaise()) return;
  if (b->error) zelErrorDestroy(b->error);
  // A list is still here when the last send failed before its cleanup.
  if (b->list) zelValueListDestroy(b->list);
  destroyObject(b->varyingPool);
  b->list = nullptr, b->varyingPool = nullptr, b->error = nullptr;
  destroy(&b->hdr);
}

const char* zelDataBufferGetTypeName(ZELDataBuffer* b) { return typeName(b ? &b->hdr : nullptr); }
const char* zelDataBufferGetSOptions(ZELDataBuffer* b) { return options(b ? &b->hdr : nullptr); }
const char* zelDataBufferGetLastErrorMessage(ZELDataBuffer* b) { return lastError(b ? &b->hdr : nullptr); }

XQStatus zelDataBufferSetInt32(ZELDataBuffer* b, int64_t row, int64_t offset, int32_t value) {
  // memcpy allows any offset, including one that is not aligned for the type.
  return setField(b, row, offset, 4, [&](char* place) { return std::memcpy(place, &value, 4), XQStatus(0); });
}
XQStatus zelDataBufferSetInt64(ZELDataBuffer* b, int64_t row, int64_t offset, int64_t value) {
  return setField(b, row, offset, 8, [&](char* place) { return std::memcpy(place, &value, 8), XQStatus(0); });
}
XQStatus zelDataBufferSetDouble(ZELDataBuffer* b, int64_t row, int64_t offset, double value) {
  return setField(b, row, offset, 8, [&](char* place) {
    // Each NaN, whatever its bits, is stored as the one fixed pattern, copied as raw bytes.
    if (std::isnan(value))
      std::memcpy(place, &kMissingNaN, 8);
    else
      std::memcpy(place, &value, 8);
    return XQStatus(0);
  });
}

XQStatus zelDataBufferSetInt64FromString(ZELDataBuffer* b, int64_t row, int64_t offset, const char* text) {
  return setField(b, row, offset, 8, [&](char* place) -> XQStatus {
    intmax_t value = 0;
    int64_t used = 0;
    const XQStatus s = xqzsu8ToIntmax(numberServices(&b->hdr), text ? text : "",
                                      text ? int64_t(std::strlen(text)) : 0, kConvertFlags, &value, &used);
    // A text that cannot be parsed leaves the field unchanged.
    if (s != 0) return s;
    const int64_t v = int64_t(value);
    std::memcpy(place, &v, 8);
    return 0;
  });
}

// Null text fills the field with blanks. The width counts bytes, so a cut can fall inside a
// multi-byte character.
XQStatus zelDataBufferSetFixedString(ZELDataBuffer* b, int64_t row, int64_t offset, const char* text, int64_t width) {
  return setField(b, row, offset, width, [&](char* place) {
    return fillFixed(place, text, text ? int64_t(std::strlen(text)) : 0, width);
  });
}

XQStatus zelDataBufferSetFixedBinary(ZELDataBuffer* b, int64_t row, int64_t offset, const void* data, int64_t length,
                                     int64_t width) {
  return setField(b, row, offset, width, [&](char* place) -> XQStatus {
    if (length < 0 || (length > 0 && !data)) {
      setLastError(&b->hdr, ZEL_BAD_PARAMETERS);
      return ZEL_BAD_PARAMETERS;
    }
    return fillFixed(place, data, length, width);
  });
}

XQStatus zelDataBufferSetFixedBinaryFromBase64(ZELDataBuffer* b, int64_t row, int64_t offset, const char* text,
                                               int64_t width) {
  return fromBase64(b, text, [&](const uint8_t* bytes, int64_t len) {
    return zelDataBufferSetFixedBinary(b, row, offset, bytes, len, width);
  });
}

XQStatus zelDataBufferSetString(ZELDataBuffer* b, int64_t row, int64_t offset, const char* text) {
  return setVarying(b, row, offset, text, text ? int64_t(std::strlen(text)) : 0);
}

XQStatus zelDataBufferSetBinary(ZELDataBuffer* b, int64_t row, int64_t offset, const void* data, int64_t length) {
  // Checked here because setVarying copies without looking at its arguments. A null buffer is left
  // to setField, which returns ZEL_NO_OBJECT.
  if (b && (length < 0 || (length > 0 && !data))) {
    b->hdr.lastError[0] = '\0';
    setLastError(&b->hdr, ZEL_BAD_PARAMETERS);
    return ZEL_BAD_PARAMETERS;
  }
  return setVarying(b, row, offset, data, length);
}

XQStatus zelDataBufferSetBinaryFromBase64(ZELDataBuffer* b, int64_t row, int64_t offset, const char* text) {
  return fromBase64(b, text, [&](const uint8_t* bytes, int64_t len) {
    return zelDataBufferSetBinary(b, row, offset, bytes, len);
  });
}

XQStatus zelDataBufferSend(ZELDataBuffer* b, ZELConnection* c, int64_t n) {
  if (!b || !c) return ZEL_NO_OBJECT;
  Morph morph(Exported_XQHandle);
  if (!morph.okOrRaise()) return ZEL_MORPH;
  // This error goes to the connection's last-error text, while a bad count and failures in
  // sendBody go to the buffer's.
  if (!calConnected(c)) {
    c->hdr.lastError[0] = '\0';
    setLastError(&c->hdr, ZEL_NOT_CONNECTED);
    return ZEL_NOT_CONNECTED;
  }
  if (n < 0) {  // a negative count is no number of records
    b->hdr.lastError[0] = '\0';
    setLastError(&b->hdr, ZEL_ROW_RANGE);
    return ZEL_ROW_RANGE;
  }
  SendArgs args{b, c, n};
  int64_t result = 0;
  XQHndlp h = Exported_XQHandle;
  const int64_t status = service<KernelCallFn>(h, K_KERNEL_CALL)(h, sendBody, &args, &result, 0, b->hdr.jnl);
  // A failure of the kernel call itself comes first; otherwise the result of sendBody is returned.
  return XQStatus(status != 0 ? status : result);
}

// Just records the setting in the connection; nothing is sent to the server here.
XQStatus zelConnectionEnableDataMessages(ZELConnection* c) {
  if (!c) return ZEL_NO_OBJECT;
  c->hdr.lastError[0] = '\0';
  c->dataMessages = 1;
  return 0;
}

XQStatus zelConnectionDisableDataMessages(ZELConnection* c) {
  if (!c) return ZEL_NO_OBJECT;
  c->hdr.lastError[0] = '\0';
  c->dataMessages = 0;
  return 0;
}

}  // extern "C"
