// A stand-in extension's record, made with the common header filled in:
// the eye-catcher, its name, the module's version functions, the kernel
// handle it was loaded under and a destroy that deletes the record.
#pragma once

#include <new>

#include "xq/ext.h"

namespace xqso {

template <class Ext>
Ext* newExtension(const char* name, XQHndlp kernel) {
  auto* ext = new (std::nothrow) Ext();
  if (!ext) return nullptr;
  ext->hdr.eyecatcher = XQ_EYECATCHER;
  ext->hdr.name = name;
  ext->hdr.getReqVersion = xqGetReqVersion;
  ext->hdr.getVersion = xqGetModuleVersion;
  ext->hdr.parent = kernel;
  ext->hdr.realDestroy = [](void* p) -> XQStatus {
    delete static_cast<Ext*>(p);
    return 0;
  };
  return ext;
}

}  // namespace xqso
