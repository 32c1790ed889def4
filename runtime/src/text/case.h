// One character through the built-in case tables (characters from U+10000
// on are returned unchanged).
#pragma once

#include "xq/types.h"

namespace xq::text {
XQChar tableLower(XQChar ch);
XQChar tableUpper(XQChar ch);
XQChar tableMin(XQChar ch);  // the smallest of the character's case forms
XQChar tableMax(XQChar ch);  // the largest
}  // namespace xq::text
