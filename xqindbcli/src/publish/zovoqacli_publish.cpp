// The universal publisher's entry, record and destroy, and the functions it
// exports beside its record.
#include <cstring>

#include "diagnostics.h"
#include "oqa_module.h"
#include "publish.h"
#include "xq/status.h"
#include "xqts_calls.h"
#include "zovjzclihelper.h"

using namespace xq;

namespace {

constexpr char kDisplayName[] = "ZOV Omni Query Model Publishing";
constexpr char kPoolName[] = "ZOVOQACliPublishPool";

// Releases the table services, then the helper, then the pool with the record.
XQStatus zovoqaCliPublishDestroy(void* rec) {
  // The entry below also calls this on a half-filled record, so either service may still be null
  // here. The pool goes last because the record itself lies in it.
  auto* ext = static_cast<ZOVOQACliPublishExt*>(rec);
  if (!ext) return 0;
  destroyObject(ext->xqedcm);
  destroyObject(ext->helper);
  if (ext->pool) destroyObject(ext->pool);
  return 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* zovoqacli_publish(XQHndlp h, XQJnl* jnl) {
  if (!h) return nullptr;
  auto* ext = oqa::newModuleRecord<ZOVOQACliPublishExt>(h, jnl, kPoolName, kDisplayName, zovoqaCliPublishDestroy);
  if (!ext) return nullptr;
  // Messages go to the caller's journal or, when it passed none, to the kernel's default one. The
  // loads below still get the caller's own pointer, which may be null.
  ext->journal = jnl ? jnl : serviceData<XQJnl>(h, K_DEFAULT_JNL);
  ext->publishModelUniversal = publish::publishModelUniversal;
  ext->deleteModelUniversal = publish::deleteModelUniversal;
  ext->xqedcm = reinterpret_cast<XqedcmExt*>(oqa::loadExtension(h, U"xqedcm", jnl));
  // The helper is loaded after the table services succeed, so one check covers both failures and
  // one destroy call cleans up whichever was loaded.
  if (ext->xqedcm) ext->helper = reinterpret_cast<ZovJzCliHelperExt*>(oqa::loadExtension(h, U"zovjzclihelper", jnl));
  if (!ext->xqedcm || !ext->helper) {
    zovoqaCliPublishDestroy(ext);
    return nullptr;
  }
  return &ext->hdr;
}

extern "C" XQ_EXPORT int32_t sqlStateSeverity(const XQChar* state) { return xqts::publishSeverity(state); }

// The second number is accepted but not used.
extern "C" XQ_EXPORT XQStatus DumpMessagesToJnl(int32_t operation, int32_t, XqtsHandle* handle, XQJnl* jnl,
                                                XQStatus status) {
  return xqts::dumpMessages(operation, handle, jnl, status);
}

extern "C" XQ_EXPORT int32_t isTableOrViewNotFoundError(ZOVOQACliPublishContext* ctx) {
  static constexpr char kPrefix[] = "Base table or view not found";
  if (!ctx || !ctx->statement) return 0;
  int32_t count = 0;
  if (!xqtsSucceeded(xqts::diagCount(ctx->statement, &count)) || count < 1) return 0;
  XQChar state[XQTS_STATE_CHARS + 1] = {};
  XQChar text[XQTS_DIAG_TEXT_SIZE] = {};
  int32_t native = 0, length = 0;
  // The record read is the one numbered by the count: with three diagnostics, the third decides
  // and the first two are not looked at.
  if (!xqtsSucceeded(xqts::diagRecord(ctx->statement, count, state, &native, text, &length))) return 0;
  // The terminator is left out, which gives 28 characters. A shorter text cannot match, and the
  // comparison is case-sensitive and ignores whatever follows the prefix.
  const size_t n = sizeof kPrefix - 1;
  if (length < int32_t(n)) return 0;
  for (size_t i = 0; i < n; ++i)
    if (text[i] != XQChar(kPrefix[i])) return 0;
  return 1;
}

extern "C" XQ_EXPORT XQStatus buildXQTSConnectionString(ZOVOQACliPublishContext* ctx, DBConnOpts* options,
                                                        XQChar** text) {
  return publish::buildXQTSConnectionString(ctx, options, text);
}
