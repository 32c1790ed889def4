// Stand-in dynamic-message extension: texts for a few statuses without the
// error bit, failure for every other.
#include <cstring>

#include "xq/module.h"
#include "xqedynmsg.h"

namespace {

// Answers a message lookup by scanning a small fixed table, after the kernel's module entry has
// built the extension and fill has installed the lookup.
struct DynMsgExt {
  XQ_EXT_S hdr;
  XQDynMsgOps ops;
  xq::Module mod;
};
// Users of XQDynMsgExt find the operations by offset, so this larger struct must keep them in the
// same place.
static_assert(offsetof(DynMsgExt, ops) == offsetof(XQDynMsgExt, ops));

struct Text {
  XQStatus status;
  const char* text;
};
// The literal is split after \xbc because the following b would be read as another hex digit.
const Text kTexts[] = {
    {0x00BFF001, "Dynamic note one."},
    {0x00BFF002, "Dynamic note with an insert: %s."},
    {0x00BFF003, "Dynamische Meldung \xc3\xbc" "ber Umlaute."},
};

XQStatus text(XQLocale*, XQStatus status, const char** out, int64_t* len) {
  // Both outputs are required; an unknown status leaves them untouched.
  if (!out || !len) return XQS_INVALID;
  for (const Text& t : kTexts) {
    if (t.status == status) {
      *out = t.text;
      *len = static_cast<int64_t>(std::strlen(t.text));
      return 0;
    }
  }
  return XQS_MSG_NOT_FOUND;
}

XQStatus fill(DynMsgExt* ext, xq::Module&) {
  ext->ops.text = text;
  return 0;
}

const xq::ModuleSpec kSpec = {"xqedynmsg", "xqedynmsg", "xqedynmsg ext Pool", nullptr, nullptr, 0x9A0FF001, true};

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqedynmsg(XQHndlp h, XQJnl* jnl) {
  return xq::enterModule<DynMsgExt>(h, jnl, kSpec, fill);
}
