// The process environment through the kernel's options, and integers as
// hexadecimal text.
#include <cstring>

#include "pool.h"
#include "xq/chars.h"

using namespace cpr;
using namespace xq;

namespace {

// There is no terminator in the array, so sizeof covers exactly the six units that are copied.
constexpr XQChar ENV_PREFIX[] = {'O', 'S', 'E', 'N', 'V', '.'};
constexpr int64_t ENV_PREFIX_LEN = 6;
constexpr int64_t NAME_BUFFER = 1034;  // "OSENV.", the name and a 0 unit

}  // namespace

// Holds the name limit at 1034 - 6 - 1 = 1027. A larger limit without a larger buffer would let
// the copy in cpr_getEnv run past full.
static_assert(ENV_PREFIX_LEN + CPR_ENV_NAME_MAX + 1 == NAME_BUFFER);

extern "C" {

XQStatus cpr_getEnv(const XQChar* name, XQPool* pool, XQChar** out, int64_t* outLen) {
  if (out) *out = nullptr;
  if (outLen) *outLen = 0;
  const int64_t n = skStrTLen(name);
  // The length check also guards the stack buffer below, so it must come before the copies.
  if (n == 0 || n > CPR_ENV_NAME_MAX || !pool || !out) return XQS_INVALID;
  XQHndlp h = Exported_XQHandle;
  if (!h) return XQS_UNAVAILABLE;
  XQChar full[NAME_BUFFER];
  std::memcpy(full, ENV_PREFIX, sizeof ENV_PREFIX);
  std::memcpy(full + ENV_PREFIX_LEN, name, static_cast<size_t>(n) * sizeof(XQChar));
  full[ENV_PREFIX_LEN + n] = 0;

  auto get = service<NameValueGetFn>(h, K_NAME_VALUE_GET);
  size_t count = 0;
  XQChar* value = nullptr;
  // Asked without a buffer, the kernel answers "too small" and puts the size in count, in bytes.
  // Success at this point means an empty value, which still gets a block for its terminator.
  XQStatus st = get(h, full, n + ENV_PREFIX_LEN, NV_TEXT, nullptr, &count);
  if (st == XQS_BUFFER_SMALL) {
    value = static_cast<XQChar*>(poolAlloc(pool, count + 4));
    if (!value) return XQS_NOMEM;
    st = get(h, full, n + ENV_PREFIX_LEN, NV_TEXT, value, &count);
  } else if (st == 0) {
    count = 0;
    value = static_cast<XQChar*>(poolAlloc(pool, sizeof(XQChar)));
    if (!value) return XQS_NOMEM;
  }
  // Also catches a failing second call, when the block is already allocated.
  if (st != 0) {
    if (value) poolFree(pool, value);
    return st;
  }
  // The four extra bytes make room for this: a count of 12 puts the 0 at index 3.
  value[count / 4] = 0;
  *out = value;
  if (outLen) *outLen = static_cast<int64_t>(count / 4);
  return 0;
}

void cpr_int_to_hex_string(int32_t value, char* buffer, int32_t* len) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  int32_t n = 0;
  if (value == 0) {
    buffer[n++] = '0';
  } else if (value > 0) {
    char reversed[8];
    // Digits come out lowest first and are then turned round: 31 gives 'F', '1' and ends as "1F".
    // Eight digits are the maximum, so buffer needs nine bytes with the terminator.
    for (auto v = static_cast<uint32_t>(value); v; v >>= 4) reversed[n++] = DIGITS[v & 0xF];
    for (int32_t i = 0; i < n; ++i) buffer[i] = reversed[n - 1 - i];
  }
  buffer[n] = 0;
  if (len) *len = n;
}

}  // extern "C"
