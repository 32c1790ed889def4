// Data buffers: rows of fixed-length records, filled field by field, plus
// a varying part for values of any length, sent to the server as the
// answer to its data requests.
#pragma once

#include <cstdint>

#include "connection.h"
#include "values.h"

// A chunk of the varying part; its data bytes follow the 24-byte header.
struct ZELDataChunk {
  ZELDataChunk* next;
  int64_t size;   // allocated bytes, header included
  int64_t used;   // data bytes used
};
static_assert(sizeof(ZELDataChunk) == 24);

struct ZELDataBuffer {
  ZELHeader hdr;
  ZELError* error;             // the temporary error object of the construction (owned)
  int64_t recordLength;
  int64_t nRecords;
  char* fixed;                 // record r starts at r x recordLength
  XQPool* varyingPool;         // "PLOV VaryingDataBuffer pool", from the first varying value
  int64_t room;                // bytes still free in the last chunk
  int64_t nChunks;
  ZELDataChunk* first;
  ZELDataChunk* last;
  int64_t used;                // bytes used in the last chunk
  XQCalMessage out;
  XQCalResponse response;
  XQCalDisposition endOfData;
  ZELValueList* list;          // the value list of a send under way
};

extern "C" {
XQ_EXPORT ZELDataBuffer* zelDataBufferCreateWithError(int64_t recordLength, int64_t nRecords, const char* options,
                                                      ZELError* error);
XQ_EXPORT ZELDataBuffer* zelDataBufferCreate(int64_t recordLength, int64_t nRecords, const char* options);
XQ_EXPORT void zelDataBufferDestroy(ZELDataBuffer* buffer);
XQ_EXPORT const char* zelDataBufferGetTypeName(ZELDataBuffer* buffer);
XQ_EXPORT const char* zelDataBufferGetSOptions(ZELDataBuffer* buffer);
XQ_EXPORT const char* zelDataBufferGetLastErrorMessage(ZELDataBuffer* buffer);

XQ_EXPORT XQStatus zelDataBufferSetInt32(ZELDataBuffer* buffer, int64_t row, int64_t offset, int32_t value);
XQ_EXPORT XQStatus zelDataBufferSetInt64(ZELDataBuffer* buffer, int64_t row, int64_t offset, int64_t value);
XQ_EXPORT XQStatus zelDataBufferSetDouble(ZELDataBuffer* buffer, int64_t row, int64_t offset, double value);
XQ_EXPORT XQStatus zelDataBufferSetInt64FromString(ZELDataBuffer* buffer, int64_t row, int64_t offset,
                                                   const char* text);
XQ_EXPORT XQStatus zelDataBufferSetFixedString(ZELDataBuffer* buffer, int64_t row, int64_t offset, const char* text,
                                               int64_t width);
XQ_EXPORT XQStatus zelDataBufferSetFixedBinary(ZELDataBuffer* buffer, int64_t row, int64_t offset, const void* data,
                                               int64_t length, int64_t width);
XQ_EXPORT XQStatus zelDataBufferSetFixedBinaryFromBase64(ZELDataBuffer* buffer, int64_t row, int64_t offset,
                                                         const char* text, int64_t width);
XQ_EXPORT XQStatus zelDataBufferSetString(ZELDataBuffer* buffer, int64_t row, int64_t offset, const char* text);
XQ_EXPORT XQStatus zelDataBufferSetBinary(ZELDataBuffer* buffer, int64_t row, int64_t offset, const void* data,
                                          int64_t length);
XQ_EXPORT XQStatus zelDataBufferSetBinaryFromBase64(ZELDataBuffer* buffer, int64_t row, int64_t offset,
                                                    const char* text);
XQ_EXPORT XQStatus zelDataBufferSend(ZELDataBuffer* buffer, ZELConnection* conn, int64_t count);
XQ_EXPORT XQStatus zelConnectionEnableDataMessages(ZELConnection* conn);
XQ_EXPORT XQStatus zelConnectionDisableDataMessages(ZELConnection* conn);
}
