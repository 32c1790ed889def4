// An outside extension whose operations nothing calls yet: it loads and is
// destroyed. Built once per name (XQEXT_NAME, entry XQEXT_ENTRY).
#include "xq/module.h"

namespace {

struct LoadOnlyExt {
  XQ_EXT_S hdr;
  xq::Module mod;
};

XQStatus fill(LoadOnlyExt*, xq::Module&) { return 0; }

const xq::ModuleSpec kSpec = {XQEXT_NAME, XQEXT_NAME, XQEXT_NAME " ext Pool", nullptr, nullptr, 0x9A0FF001, true};

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* XQEXT_ENTRY(XQHndlp h, XQJnl* jnl) {
  return xq::enterModule<LoadOnlyExt>(h, jnl, kSpec, fill);
}
