// The device-code sign-in for a group of processes: one cache location for
// all, the controller signs in, and the others follow from the cache.
#include <cstring>
#include <iterator>

#include "adls_signin.h"
#include "driver.h"
#include "xq/log.h"
#include "xqgroup.h"
#include "zelz.h"

using namespace xq;

namespace {

// Hands this process's status to the group and takes back the one the exchange leaves in its
// place; a failure of the exchange itself wins over both. The processes must reach each call
// together, so a local failure is carried into the next exchange and not returned early.
XQStatus exchange(XQMultiProcess* mp, XQStatus st) {
  auto status = static_cast<int32_t>(st);
  const XQStatus rc = mp->group->ops->exchange(mp->group, &status, 0, mp->context, 0, XQ_SOURCE_PATH, __LINE__);
  return rc != 0 ? rc : static_cast<XQStatus>(status);
}

bool isController(XQMultiProcess* mp) { return mp->group->ops->role(mp->group) == 1; }

}  // namespace

extern "C" XQStatus broadcastCacheLoc(XQMultiProcess* mp, XQPool* pool, const char* location, char** out) {
  if (!mp || !mp->group || !pool || !out) return XQS_INVALID;
  // A given location is handed back as is, not copied, and without any group call. The processes
  // must therefore agree on whether they pass one, or some would enter the exchange below alone.
  if (location && *location) {
    *out = const_cast<char*>(location);
    return 0;
  }
  *out = nullptr;
  XQGroup* g = mp->group;
  const int32_t root = g->ops->controllerRank(g);
  const bool controller = isController(mp);
  XQStatus st = 0;
  if (controller) {
    XQHndlp h = Exported_XQHandle;
    XQChar option[kAdlsLocationMax / sizeof(XQChar)] = {};
    size_t room = sizeof option;
    constexpr char32_t kOption[] = U"ZELUSER.path";
    if (service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, reinterpret_cast<const XQChar*>(kOption), 12, NV_TEXT,
                                                     option, &room) == 0) {
      // The scan is bounded by the array because a value that fills it need not end in a zero. A
      // failed lookup or an empty value leaves the status 0 and the location null.
      int64_t chars = 0;
      while (chars < static_cast<int64_t>(std::size(option)) && option[chars]) ++chars;
      int64_t len = 0;
      if (chars > 0) st = zelzCvtFromXQChar(pool, option, chars, out, &len);
    }
  }
  if ((st = exchange(mp, st)) != 0) return st;
  // The length goes first so that the others can size their buffers; it leaves out the terminator.
  // Only that many bytes follow in the last broadcast, so the extra byte must already be zero when
  // poolAlloc returns it.
  int64_t length = controller && *out ? static_cast<int64_t>(std::strlen(*out)) : 0;
  if ((st = g->ops->broadcast(g, &length, sizeof length, root, 0, 0)) != 0) return st;
  if (!controller) {
    *out = static_cast<char*>(ufs::poolAlloc(pool, static_cast<size_t>(length) + 1));
    st = *out ? 0 : XQS_NOMEM;
  }
  // An allocation failure in one process has to be known to the rest before the text is sent,
  // since that process has no buffer to receive it.
  if ((st = exchange(mp, st)) != 0) return st;
  if (length == 0) {
    if (!controller) {
      ufs::poolFree(pool, *out);
      *out = nullptr;
    }
    return 0;
  }
  return g->ops->broadcast(g, *out, length, root, 0, 0);
}

extern "C" XQStatus createADLS2HandlesForDeviceCodeForMPP(XQMultiProcess* mp, XQAzureExt* azure, XQPool* pool,
                                                          const adlsParms* parms, const char* clientId,
                                                          const char* resource, const char* scope,
                                                          const char* tenantId, const char* cacheLocation,
                                                          XQAzureHandle** out) {
  char* location = nullptr;
  if (XQStatus st = broadcastCacheLoc(mp, pool, cacheLocation, &location)) return st;
  const bool controller = isController(mp);
  XQStatus st = 0;
  if (controller)
    st = createADLS2HandleForDeviceCode(azure, pool, parms, clientId, resource, scope, tenantId, location, out);
  // The others wait here while the controller signs in, and start their own sign-in only after a
  // zero status, when the cache at the shared location is filled. On failure the controller gives
  // up the handle it may already hold.
  if (XQStatus all = exchange(mp, st)) {
    if (controller && out && *out) {
      destroyObject(*out);
      *out = nullptr;
    }
    return all;
  }
  if (controller) return 0;
  return createADLS2HandleForDeviceCode(azure, pool, parms, clientId, resource, scope, tenantId, location, out);
}
