// The kernel's broker-client extension "xqebrel" as modules call it. Its
// operations come with the providers that use them.
#pragma once

#include "xq/ext.h"

struct XQEbrelExt {
  XQ_EXT_S hdr;
};
