// UUID text: the 16 bytes of a UUID as the kernel generates them (a 32-bit, a
// 16-bit and a 16-bit unsigned field in host order, then 8 bytes as they are)
// and their 36-character XQChar text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
#pragma once

#include "xq/types.h"

extern "C" {
// Writes 36 XQChar, upper-case digits, no terminator; 0.
XQ_EXPORT XQStatus xqUuidToStr(const uint8_t uuid[16], XQChar* text);
// Reads 36 XQChar (digits in either case; the four hyphen positions are not
// examined); 0x803FC003 at the first digit position that holds no
// hexadecimal digit, the output then incomplete.
XQ_EXPORT XQStatus xqStrToUuid(const XQChar* text, uint8_t uuid[16]);
}
