// Upper case, searches and small measures over UTF-8 text and descriptions.
#include <cmath>
#include <cstring>

#include "xq/nls.h"
#include "xq/status.h"
#include "xq/utf8.h"
#include "zelz.h"
#include "zelz_kernel.h"

using namespace xq;
using namespace zelz;

extern "C" {

XQStatus zelzToUpper(XQPool* pool, const char* text, int64_t len, char** out, int64_t* outLen) {
  *out = nullptr;
  if (outLen) *outLen = 0;
  // One byte more than the capacity passed on, so the terminator fits even when the result fills
  // the block.
  char* block = static_cast<char*>(poolAlloc(pool, static_cast<size_t>(len) + 1));
  if (!block) return ZELZ_NOMEM;
  int64_t n = 0;
  XQStatus rc = xqzsu8Upper2(text, len, block, len, &n);
  // Upper case can need more bytes than the source: U+0250 takes two in UTF-8, its capital U+2C6F
  // three. The first block is then dropped, a call without a target measures, and the text is
  // converted again.
  if (rc == XQS_UTF8_TARGET_SMALL) {
    poolFree(pool, block);
    int64_t need = 0;
    xqzsu8Upper2(text, len, nullptr, 0, &need);
    block = static_cast<char*>(poolAlloc(pool, static_cast<size_t>(need) + 1));
    if (!block) return ZELZ_NOMEM;
    rc = xqzsu8Upper2(text, len, block, need, &n);
  }
  // Replaced characters don't count as failure. On real errors the block goes back and *out stays
  // null.
  if (xqIsError(rc) && rc != XQS_UTF8_REPLACED) {
    poolFree(pool, block);
    return rc;
  }
  block[n] = '\0';
  *out = block;
  if (outLen) *outLen = n;
  return 0;
}

// Compares bytes from the end, so ch may be a character of several bytes but must be a terminated
// string. For "." in "a.b.c" it tries 4, then finds 3.
int64_t zelzFindLastChar(const char* text, int64_t len, const char* ch) {
  const size_t n = std::strlen(ch);
  if (!text || n == 0 || static_cast<int64_t>(n) > len) return -1;
  for (int64_t at = len - static_cast<int64_t>(n); at >= 0; --at)
    if (std::memcmp(text + at, ch, n) == 0) return at;
  return -1;
}

// n counts matches from 0: with keys a, b, a and n = 1 the third entry is returned. A null key
// matches entries whose key is null.
const void* zelzFindCalValueByKey(const XQCalKeyedValue* values, int64_t count, const char* key, int64_t keyLen,
                                  int64_t n) {
  for (int64_t i = 0; i < count; ++i) {
    const XQCalKeyedValue& v = values[i];
    const bool same = v.key == key ||
                      (v.keyLen == keyLen && v.key && key && std::memcmp(v.key, key, static_cast<size_t>(keyLen)) == 0);
    if (same && n-- == 0) return v.value;
  }
  return nullptr;
}

int64_t zelzMaxVarNameLen(const XQVarDesc* vars, int64_t count) {
  int64_t best = 0;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t elements = vars[i].elements;
    // Digits of the element count, none for 0 or 1: 9 adds one, 10 adds two, so a name of 4 with
    // 12 elements measures 6.
    const int64_t digits =
        elements <= 1 ? 0 : static_cast<int64_t>(std::log10(static_cast<double>(elements) + 1e-12)) + 1;
    best = std::max(best, vars[i].nameLen + digits);
  }
  return best;
}

const XQChar* zelzGetEncodingNameXQChar(void*, int32_t encoding, uint64_t* out) {
  XQNLS* nls = nlsObject(Exported_XQHandle);
  if (!nls) return nullptr;
  auto record = reinterpret_cast<NlsEncodingRecordFn>(words(nls)[NLS_ENCODING_RECORD]);
  const XQEncodingRecord* r = record ? record(nls, encoding) : nullptr;
  // *out is left as it was when there is no record.
  if (!r) return nullptr;
  if (out) *out = r->value;
  return r->name;
}

}  // extern "C"
