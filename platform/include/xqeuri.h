// The kernel's URI extension "xqeuri" as modules call it: the percent
// encoding of text for URIs and form bodies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xq/status.h"

struct XQEUriExt {
  XQ_EXT_S hdr;
  // Encodes `chars` characters of XQChar text: every character except the
  // unreserved ones (A-Z, a-z, 0-9, "-", ".", "_", "~") and those of the keep
  // set (may be empty) becomes its UTF-8 bytes, each written as "%" and two
  // upper-case hexadecimal digits. *out receives NUL-terminated XQChar text
  // allocated from the pool, *outChars its length in characters. A unit that
  // is no character (a surrogate, above U+10FFFF): 0x803FC003; the pool
  // cannot give the result: 0x803FC002.
  XQStatus (*encode)(XQEUriExt* ext, XQPool* pool, const XQChar* text, int64_t chars, const XQChar* keep,
                     int64_t keepChars, XQChar** out, int64_t* outChars, XQJnl* jnl);
};
static_assert(offsetof(XQEUriExt, encode) == sizeof(XQ_EXT_S));
