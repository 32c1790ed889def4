// Stand-in for the kernel's table extension: the table interface and the
// table objects it builds from table blobs.
#include <new>

#include "fault_option.h"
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
XQCtbInterface* getInterface(XQCtbExt* ext, void* block[5], XQJnl*) {
  if (!block || xqso::optionIsOne(static_cast<XQHndlp>(ext->hdr.parent), U"XQCTB.FAIL_INTERFACE")) return nullptr;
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
