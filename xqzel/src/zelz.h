// The client library's support layer: statuses and formats rendered into
// UTF-8, status descriptions, text conversions, base64, formats and a few
// questions about groupings and table settings.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "xq/kernel.h"
#include "xqzelctx.h"

// Statuses these utilities add.
inline constexpr XQStatus ZELZ_NOMEM = 0x803FC002;
inline constexpr XQStatus ZELZ_INVALID = 0x803FC003;
inline constexpr XQStatus ZELZ_DTZ_SMALL = 0x803FC009;
inline constexpr XQStatus ZELZ_CUT = 0x803FE807;
inline constexpr XQStatus ZELZ_FILE_OPEN = 0x883FF3A1;
inline constexpr XQStatus ZELZ_FILE_SHORT = 0x883FF3A2;
// A status 0 is described as this one.
inline constexpr XQStatus ZELZ_STATUS_ZERO = 0x88BFC001;

extern "C" {
// Rendering into UTF-8. StatusToBuf leaves the buffer unterminated (the
// caller puts the NUL at *outLen); FormatBuff terminates it.
XQ_EXPORT XQStatus zelzStatusToBuf(XQJnl* jnl, XQStatus status, char* buf, int64_t cap, int64_t* outLen, ...);
XQ_EXPORT XQStatus zelzStatusToBufV(XQJnl* jnl, XQStatus status, char* buf, int64_t cap, int64_t* outLen,
                                    va_list ap);
XQ_EXPORT XQStatus zelzFormatBuff(XQLocale* locale, const XQChar* fmt, int64_t fmtLen, char* buf, int64_t cap,
                                  int64_t* outLen, ...);
XQ_EXPORT XQStatus zelzFormatBuffV(XQLocale* locale, const XQChar* fmt, int64_t fmtLen, char* buf, int64_t cap,
                                   int64_t* outLen, va_list ap);

// Status descriptions, UTF-8 in the pool (null when there is none).
XQ_EXPORT char* zelzGetDescription(XQPool* pool, XQLocale* locale, XQStatus status, uint64_t zero, uint32_t flags);
XQ_EXPORT char* zelzFormatStatusForJnl(XQPool* pool, XQLocale* locale, XQStatus status, XQStatus second,
                                       uint32_t flags);
XQ_EXPORT char* zelzFormatStatusForLog(XQPool* pool, XQLocale* locale, XQStatus status, uint64_t zero,
                                       uint32_t flags);
char* zelzFormatStatusInternal(XQPool* pool, XQLocale* locale, XQStatus status, XQStatus second, uint32_t flags);

XQ_EXPORT XQStatus zelzReconcileStatusTag(XQStatusObject* object, XQStatus status, int64_t value, ...);
XQ_EXPORT XQStatus zelzReconcileStatusTag2(XQStatusObject* object, XQStatus status, int64_t value, const char* file,
                                           int line);

// Text.
XQ_EXPORT XQStatus zelzCvtFromXQChar(XQPool* pool, const XQChar* text, int64_t len, char** out, int64_t* outLen);
XQ_EXPORT XQStatus zelzCvtToXQChar(XQPool* pool, const char* text, int64_t len, XQChar** out, int64_t* outLen);
XQ_EXPORT XQStatus zelzToUpper(XQPool* pool, const char* text, int64_t len, char** out, int64_t* outLen);
XQ_EXPORT int64_t zelzFindLastChar(const char* text, int64_t len, const char* ch);
XQ_EXPORT const void* zelzFindCalValueByKey(const XQCalKeyedValue* values, int64_t count, const char* key, int64_t keyLen,
                                            int64_t n);
XQ_EXPORT int64_t zelzMaxVarNameLen(const XQVarDesc* vars, int64_t count);
XQ_EXPORT const XQChar* zelzGetEncodingNameXQChar(void* ignored, int32_t encoding, uint64_t* out);

// Base64: *text / *bytes null asks for a block from the pool; the capacity
// is in, the count produced out.
XQ_EXPORT XQStatus zelzBase64Encode(XQPool* pool, const void* bytes, int64_t len, char** text, int64_t* cap);
XQ_EXPORT XQStatus zelzBase64Decode(XQPool* pool, const char* text, int64_t len, uint8_t** bytes, int64_t* cap);

// Formats and settings.
XQ_EXPORT XQStatus zelzMakeFormat(const char* name, int64_t nameLen, int32_t width, int32_t decimals, char* buf,
                                  int64_t cap, int64_t* outLen);
XQ_EXPORT int32_t zelzGetTabRepFactor(XQSessionContext* ctx, const XQTableSettings* tables, uint64_t packedIndex);

// Handlers and date-times with their zone.
XQ_EXPORT void* zelzCreateXQEWH(XQFormatOwner* owner, XQHandlerFactory* factory, uint32_t flags);
void* fmtInstCreate(void* owner);
void fmtInstDestroy(void* owner, void* instance);
XQ_EXPORT void* zelzGetDTZ(XQSessionContext* ctx);
XQ_EXPORT XQStatus zelzFormatDTZ(void* handler, char* buf, int64_t cap, int64_t* outLen, double value);
XQStatus destroyDTZ(void* handler);

// Groupings.
XQ_EXPORT int zelzAreFormatsTheSame(const XQFormatDesc* a, const XQFormatDesc* b);
XQ_EXPORT int zelzAreVarsTheSame(const XQFormatDesc* a, const XQFormatDesc* b);
XQ_EXPORT int zelzIsGroupBySameAsPart(const XQGrouping* grouping);
XQ_EXPORT int zelzIsGroupByBeginWithPart(const XQGrouping* grouping);

// Reads a file ("FILE:" prefix allowed on relative paths) into a pool block.
XQ_EXPORT XQStatus zelzBlobCache(const char* path, XQPool* pool, void** data, int64_t* len, XQLogger* logger);
}
