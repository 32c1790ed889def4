// What the producer side of the module publishes into a consumer that only
// collects it (a publish container), and the size of the consumer's state.
#pragma once

#include <cstdint>

#include "xq4asock.h"

extern "C" {
// UTF-8 name, pattern and default pattern with byte lengths.
XQ_EXPORT XQStatus xq4asockConsumerAddConstant(SockExt* ext, const char* name, int64_t nameLen, const char* pattern,
                                               int64_t patternLen, const char* def, int64_t defLen);
// The layout XML text, copied as given (no terminator added).
XQ_EXPORT XQStatus xq4asockConsumerPublishLayout(SockExt* ext, const uint8_t* layout, int64_t length);
XQ_EXPORT int64_t xq4asockConsumerSize();
}
