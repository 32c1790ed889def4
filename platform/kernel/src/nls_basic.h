// Inner parts of the basic national-language services, shared by the
// nls_basic*.cpp files: the number and date services object and the
// transcoders between UTF-8 and XQChar text.
#pragma once

#include "xq/nlsnum.h"
#include "xq/transcoder.h"

namespace xqk {

// Fills the number and date services object's slots.
void fillNumberServices(XQNumberServices& services);

// Whether the transcoders convert between these two encodings.
bool transcodable(int32_t sourceEncoding, int32_t targetEncoding);
// A transcoder for a caller (released through its destroy word), or, when
// kernelOwned, one that its destroy word leaves alone; release those with
// releaseTranscoder. Null for encodings the transcoders do not know.
XQTranscoder* makeTranscoder(int32_t sourceEncoding, int32_t targetEncoding, bool kernelOwned);
void releaseTranscoder(XQTranscoder* tp);
// The bytes text of sourceBytes bytes needs in the target encoding.
XQStatus measureText(int32_t sourceEncoding, const void* src, int64_t sourceBytes, int32_t targetEncoding,
                     int64_t* outBytes);

}  // namespace xqk
