// Numbers, dates and times as UTF-8 text through the kernel's number and date
// services object (the XQNLS object's slot 154; xq/nlsnum.h describes the
// slots, their forms and statuses). Each function hands its arguments
// unchanged to one slot of the services object given first and returns what
// the slot returns; 0x803FC009 for a null services object, 0x803FC004 when
// the object lacks the operation.
//
// Formatters: (services, value, width, minDigits, flags, buffer, capacity,
// out length); parsers: (services, text, length, flags, out value, out bytes
// used). Date-time values count seconds since 1 January 1960, date values
// days since that day, time values seconds since midnight.
#pragma once

#include "xq/nlsnum.h"

extern "C" {

// Doubles. The services' extra trailing argument is passed as 0.
XQ_EXPORT XQStatus xqzsu8ToDouble(XQNumberServices* svc, const char* text, int64_t length, double* value,
                                  int64_t* used);
XQ_EXPORT XQStatus xqzsu8DoubleFormat(XQNumberServices* svc, int32_t width, int32_t decimals, uint32_t flags,
                                      double value, char* buffer, int64_t capacity, int64_t* outLength);

// Integers.
XQ_EXPORT XQStatus xqzsu8IntfastFormat(XQNumberServices* svc, int_fast64_t value, int32_t width, int32_t minDigits,
                                       uint32_t flags, char* buffer, int64_t capacity, int64_t* outLength);
XQ_EXPORT XQStatus xqzsu8IntmaxFormat(XQNumberServices* svc, intmax_t value, int32_t width, int32_t minDigits,
                                      uint32_t flags, char* buffer, int64_t capacity, int64_t* outLength);
XQ_EXPORT XQStatus xqzsu8UintfastFormat(XQNumberServices* svc, uint_fast64_t value, int32_t width,
                                        int32_t minDigits, uint32_t flags, char* buffer, int64_t capacity,
                                        int64_t* outLength);
XQ_EXPORT XQStatus xqzsu8UintmaxFormat(XQNumberServices* svc, uintmax_t value, int32_t width, int32_t minDigits,
                                       uint32_t flags, char* buffer, int64_t capacity, int64_t* outLength);
XQ_EXPORT XQStatus xqzsu8ToIntfast(XQNumberServices* svc, const char* text, int64_t length, uint32_t flags,
                                   int_fast64_t* value, int64_t* used);
XQ_EXPORT XQStatus xqzsu8ToIntmax(XQNumberServices* svc, const char* text, int64_t length, uint32_t flags,
                                  intmax_t* value, int64_t* used);
XQ_EXPORT XQStatus xqzsu8ToUintfast(XQNumberServices* svc, const char* text, int64_t length, uint32_t flags,
                                    uint_fast64_t* value, int64_t* used);
XQ_EXPORT XQStatus xqzsu8ToUintmax(XQNumberServices* svc, const char* text, int64_t length, uint32_t flags,
                                   uintmax_t* value, int64_t* used);
XQ_EXPORT XQStatus xqzsu8IntFormat(XQNumberServices* svc, int32_t value, int32_t width, int32_t minDigits,
                                   uint32_t flags, char* buffer, int64_t capacity, int64_t* outLength);
XQ_EXPORT XQStatus xqzsu8UIntFormat(XQNumberServices* svc, uint32_t value, int32_t width, int32_t minDigits,
                                    uint32_t flags, char* buffer, int64_t capacity, int64_t* outLength);
XQ_EXPORT XQStatus xqzsu8ToInt(XQNumberServices* svc, const char* text, int64_t length, uint32_t flags,
                               int32_t* value, int64_t* used);
XQ_EXPORT XQStatus xqzsu8ToUInt(XQNumberServices* svc, const char* text, int64_t length, uint32_t flags,
                                uint32_t* value, int64_t* used);
XQ_EXPORT XQStatus xqzsu8LongFormat(XQNumberServices* svc, int64_t value, int32_t width, int32_t minDigits,
                                    uint32_t flags, char* buffer, int64_t capacity, int64_t* outLength);
XQ_EXPORT XQStatus xqzsu8ULongFormat(XQNumberServices* svc, uint64_t value, int32_t width, int32_t minDigits,
                                     uint32_t flags, char* buffer, int64_t capacity, int64_t* outLength);
XQ_EXPORT XQStatus xqzsu8ToLong(XQNumberServices* svc, const char* text, int64_t length, uint32_t flags,
                                int64_t* value, int64_t* used);
XQ_EXPORT XQStatus xqzsu8ToULong(XQNumberServices* svc, const char* text, int64_t length, uint32_t flags,
                                 uint64_t* value, int64_t* used);

// Dates and times.
XQ_EXPORT XQStatus xqzsu8DatetimeFormat(XQNumberServices* svc, double value, char* buffer, int64_t capacity,
                                        int64_t* outLength);
XQ_EXPORT XQStatus xqzsu8DateFormat(XQNumberServices* svc, double value, char* buffer, int64_t capacity,
                                    int64_t* outLength);
XQ_EXPORT XQStatus xqzsu8TimeFormat(XQNumberServices* svc, double value, char* buffer, int64_t capacity,
                                    int64_t* outLength);
XQ_EXPORT XQStatus xqzsu8ToDatetime(XQNumberServices* svc, const char* text, int64_t length, double* value,
                                    int64_t* used);
XQ_EXPORT XQStatus xqzsu8ToDate(XQNumberServices* svc, const char* text, int64_t length, double* value,
                                int64_t* used);
XQ_EXPORT XQStatus xqzsu8ToTime(XQNumberServices* svc, const char* text, int64_t length, double* value,
                                int64_t* used);

}  // extern "C"
