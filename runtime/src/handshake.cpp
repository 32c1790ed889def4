// The version handshake, the version record accessor and the zeroed
// parameter blocks for the kernel's factories.
#include <cstring>

#include "xq/ext.h"

extern "C" {

XQHndlp Exported_XQHandle = nullptr;

const XQPoolParms poolParms = {};
const XQLockParms lockParms = {};
const XQJnlParms jnlParms = {};

XQStatus xqextent(XQHndlp handle) {
  Exported_XQHandle = handle;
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
