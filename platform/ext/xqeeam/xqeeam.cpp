// Stand-in cryptography extension: it loads and is destroyed; its
// operations come with the code that calls them.
#include "xq/module.h"

namespace {

struct EamExt {
  XQ_EXT_S hdr;
  xq::Module mod;
};

XQStatus fill(EamExt*, xq::Module&) { return 0; }

const xq::ModuleSpec kSpec = {"xqeeam", "xqeeam", "xqeeam ext Pool", nullptr, nullptr, 0x9A0FF001, true};

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqeeam(XQHndlp h, XQJnl* jnl) { return xq::enterModule<EamExt>(h, jnl, kSpec, fill); }
