// The extension's event parser (see xqejson.h).
#pragma once

#include "xqejson.h"

XQEJsonEventParser* xqejsonCreateEventParser(XQEJsonExt* ext, const XQEJsonEventOptions* options, XQJnl* jnl,
                                             const char* name);
