// Unicode national-language services: normalisation and locale casing.
#include "internal.h"

namespace xqk {

void installNlsUnicode(void** nls) {}

}  // namespace xqk
