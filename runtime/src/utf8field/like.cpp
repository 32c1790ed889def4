// LIKE through the kernel's UTF-8 services.
#include "xq/ext.h"
#include "xq/nls.h"
#include "xq/nlsutf8.h"
#include "xq/status.h"
#include "xq/utf8field.h"

using namespace xq;

extern "C" {

// Reaches the matching routine through a chain of lookups, from the exported handle to the NLS
// object, its UTF-8 services and their LIKE slot, and stops at the first missing link. Those early
// exits go through fail, which clears *matched so that no stale result remains.
XQStatus xqzsu8Like(const char* text, int64_t n, const char* pattern, int64_t m, uint32_t options, XQJnl* jnl,
                    XQChar escape, int32_t* matched, uint64_t reserved) {
  const auto fail = [matched](XQStatus st) {
    if (matched) *matched = 0;
    return st;
  };
  XQHndlp h = Exported_XQHandle;
  if (!h) return fail(XQS_UNAVAILABLE);
  XQNLS* nls = nlsObject(h);
  if (!nls) return fail(XQS_NO_NLS);
  auto services = slotFn<NlsUtf8ServicesFn>(nls, NLS_UTF8_SERVICES);
  if (!services) return fail(XQS_UNSUPPORTED);
  XQUtf8Services* svc = nullptr;
  // options serves both here and in the match itself.
  if (XQStatus st = services(nls, XQ_ENC_UTF8, 0, &svc, options, jnl)) return fail(st);
  if (!svc) return fail(XQS_UNAVAILABLE);
  auto like = slotFn<U8LikeFn>(svc, U8SVC_LIKE);
  if (!like) return fail(XQS_UNSUPPORTED);
  return like(svc, text, n, pattern, m, 0, options, jnl, escape, matched, reserved);
}

}  // extern "C"
