// The dynamic-message extension as its callers see it: the record's
// operations follow its nine-word header; the third gives the UTF-8 text of
// a status for a locale (extension-owned), or fails.
#pragma once

#include "xq/ext.h"

typedef XQStatus (*DynMsgTextFn)(XQLocale* locale, XQStatus status, const char** text, int64_t* len);

struct XQDynMsgOps {
  void* reserved[2];
  DynMsgTextFn text;
};

struct XQDynMsgExt {
  XQ_EXT_S hdr;
  XQDynMsgOps ops;
};
static_assert(offsetof(XQDynMsgExt, ops) == 72);
