// The "ZEL" string handle and the UTF-8 integer conversion that takes it.
// Faults: "xqnlsGetZELSMH" makes the look-up fail; "xqnlsStringToIntmax"
// makes a conversion fail with 0x803FC003; "xqnlsStringToIntmaxNoValue"
// makes one answer 0 with the indicator 0.
#include <cstring>

#include "internal.h"

using namespace xq;

namespace xqk {

namespace {

Object g_zel;

void* getZelSmh(XQNLS*, const char* name, int64_t len, XQStatus* status) {
  XQStatus dummy;
  if (!status) status = &dummy;
  if (factoryFails("xqnlsGetZELSMH")) {
    *status = XQS_UNAVAILABLE;
    return nullptr;
  }
  if (!name || len != 3 || std::memcmp(name, "ZEL", 3) != 0) {
    *status = XQS_INVALID;
    return nullptr;
  }
  g_zel.name = "ZEL";
  *status = 0;
  return &g_zel;
}

XQStatus stringToIntmax(void* handle, XQNumberServices* num, const char* text, int64_t len, uint32_t flags,
                        intmax_t* value, int32_t* indicator) {
  if (value) *value = 0;
  if (indicator) *indicator = 0;
  if (!handle || !num || !value || !indicator || len < 0 || (len > 0 && !text)) return XQS_INVALID;
  if (factoryFails("xqnlsStringToIntmax")) return XQS_INVALID;
  if (factoryFails("xqnlsStringToIntmaxNoValue")) return 0;
  auto parse = reinterpret_cast<NumParseFn<intmax_t, char>>(num->slot[U8_PARSE_INTMAX]);
  int64_t used = 0;
  intmax_t v = 0;
  const XQStatus rc = parse(num, text, len, flags, &v, &used);
  if (rc != 0) return rc;
  while (used < len && (text[used] == ' ' || text[used] == '\t')) ++used;
  if (used != len) return XQS_NO_NUMBER;
  *value = v;
  *indicator = 1;
  return 0;
}

}  // namespace

void installNlsZel(void** nls) {
  nls[NLS_GET_ZEL_SMH] = reinterpret_cast<void*>(getZelSmh);
  nls[NLS_STRING_TO_INTMAX] = reinterpret_cast<void*>(stringToIntmax);
  nls[NLS_ZEL_HANDLE] = nullptr;
}

}  // namespace xqk
