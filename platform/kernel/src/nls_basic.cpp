// Basic national-language services: simple case mapping, character classes,
// number and date services, transcoders.
#include "internal.h"

namespace xqk {

void installNlsBasic(void** nls) {}

}  // namespace xqk
