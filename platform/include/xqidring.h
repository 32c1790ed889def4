// The password-protection extension xqidring as the client calls it: the
// extension's first operation word points to an operation table whose second
// entry protects a password.
#pragma once

#include "xq/ext.h"

// Mode 2: the protected form the server undoes ("{ZOV002}" and an encoding).
constexpr int32_t kXQIdringModeServer = 2;

// Protects `len` bytes of `password`; *out receives the NUL-terminated
// protected text from the extension's pool, which the caller frees with the
// kernel's xqFree, and *outLen its length.
typedef XQStatus (*XQIdringProtectFn)(XQ_EXT_S* ext, const char* password, int64_t len, char** out,
                                      int64_t* outLen, int32_t mode, XQJnl* jnl);

struct XQIdringOps {
  void* reserved;
  XQIdringProtectFn protect;
};

struct XQIdringExt {
  XQ_EXT_S hdr;
  const XQIdringOps* ops;
};
static_assert(offsetof(XQIdringExt, ops) == 72);
