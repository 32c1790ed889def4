// The kernel's instance JSON extension "xqinstjson" as modules call it: JSON
// text into kernel objects (objects become dictionaries, arrays arrays,
// strings UTF-8 string objects, numbers integers or doubles, true/false
// booleans, null a left-out entry), and kernel objects back into JSON text.
#pragma once

#include "xq/ext.h"
#include "xqobject.h"

inline constexpr XQStatus XQINSTJSON_SYNTAX = 0x85FFC80D;  // the text is no JSON

struct XQInstJsonExt {
  XQ_EXT_S hdr;
  // Parses bytes of UTF-8 JSON text into a new object in pool. options are
  // six bytes, all 0 (strict JSON). On a syntax error *row and *column
  // (from 1) give the place and the status is XQINSTJSON_SYNTAX.
  XQStatus (*parse)(XQInstJsonExt* ext, XQPool* pool, const char* text, int64_t bytes, const uint8_t options[6],
                    void** out, int64_t* row, int64_t* column);
  // Writes an object (dictionary, array, string, buffer) as JSON text into a
  // new UTF-8 string object in pool.
  XQStatus (*write)(XQInstJsonExt* ext, XQPool* pool, void* obj, void** out);
};
