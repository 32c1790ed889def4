// The stand-in kernel, booted once for the compiler broker's fuzz targets.
#pragma once

#include "xq/ext.h"
#include "xqk/host.h"

inline XQHndlp xqimcFuzzKernel() {
  static XQHndlp h = [] {
    XQHndlp k = xqk::boot();
    xqextent(k);
    return k;
  }();
  return h;
}
