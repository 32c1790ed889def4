// The version handshake, the version record accessor and the zeroed
// parameter blocks for the kernel's factories.
#include <cstring>

#include "xq/ext.h"

extern "C" {

XQHndlp Exported_XQHandle = nullptr;

const XQPoolParms poolParms = {};
const XQLockParms lockParms = {};
const XQJnlParms jnlParms = {};

// The kernel shakes hands each time the module is loaded by name, on any
// thread, while the module may be running on others: the handle is written
// only when it changes, so that a second load writes nothing they read.
XQStatus xqextent(XQHndlp handle) {
  if (__atomic_load_n(&Exported_XQHandle, __ATOMIC_RELAXED) != handle)
    __atomic_store_n(&Exported_XQHandle, handle, __ATOMIC_RELAXED);
  return xqExtentResult;
}

XQStatus xqextver(XQHndlp handle, uint64_t* version, uint64_t* release) {
  if (version) *version = 9;
  if (release) *release = 1;
  return xqextent(handle);
}

XQStatus xqverdx1(void* buffer) {
  std::memcpy(buffer, &info, sizeof info);
  return 0;
}

XQStatus xqGetReqVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  if (major) *major = 9;
  if (minor) *minor = 1;
  if (patch) *patch = 1;
  return 0;
}

XQStatus xqGetModuleVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  if (major) *major = xqModuleVersion[0];
  if (minor) *minor = xqModuleVersion[1];
  if (patch) *patch = xqModuleVersion[2];
  return 0;
}

}  // extern "C"
