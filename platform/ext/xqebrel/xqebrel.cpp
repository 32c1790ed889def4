// Stand-in for the kernel's broker-client extension; its operations come
// with the providers that use them.
#include "objects.h"
#include "xqebrel.h"

extern "C" XQ_EXPORT XQ_EXT_S* xqebrel(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQEbrelExt>(h, "xqebrel");
  return ext ? &ext->hdr : nullptr;
}
