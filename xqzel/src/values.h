// Values and value lists: typed parameters built by index in a
// ZELValueList, and results read through ZELValue views of single items.
#pragma once

#include <cstdint>

#include "frame.h"
#include "xqcal.h"

struct ZELValueList {
  ZELHeader hdr;
  ZELError* error;        // made for the list when none was given (owned)
  XQCalValue** ptrs;      // pointer i points at item i
  XQCalValue* items;      // null for a list over another owner's items
  int32_t n;
  int32_t ownsPool;       // 1 for a top-level list: pool, journal, locale, IO device are its own
};

enum : size_t { ZEL_VALUE_TEXT_SIZE = 21 };

struct ZELValue {
  ZELHeader hdr;
  XQCalValue* item;       // owned by a response or a list
  char* base64;           // reused by every base64 text of the value
  int64_t base64Cap;
  char text[ZEL_VALUE_TEXT_SIZE];
};

namespace zel {

// The kernel number services of an object's locale (or the kernel's shared ones).
XQNumberServices* numberServices(const ZELHeader* hdr);

// A view (zero-filled, in the owner's pool) that shares the owner's
// journal, locale and option string.
void shareFrame(ZELHeader* view, const ZELHeader* owner, const char* typeName);

// A new ZELValue in the owner's pool showing item; null when it cannot be allocated.
ZELValue* newValue(const ZELHeader* owner, XQCalValue* item);

}  // namespace zel

extern "C" {
XQ_EXPORT extern const char* const ZELValueType[17];

XQ_EXPORT ZELValueList* zelValueListCreateWithError(int32_t n, const char* options, ZELError* error);
XQ_EXPORT ZELValueList* zelValueListCreate(int32_t n, const char* options);
XQ_EXPORT void zelValueListDestroy(ZELValueList* list);
XQ_EXPORT int zelValueListIsNULL(ZELValueList* list);
XQ_EXPORT const char* zelValueListGetTypeName(ZELValueList* list);
XQ_EXPORT const char* zelValueListGetSOptions(ZELValueList* list);
XQ_EXPORT const char* zelValueListGetLastErrorMessage(ZELValueList* list);
XQ_EXPORT int32_t zelValueListGetNItems(ZELValueList* list);

XQ_EXPORT XQStatus zelValueListSetNil(ZELValueList* list, int32_t index, const char* key);
XQ_EXPORT XQStatus zelValueListSetInt32(ZELValueList* list, int32_t index, const char* key, int32_t value);
XQ_EXPORT XQStatus zelValueListSetInt64(ZELValueList* list, int32_t index, const char* key, int64_t value);
XQ_EXPORT XQStatus zelValueListSetInt64FromString(ZELValueList* list, int32_t index, const char* key, const char* text);
XQ_EXPORT XQStatus zelValueListSetDouble(ZELValueList* list, int32_t index, const char* key, double value);
XQ_EXPORT XQStatus zelValueListSetString(ZELValueList* list, int32_t index, const char* key, const char* text);
XQ_EXPORT XQStatus zelValueListSetBoolean(ZELValueList* list, int32_t index, const char* key, int32_t value);
XQ_EXPORT XQStatus zelValueListSetDate(ZELValueList* list, int32_t index, const char* key, int32_t value);
XQ_EXPORT XQStatus zelValueListSetTime(ZELValueList* list, int32_t index, const char* key, int64_t value);
XQ_EXPORT XQStatus zelValueListSetDateTime(ZELValueList* list, int32_t index, const char* key, int64_t value);
XQ_EXPORT XQStatus zelValueListSetBlob(ZELValueList* list, int32_t index, const char* key, const void* bytes,
                                       int64_t length);
XQ_EXPORT XQStatus zelValueListSetBlobFromBase64(ZELValueList* list, int32_t index, const char* key, const char* text);
XQ_EXPORT ZELValueList* zelValueListCreateListAt(ZELValueList* list, int32_t index, const char* key, int32_t n);
XQ_EXPORT ZELValue* zelValueListGetItem(ZELValueList* list, int32_t index);

XQ_EXPORT const char* zelValueGetType(ZELValue* value);
XQ_EXPORT const char* zelValueGetKey(ZELValue* value);
XQ_EXPORT int32_t zelValueGetInt32(ZELValue* value);
XQ_EXPORT int32_t zelValueGetDate(ZELValue* value);
XQ_EXPORT int64_t zelValueGetInt64(ZELValue* value);
XQ_EXPORT int64_t zelValueGetTime(ZELValue* value);
XQ_EXPORT int64_t zelValueGetDateTime(ZELValue* value);
XQ_EXPORT double zelValueGetDouble(ZELValue* value);
XQ_EXPORT const char* zelValueGetString(ZELValue* value);
XQ_EXPORT int zelValueGetBoolean(ZELValue* value);
XQ_EXPORT const void* zelValueGetBlob(ZELValue* value);
XQ_EXPORT int64_t zelValueGetBlobNBytes(ZELValue* value);
XQ_EXPORT const char* zelValueGetBlobBase64(ZELValue* value);
XQ_EXPORT const char* zelValueGetInt64AsString(ZELValue* value);
XQ_EXPORT const char* zelValueGetTimeAsString(ZELValue* value);
XQ_EXPORT const char* zelValueGetDateTimeAsString(ZELValue* value);
XQ_EXPORT int64_t zelValueGetListNItems(ZELValue* value);
XQ_EXPORT ZELValue* zelValueGetListItem(ZELValue* value, int32_t i);
XQ_EXPORT ZELValueList* zelValueGetList(ZELValue* value);
XQ_EXPORT int zelValueHasKeys(ZELValue* value);
XQ_EXPORT int zelValueIsNULL(ZELValue* value);
XQ_EXPORT void zelValueDestroy(ZELValue* value);
XQ_EXPORT const char* zelValueGetTypeName(ZELValue* value);
XQ_EXPORT const char* zelValueGetSOptions(ZELValue* value);
XQ_EXPORT const char* zelValueGetLastErrorMessage(ZELValue* value);
}
