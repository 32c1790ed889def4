// Stand-in password-protection extension: mode 2 gives the form the stand-in
// ZEL server undoes.
#include "xqidring.h"

#include <cstring>
#include <string>

#include "wire.h"
#include "xq/module.h"

namespace {

// Offers a single operation that turns a password into its protected form through zelwire and
// returns it in memory from the module's pool. The entry point hands kSpec and fill to
// enterModule, and fill attaches the operation table.
struct IdringExt {
  XQ_EXT_S hdr;
  const XQIdringOps* ops;
  xq::Module mod;
};

// Also returned for bad arguments, not just for an unsupported mode.
constexpr XQStatus kBadMode = 0x803FC003;

XQStatus protect(XQ_EXT_S* ext, const char* password, int64_t len, char** out, int64_t* outLen, int32_t mode,
                 XQJnl*) {
  if (!password || len < 0 || !out || !outLen) return kBadMode;
  if (mode != kXQIdringModeServer) return kBadMode;
  std::string text = zelwire::protectPassword(std::string(password, size_t(len)));
  // The cast relies on hdr being the first member of IdringExt.
  auto* rec = reinterpret_cast<IdringExt*>(ext);
  // One byte more than the text, for the terminator, which outLen does not count.
  auto* copy = static_cast<char*>(rec->mod.alloc(text.size() + 1));
  if (!copy) return 0x803FC002;
  std::memcpy(copy, text.data(), text.size() + 1);
  *out = copy, *outLen = int64_t(text.size());
  return 0;
}

const XQIdringOps kOps = {nullptr, protect};

XQStatus fill(IdringExt* ext, xq::Module&) {
  ext->ops = &kOps;
  return 0;
}

const xq::ModuleSpec kSpec = {"xqidring", "xqidring", "xqidring ext Pool", nullptr, nullptr, 0x9A0FF001, true};

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqidring(XQHndlp h, XQJnl* jnl) {
  return xq::enterModule<IdringExt>(h, jnl, kSpec, fill);
}
