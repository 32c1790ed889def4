// Stand-in for the kernel's table extension: the table interface and the
// table objects it builds from table blobs.
#include <iterator>
#include <new>

#include "objects.h"
#include "tables.h"

namespace {

XQStatus destroyTable(void*, void*, XQCtbTable** table) {
  if (!table) return 0;
  ctb::destroy(*table);
  *table = nullptr;
  return 0;
}

XQCtbTable* build(XQCtbInterface*, const void* blob) {
  // The blob belongs to the caller's response; building rewrites its
  // address words in place.
  return ctb::build(const_cast<void*>(blob));
}

XQStatus destroyInterface(XQCtbInterface** iface) {
  if (!iface) return 0;
  delete *iface;
  *iface = nullptr;
  return 0;
}

// Tests make the interface fail with the kernel option XQCTB.FAIL_INTERFACE set to 1.
bool interfaceRefused(XQHndlp h) {
  static const char32_t kName[] = U"XQCTB.FAIL_INTERFACE";
  int32_t value = 0;
  size_t size = sizeof value;
  auto get = xq::service<xq::NameValueGetFn>(h, xq::K_NAME_VALUE_GET);
  return get(h, reinterpret_cast<const XQChar*>(kName), int64_t(std::size(kName) - 1), xq::NV_INT32, &value, &size) == 0 &&
         value == 1;
}

XQCtbInterface* getInterface(XQCtbExt* ext, void* block[5], XQJnl*) {
  if (!block || interfaceRefused(static_cast<XQHndlp>(ext->hdr.parent))) return nullptr;
  auto* iface = new (std::nothrow) XQCtbInterface();
  if (!iface) return nullptr;
  iface->eyecatcher = XQ_EYECATCHER;
  iface->destroy = destroyInterface;
  iface->destroyTable = destroyTable;
  iface->build = build;
  iface->ext = &ext->hdr;
  return iface;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqctb(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQCtbExt>(h, "xqctb");
  if (!ext) return nullptr;
  ext->getInterface = getInterface;
  return &ext->hdr;
}
