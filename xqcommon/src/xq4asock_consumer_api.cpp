// The consumer interface that kernel code reaches through the extension
// record. Until it is built, each operation that answers a status answers
// 0x803FC004 and the others do nothing.
#include "xq/status.h"
#include "xq4asock.h"

using namespace xq;

namespace {

void consumerAdjustLogger(SockExt*, XQLogger*, int32_t) {}
XQStatus consumerCreate(SockExt*, const SocketAppenderParms*, XQJnl*) { return XQS_UNSUPPORTED; }
void consumerDestroy(SockExt*) {}
XQStatus consumerText(SockExt*, int32_t, const void** text) {
  if (text) *text = nullptr;
  return XQS_UNSUPPORTED;
}
XQStatus consumerPort(SockExt*, uint16_t* port) {
  if (port) *port = 0;
  return XQS_UNSUPPORTED;
}
XQStatus consumerCount(SockExt*, int64_t* count) {
  if (count) *count = 0;
  return XQS_UNSUPPORTED;
}
int32_t consumerIsPresent(SockExt*) { return 0; }
XQStatus consumerHandleCreate(SockExt*, void** socket, XQJnl*) {
  if (socket) *socket = nullptr;
  return XQS_UNSUPPORTED;
}

}  // namespace

extern "C" XQ_EXPORT void xq4asockConsumerAPI(SockConsumerOps* ops) {
  *ops = {consumerAdjustLogger, consumerCreate, consumerDestroy, consumerText, consumerText, consumerPort,
          consumerText,         consumerCount,  consumerText,    consumerIsPresent, consumerHandleCreate};
}
