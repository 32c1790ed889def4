// Numbers as XQChar text, through the number services of the kernel's
// national-language object.
#include "xq/ext.h"
#include "xq/nls.h"
#include "xq/nlsnum.h"
#include "xq/numbers.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Arguments the writers pass for width, minimum digits and form.
constexpr int32_t NO_WIDTH = 0;
constexpr int32_t ONE_DIGIT = 1;
constexpr uint32_t FORM_DECIMAL = 0x40000;
constexpr uint32_t FORM_HEX = 0x40080;
constexpr uint32_t FORM_DOUBLE = 1;

// The number services, or the status that says why there are none.
XQStatus numberServices(XQNumberServices** out) {
  *out = nullptr;
  // The handle is read anew on each call, nothing is cached. *out was cleared first, so a failing
  // return leaves it null.
  XQHndlp h = Exported_XQHandle;
  if (!h) return XQS_UNAVAILABLE;
  XQNLS* nls = nlsObject(h);
  if (!nls) return XQS_NO_NLS;
  *out = slotFn<NlsNumberServicesFn>(nls, NLS_NUMBER_SERVICES)(nls);
  // The slot's function may itself return null, which is reported like a missing kernel.
  return *out ? 0 : XQS_UNAVAILABLE;
}

// The cast is unchecked: Fn must be the signature that the slot really has, since the compiler
// cannot catch a mismatch.
template <class Fn>
Fn numberSlot(XQNumberServices* svc, int slot) {
  return reinterpret_cast<Fn>(svc->slot[slot]);
}

// The writers give the services a length of their own and copy it out.
template <class Fn, class... Args>
XQStatus write(int slot, int64_t* outLength, Args... args) {
  XQNumberServices* svc;
  if (XQStatus st = numberServices(&svc)) return st;
  // Starting from 0 gives a defined length even if the service sets none, and the local lets
  // outLength be null. It is copied out whatever the service's status; only a failure to get the
  // services leaves *outLength untouched.
  int64_t length = 0;
  // The length pointer goes last, so only services with that parameter order can be called through
  // here.
  const XQStatus st = numberSlot<Fn>(svc, slot)(svc, args..., &length);
  if (outLength) *outLength = length;
  return st;
}

}  // namespace

extern "C" {

// Any nonzero form picks the field slot; the value of form itself goes no further. The service
// takes result before used, the reverse of this function's own order.
XQStatus xqzs2i(const XQChar* text, int64_t length, int32_t form, int64_t* used, int32_t* result) {
  XQNumberServices* svc;
  if (XQStatus st = numberServices(&svc)) return st;
  const int slot = form != 0 ? NUM_PARSE_INT_FIELD : NUM_PARSE_INT;
  return numberSlot<NumParseIntFn>(svc, slot)(svc, text, length, 0, result, used);
}

// Chooses by form as xqzs2i does, between the 64-bit slots.
XQStatus xqzs2l(const XQChar* text, int64_t length, int32_t form, int64_t* used, int64_t* result) {
  XQNumberServices* svc;
  if (XQStatus st = numberServices(&svc)) return st;
  const int slot = form != 0 ? NUM_PARSE_LONG_FIELD : NUM_PARSE_LONG;
  return numberSlot<NumParseLongFn>(svc, slot)(svc, text, length, 0, result, used);
}

// Uses the slot that xqzs2i takes for form 0; passing XQ_NUM_HEX instead of 0 selects hexadecimal.
XQStatus xqzh2i(const XQChar* text, int64_t length, int64_t* used, int32_t* result) {
  XQNumberServices* svc;
  if (XQStatus st = numberServices(&svc)) return st;
  return numberSlot<NumParseIntFn>(svc, NUM_PARSE_INT)(svc, text, length, XQ_NUM_HEX, result, used);
}

XQStatus xqzs2d(const XQChar* text, int64_t length, int64_t* used, double* result) {
  XQNumberServices* svc;
  if (XQStatus st = numberServices(&svc)) return st;
  return numberSlot<NumParseDoubleFn>(svc, NUM_PARSE_DOUBLE)(svc, text, length, result, used);
}

XQStatus xqzi2s(int32_t value, XQChar* buffer, int64_t capacity, int64_t* outLength) {
  return write<NumFormatIntFn>(NUM_FORMAT_INT, outLength, value, NO_WIDTH, ONE_DIGIT, FORM_DECIMAL, buffer,
                               capacity);
}

XQStatus xqzi2h(int32_t value, XQChar* buffer, int64_t capacity, int64_t* outLength) {
  return write<NumFormatIntFn>(NUM_FORMAT_INT_HEX, outLength, value, NO_WIDTH, ONE_DIGIT, FORM_HEX, buffer,
                               capacity);
}

XQStatus xqzl2s(int64_t value, XQChar* buffer, int64_t capacity, int64_t* outLength) {
  return write<NumFormatLongFn>(NUM_FORMAT_LONG, outLength, value, NO_WIDTH, ONE_DIGIT, 0u, buffer, capacity);
}

XQStatus xqzd2s(double value, int32_t decimals, XQChar* buffer, int64_t capacity, int64_t* outLength) {
  XQNumberServices* svc;
  if (XQStatus st = numberServices(&svc)) return st;
  int64_t length = 0;
  // Cannot go through write, because this service takes the value after the length pointer; the
  // length is handled the same way.
  const XQStatus st = numberSlot<NumFormatDoubleFn>(svc, NUM_FORMAT_DOUBLE)(svc, NO_WIDTH, decimals, FORM_DOUBLE, buffer,
                                                                           capacity, &length, value);
  if (outLength) *outLength = length;
  return st;
}

}  // extern "C"
