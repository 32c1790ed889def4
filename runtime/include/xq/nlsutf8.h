// The UTF-8 services object of the national-language services (XQNLS slot
// 79): its slots and their signatures, for the runtime's xqzsu8Like and the
// kernel that implements them. The kernel owns the object; callers do not
// release it.
#pragma once

#include "xq/kernel.h"

struct XQUtf8Services {
  void* slot[32];
};

namespace xq {

enum Utf8ServicesSlot : int {
  U8SVC_LIKE = 27,
  UTF8_SERVICES_WORDS = 32,
};

// NLS slot 79: the UTF-8 services for an encoding (XQ_ENC_UTF8; flags 0),
// given the LIKE caller's options and journal. 0 with *out set; 0x803FC004
// for another encoding.
typedef XQStatus (*NlsUtf8ServicesFn)(XQNLS*, int32_t encoding, uint64_t flags, XQUtf8Services** out,
                                      uint32_t options, XQJnl* jnl);

// Slot 27: LIKE. Text and pattern are UTF-8 (lengths in bytes), compared
// character by character as bytes: '%' matches any run of characters, '_'
// exactly one; the escape character (a code point, 0 for none) makes the
// '%', '_' or escape character after it literal. An ill-formed sequence is a
// character of its own that matches only the same bytes (or '_' / '%').
// *matched receives 1 or 0. 0x803FC003 for an escape character that ends the
// pattern or comes before any other character, for negative lengths, a null
// text or pattern of non-zero length or a null out-value; options other than
// 0 give 0x803FC004. `zero` and `reserved` are 0.
typedef XQStatus (*U8LikeFn)(XQUtf8Services*, const char* text, int64_t n, const char* pattern, int64_t m,
                             int64_t zero, uint32_t options, XQJnl* jnl, XQChar escape, int32_t* matched,
                             uint64_t reserved);

}  // namespace xq
