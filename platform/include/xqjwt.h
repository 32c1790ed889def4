// The kernel's token extension "xqjwt" as modules call it.
//
// This is a stand-in: it decodes a token's claims and checks no signature,
// no expiry and no algorithm. Nothing it answers is evidence that a token
// is genuine.
#pragma once

#include "xq/ext.h"
#include "xqdictionary.h"

inline constexpr XQStatus XQJWT_MALFORMED = 0x85FFC901;  // not three base64url parts with a JSON object as claims

struct XQJwtExt {
  XQ_EXT_S hdr;
  // The claims of a token (a UTF-8 string object) as a new dictionary in
  // pool; flags is 0.
  XQStatus (*decode)(XQJwtExt* ext, XQPool* pool, int64_t flags, const void* token, XQDictionaryObj** out);
};
