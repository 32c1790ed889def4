// The service-event fuzz targets' process: the stand-in kernel booted, the
// extension loaded on this thread and a pool of the kernel's, made once.
#pragma once

#include <cstdlib>

#include "xq/status.h"
#include "xqk/host.h"
#include "xqsvcevent.h"

namespace fuzz {

struct SvcEvent {
  XQSvcEventExt* ext = nullptr;
  XQPool* pool = nullptr;
};

inline SvcEvent bootSvcEvent() {
  SvcEvent out;
  XQHndlp h = xqk::boot();
  xqextent(h);
  xqk::adoptThread("fuzz");
  out.ext = reinterpret_cast<XQSvcEventExt*>(xqsvcevt(h, nullptr));
  if (!out.ext) std::abort();
  out.pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "fuzz pool");
  return out;
}

inline bool isText(const void* s) {
  return xqobj::isClass(s, XQCLASS_U8STRING) || xqobj::isClass(s, XQCLASS_STRING);
}

}  // namespace fuzz
