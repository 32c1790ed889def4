// The kernel's Oozie extension "xqoozie" as modules call it. Operations are
// counted from the first word after the XQ_EXT_S header.
//
// This is a stand-in. Its first operation fails while the kernel option
// "XQOOZIE.FAILFIRST" holds 1; the run's other operations come with the
// client that calls them.
#pragma once

#include "xq/ext.h"

// An Oozie run; its word 2 releases it.
struct XQOozieRun;

struct XQOozieExt {
  XQ_EXT_S hdr;
  // 1: a new run (extension, journal), or null.
  XQOozieRun* (*createRun)(XQOozieExt* ext, XQJnl* jnl);
};
static_assert(offsetof(XQOozieExt, createRun) == sizeof(XQ_EXT_S));
