// The counted text of the in-database adapter's records.
#pragma once

#include <cstdint>

// A counted text: NUL-terminated UTF-8 and its length in bytes.
struct OQAText {
  char* text;
  int64_t length;
};
static_assert(sizeof(OQAText) == 16);
