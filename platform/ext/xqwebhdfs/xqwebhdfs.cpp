// Stand-in for the kernel's WebHDFS extension: the service object.
#include "xqwebhdfs.h"

#include "fault_option.h"
#include "objects.h"
#include "pooled.h"

namespace {

XQWebHdfsService* service(XQWebHdfsExt* ext, XQJnl*) {
  auto* h = static_cast<XQHndlp>(ext->hdr.parent);
  if (xqso::optionIsOne(h, U"XQWEBHDFS.FAILFIRST")) return nullptr;
  return static_cast<XQWebHdfsService*>(xqso::newPooledObject(h, "xqwebhdfs service", 8 * sizeof(void*)));
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqwebhdfs(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQWebHdfsExt>(h, "xqwebhdfs");
  if (!ext) return nullptr;
  ext->service = service;
  return &ext->hdr;
}
