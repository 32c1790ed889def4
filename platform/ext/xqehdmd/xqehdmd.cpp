// Stand-in for the kernel's metadata-object extension: objects by name.
#include "xqehdmd.h"

#include "fault_option.h"
#include "objects.h"
#include "pooled.h"

namespace {

XQHdmdObject* create(XQEhdmdExt* ext, const uint32_t*, XQJnl*, const char*) {
  auto* h = static_cast<XQHndlp>(ext->hdr.parent);
  if (xqso::optionIsOne(h, U"XQEHDMD.FAILFIRST")) return nullptr;
  return static_cast<XQHdmdObject*>(xqso::newPooledObject(h, "xqehdmd object", 8 * sizeof(void*)));
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqehdmd(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQEhdmdExt>(h, "xqehdmd");
  if (!ext) return nullptr;
  ext->create = create;
  return &ext->hdr;
}
