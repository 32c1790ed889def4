// The instance (dictionary) and array services.
#pragma once

#include "u8string.h"

namespace xqdict {
enum : uint32_t { DICT_SHARED = 1 };
void fillInstanceService(XQInstanceService* s);
void fillArrayService(XQArrayService* s);
}  // namespace xqdict
