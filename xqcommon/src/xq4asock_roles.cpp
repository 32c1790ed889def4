// The socket appender's roles as the skeleton and the extension record reach
// them: the role pairs, the role activations and the consumer and producer
// interfaces. Until the roles are built, each operation that answers a
// status answers 0x803FC004 and the others do nothing.
#include "xq/status.h"
#include "xq4asock.h"
#include "xqitcp.h"

using namespace xq;

namespace {

void noAppend(XQAppender*, const XQLogEvent*) {}
XQStatus noDestroy(XQAppender*) { return 0; }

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
XQStatus producerCreate(SockExt*, const SocketAppenderParms*, XQJnl*) { return XQS_UNSUPPORTED; }
XQStatus producerSetConstant(SockExt*, const XQChar*, int64_t, int32_t, const void*, int64_t, XQJnl*) {
  return XQS_UNSUPPORTED;
}

}  // namespace

const SockRolePair ConsumerFP = {noAppend, noDestroy};
const SockRolePair ProducerFP = {noAppend, noDestroy};

XQStatus sockLocalHostName(SockExt* ext, XQChar* buffer, int64_t capacity, int64_t* length) {
  auto* tcp = reinterpret_cast<XQItcpExt*>(ext->tcp);
  if (!tcp || !tcp->localHostName) return XQS_UNAVAILABLE;
  int32_t room = int32_t(capacity);
  const XQStatus rc = tcp->localHostName(tcp, buffer, &room, 0);
  if (rc != 0) return rc;
  *length = room < capacity ? room : capacity;
  buffer[*length] = 0;
  return 0;
}

extern "C" {

XQ_EXPORT XQStatus ConsumerActivate(XQAppender*) { return XQS_UNSUPPORTED; }
XQ_EXPORT XQStatus ProducerActivate(XQAppender*) { return XQS_UNSUPPORTED; }

XQ_EXPORT void xq4asockConsumerAPI(SockConsumerOps* ops) {
  *ops = {consumerAdjustLogger, consumerCreate, consumerDestroy, consumerText, consumerText, consumerPort,
          consumerText,         consumerCount,  consumerText,    consumerIsPresent, consumerHandleCreate};
}

XQ_EXPORT void xq4asockProducerAPI(SockProducerOps* ops) { *ops = {producerCreate, producerSetConstant}; }

}  // extern "C"
