// The kernel's identity extension "xqident" as modules call it: the user
// and password of an authentication domain.
//
// This is a stand-in. Its domains are what tests preset in the kernel's
// options, as XQChar text: "XQIDENT.<domain>.USER" names a domain and its
// user, "XQIDENT.<domain>.PASSWORD" its password (empty when absent). It
// writes nothing to a journal and logs nothing. To make it fail to load,
// tests use the kernel's xqk::failExtensionLoad("xqident").
#pragma once

#include "xq/ext.h"
#include "xq/status.h"

inline constexpr XQStatus XQIDENT_UNKNOWN_DOMAIN = 0x85FFCC01;  // no such authentication domain

struct XQIdentExt;
// The credentials of a domain (NUL-terminated UTF-8): the user and the
// password as NUL-terminated UTF-8 texts allocated from pool, which the
// caller frees there. flags is 0; the journal may be null. 0x85FFCC01 for an
// unknown domain, 0x803FC003 for a null domain, pool or out-value,
// 0x803FC002 when the texts cannot be allocated; on failure the outputs
// are left as they were.
typedef XQStatus (*XQIdentCredentialsFn)(XQIdentExt* ext, const char* domain, XQPool* pool, char** user,
                                         char** password, int64_t flags, XQJnl* jnl);

struct XQIdentExt {
  XQ_EXT_S hdr;
  XQIdentCredentialsFn credentials;  // operation 1
};
static_assert(offsetof(XQIdentExt, credentials) == sizeof(XQ_EXT_S));
