// Base64 decoding of whole blocks of 32 XQChar units (eight groups, no
// pads) into 24 bytes, or 24 XQChar units, per block: a generic and an AVX2
// variant, chosen at run time. Each returns false when a unit of the blocks
// is not base64 text (the output is then partly written).
#pragma once

#include <cstdint>

#include "xq/types.h"

namespace xq::text {

bool base64DecodeBlocksGeneric(const XQChar* in, int64_t blocks, uint8_t* out);
bool base64DecodeBlocksToUnitsGeneric(const XQChar* in, int64_t blocks, XQChar* out);
bool base64DecodeBlocksAvx2(const XQChar* in, int64_t blocks, uint8_t* out);
bool base64DecodeBlocksToUnitsAvx2(const XQChar* in, int64_t blocks, XQChar* out);

}  // namespace xq::text
