// Stand-in for the kernel's Oozie extension: runs.
#include "xqoozie.h"

#include "fault_option.h"
#include "objects.h"
#include "pooled.h"

namespace {

// Hands out run objects allocated through the kernel handle that the extension keeps as its
// parent. With the option XQOOZIE.FAILFIRST set to one, creation yields null before anything is
// allocated.
XQOozieRun* createRun(XQOozieExt* ext, XQJnl*) {
  auto* h = static_cast<XQHndlp>(ext->hdr.parent);
  if (xqso::optionIsOne(h, U"XQOOZIE.FAILFIRST")) return nullptr;
  return static_cast<XQOozieRun*>(xqso::newPooledObject(h, "xqoozie run", 8 * sizeof(void*)));
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqoozie(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQOozieExt>(h, "xqoozie");
  if (!ext) return nullptr;
  ext->createRun = createRun;
  return &ext->hdr;
}
