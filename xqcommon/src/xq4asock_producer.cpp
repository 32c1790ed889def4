// The producer role: activation, append, destroy and the producer
// interface. Until the role is built, each operation that answers a status
// answers 0x803FC004 and the others do nothing.
#include "xq/status.h"
#include "xq4asock.h"

using namespace xq;

namespace {

void producerAppend(XQAppender*, const XQLogEvent*) {}
XQStatus producerDestroy(XQAppender*) { return 0; }
XQStatus producerCreate(SockExt*, const SocketAppenderParms*, XQJnl*) { return XQS_UNSUPPORTED; }
XQStatus producerSetConstant(SockExt*, const XQChar*, int64_t, int32_t, const void*, int64_t, XQJnl*) {
  return XQS_UNSUPPORTED;
}

}  // namespace

const SockRolePair ProducerFP = {producerAppend, producerDestroy};

extern "C" {
XQ_EXPORT XQStatus ProducerActivate(XQAppender*) { return XQS_UNSUPPORTED; }
XQ_EXPORT void xq4asockProducerAPI(SockProducerOps* ops) { *ops = {producerCreate, producerSetConstant}; }
}  // extern "C"
