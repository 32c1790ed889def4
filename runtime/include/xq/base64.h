// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks) between
// bytes or XQChar units and XQChar text.
//
// Results: *result null asks the function to allocate the result from the
// pool; on success it then adds a terminating zero unit (or byte) that the
// length does not count. Otherwise *result is the caller's buffer, which must
// hold the result: encoding 4 units for every started group of 3 input units,
// decoding 3 output units per 4 input units. A caller's buffer may be left
// partly written after an error; an allocated result is freed and *result set
// to null and the length to 0.
//
// Statuses: 0; 0x803FC002 when the allocation fails; 0x803FC003 for invalid
// input: for the decoders text that is not base64 (a unit above 0xFF
// included), for base64Encode a unit above 0xFF (it encodes one byte per
// unit), for all a null result pointer or a negative count.
#pragma once

#include "xq/types.h"

extern "C" {
XQ_EXPORT XQStatus base64Encode(XQPool* pool, const XQChar* units, int64_t count, XQChar** result,
                                int32_t* resultLength);
XQ_EXPORT XQStatus base64EncodeBlob(XQPool* pool, const void* bytes, int64_t count, XQChar** result,
                                    int32_t* resultLength);
XQ_EXPORT XQStatus base64Decode(XQPool* pool, const XQChar* text, int32_t count, XQChar** result,
                                int32_t* resultLength);
XQ_EXPORT XQStatus base64DecodeBlob(XQPool* pool, const XQChar* text, int32_t count, uint8_t** result,
                                    int64_t* resultLength);
// Each byte's 6-bit value in the alphabet, 255 for every byte outside it.
XQ_EXPORT extern const uint8_t base64Index[256];
}
