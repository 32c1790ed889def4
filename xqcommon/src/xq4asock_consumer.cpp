// The consumer role: activation, the role pair the appender skeleton calls,
// and destroy. Until the role is built, activation answers 0x803FC004.
#include "xq/status.h"
#include "xq4asock.h"

using namespace xq;

namespace {
void consumerAppend(XQAppender*, const XQLogEvent*) {}
XQStatus consumerDestroy(XQAppender*) { return 0; }
}  // namespace

const SockRolePair ConsumerFP = {consumerAppend, consumerDestroy};

extern "C" XQ_EXPORT XQStatus ConsumerActivate(XQAppender*) { return XQS_UNSUPPORTED; }
