// Numbers, dates and times as UTF-8 text: each entry hands its arguments to
// one slot of the kernel's number and date services.
#include "xq/nlsnum.h"
#include "xq/status.h"
#include "xq/utf8num.h"

using namespace xq;

namespace {

// Forwards each call to a function pointer held in the service object's slot table, so no parsing
// or formatting happens here. A null service object and an empty slot give different statuses, and
// otherwise the slot's own status is returned unchanged. Fn has to be named by the caller, while
// the argument types are deduced. The exported entries differ only in their slot, function type
// and argument order.
template <class Fn, class... Args>
XQStatus callSlot(XQNumberServices* svc, int slot, Args... args) {
  if (!svc) return XQS_UNAVAILABLE;
  // The cast drops type checking: a slot number paired with the wrong function type would still
  // compile and then be called with the wrong signature.
  const auto fn = reinterpret_cast<Fn>(svc->slot[slot]);
  if (!fn) return XQS_UNSUPPORTED;
  return fn(svc, args...);
}

}  // namespace

extern "C" {

XQStatus xqzsu8ToDouble(XQNumberServices* svc, const char* text, int64_t length, double* value, int64_t* used) {
  // The slot takes one more 64-bit argument than this entry offers, and it is passed as zero. The
  // explicit type keeps it from being deduced as int.
  return callSlot<U8ParseDoubleFn>(svc, U8_PARSE_DOUBLE, text, length, value, used, uint64_t{0});
}

XQStatus xqzsu8DoubleFormat(XQNumberServices* svc, int32_t width, int32_t decimals, uint32_t flags, double value,
                            char* buffer, int64_t capacity, int64_t* outLength) {
  // Here flags comes before the value, whereas the integer formats below put the value first.
  return callSlot<U8FormatDoubleFn>(svc, U8_FORMAT_DOUBLE, width, decimals, flags, value, buffer, capacity,
                                   outLength, uint64_t{0});
}

// Defines one integer formatter; type must be the value type that fn expects, since an implicit
// conversion would otherwise change large values silently.
#define XQ_U8_FORMAT(name, type, slot, fn)                                                                  \
  XQStatus name(XQNumberServices* svc, type value, int32_t width, int32_t minDigits, uint32_t flags,       \
                char* buffer, int64_t capacity, int64_t* outLength) {                                     \
    return callSlot<fn>(svc, slot, value, width, minDigits, flags, buffer, capacity, outLength);            \
  }
// The parsing counterpart of XQ_U8_FORMAT. value is a pointer, so a type that does not match fn is
// refused by the compiler.
#define XQ_U8_PARSE(name, type, slot, fn)                                                                   \
  XQStatus name(XQNumberServices* svc, const char* text, int64_t length, uint32_t flags, type* value,      \
                int64_t* used) {                                                                          \
    return callSlot<fn>(svc, slot, text, length, flags, value, used);                                       \
  }

// Each row ties an entry name to a value type, a slot and a function type. When adding one, keep
// the slot and the function type as a pair, because only the value type is checked.
XQ_U8_FORMAT(xqzsu8IntfastFormat, int_fast64_t, U8_FORMAT_INTFAST, U8FormatIntfastFn)
XQ_U8_FORMAT(xqzsu8IntmaxFormat, intmax_t, U8_FORMAT_INTMAX, U8FormatIntmaxFn)
XQ_U8_FORMAT(xqzsu8UintfastFormat, uint_fast64_t, U8_FORMAT_UINTFAST, U8FormatUintfastFn)
XQ_U8_FORMAT(xqzsu8UintmaxFormat, uintmax_t, U8_FORMAT_UINTMAX, U8FormatUintmaxFn)
XQ_U8_PARSE(xqzsu8ToIntfast, int_fast64_t, U8_PARSE_INTFAST, U8ParseIntfastFn)
XQ_U8_PARSE(xqzsu8ToIntmax, intmax_t, U8_PARSE_INTMAX, U8ParseIntmaxFn)
XQ_U8_PARSE(xqzsu8ToUintfast, uint_fast64_t, U8_PARSE_UINTFAST, U8ParseUintfastFn)
XQ_U8_PARSE(xqzsu8ToUintmax, uintmax_t, U8_PARSE_UINTMAX, U8ParseUintmaxFn)
XQ_U8_FORMAT(xqzsu8IntFormat, int32_t, U8_FORMAT_INT, U8FormatIntFn)
XQ_U8_FORMAT(xqzsu8UIntFormat, uint32_t, U8_FORMAT_UINT, U8FormatUIntFn)
XQ_U8_PARSE(xqzsu8ToInt, int32_t, U8_PARSE_INT, U8ParseIntFn)
XQ_U8_PARSE(xqzsu8ToUInt, uint32_t, U8_PARSE_UINT, U8ParseUIntFn)
XQ_U8_FORMAT(xqzsu8LongFormat, int64_t, U8_FORMAT_LONG, U8FormatLongFn)
XQ_U8_FORMAT(xqzsu8ULongFormat, uint64_t, U8_FORMAT_ULONG, U8FormatULongFn)
XQ_U8_PARSE(xqzsu8ToLong, int64_t, U8_PARSE_LONG, U8ParseLongFn)
XQ_U8_PARSE(xqzsu8ToULong, uint64_t, U8_PARSE_ULONG, U8ParseULongFn)

XQStatus xqzsu8DatetimeFormat(XQNumberServices* svc, double value, char* buffer, int64_t capacity,
                              int64_t* outLength) {
  // The three date and time formatters share one function type, so the slot alone decides which is
  // used and a mixed-up slot would go unnoticed by the compiler.
  return callSlot<U8FormatDateFn>(svc, U8_FORMAT_DATETIME, value, buffer, capacity, outLength);
}
XQStatus xqzsu8DateFormat(XQNumberServices* svc, double value, char* buffer, int64_t capacity, int64_t* outLength) {
  return callSlot<U8FormatDateFn>(svc, U8_FORMAT_DATE, value, buffer, capacity, outLength);
}
XQStatus xqzsu8TimeFormat(XQNumberServices* svc, double value, char* buffer, int64_t capacity, int64_t* outLength) {
  return callSlot<U8FormatDateFn>(svc, U8_FORMAT_TIME, value, buffer, capacity, outLength);
}
XQStatus xqzsu8ToDatetime(XQNumberServices* svc, const char* text, int64_t length, double* value, int64_t* used) {
  // The three parsers below likewise share U8ParseDateFn and are told apart by slot only.
  return callSlot<U8ParseDateFn>(svc, U8_PARSE_DATETIME, text, length, value, used);
}
XQStatus xqzsu8ToDate(XQNumberServices* svc, const char* text, int64_t length, double* value, int64_t* used) {
  return callSlot<U8ParseDateFn>(svc, U8_PARSE_DATE, text, length, value, used);
}
XQStatus xqzsu8ToTime(XQNumberServices* svc, const char* text, int64_t length, double* value, int64_t* used) {
  return callSlot<U8ParseDateFn>(svc, U8_PARSE_TIME, text, length, value, used);
}

}  // extern "C"
