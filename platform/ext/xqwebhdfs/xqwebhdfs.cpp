// Stand-in for the kernel's WebHDFS extension: the service object.
#include "xqwebhdfs.h"

#include "fault_option.h"
#include "objects.h"
#include "pooled.h"

#include <iterator>

namespace {

XQStatus prepare(XQWebHdfsService* svc, int32_t, uint64_t, XQJnl*) {
  ++svc->prepareCalls;
  int32_t status = 0;
  size_t size = sizeof status;
  auto* h = static_cast<XQHndlp>(svc->w1);
  auto get = xq::service<xq::NameValueGetFn>(h, xq::K_NAME_VALUE_GET);
  const char32_t name[] = U"XQWEBHDFS.PREPARE_STATUS";
  if (get(h, reinterpret_cast<const XQChar*>(name), int64_t(std::size(name) - 1), xq::NV_INT32, &status,
          &size) != 0)
    return 0;
  return XQStatus(status);
}

XQWebHdfsService* service(XQWebHdfsExt* ext, XQJnl*) {
  auto* h = static_cast<XQHndlp>(ext->hdr.parent);
  if (xqso::optionIsOne(h, U"XQWEBHDFS.FAILFIRST")) return nullptr;
  auto* svc = static_cast<XQWebHdfsService*>(xqso::newPooledObject(h, "xqwebhdfs service", 8 * sizeof(void*)));
  if (svc) {
    svc->w1 = h;
    svc->prepare = prepare;
  }
  return svc;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqwebhdfs(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQWebHdfsExt>(h, "xqwebhdfs");
  if (!ext) return nullptr;
  ext->service = service;
  return &ext->hdr;
}
