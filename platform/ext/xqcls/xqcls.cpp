// The launch extension: a loadable record.
#include "xqcls.h"

#include "extension.h"

extern "C" XQ_EXPORT XQ_EXT_S* xqcls(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQClsExt>("xqcls", h);
  return ext ? &ext->hdr : nullptr;
}
