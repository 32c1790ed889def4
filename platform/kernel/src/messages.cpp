// Message services of the service table (slots 229 to 233).
#include "internal.h"

using namespace xq;

namespace xqk {

namespace {

// Turns status codes and format strings into messages or into text in a caller's buffer. Capture
// and the two render services return a message from newMessage, which stays live until it is
// released or the kernel shuts down; the two buffer services make the text first and let toBuffer
// copy it and report the length. installMessages puts all five into the service table, so it has
// to run before a caller reads those slots.
void* msgCapture(XQKernelServices*, uint64_t status, uint64_t, va_list ap) {
  return newMessage(static_cast<XQStatus>(status), renderStatus(static_cast<XQStatus>(status), ap));
}

// Too small an area: 0x803FC0C9 with the length the whole text needs.
XQStatus msgFormatBuff(XQKernelServices*, void*, const XQChar* fmt, int64_t len, XQChar* buf, int64_t cap,
                       int64_t* outLen, uint64_t, va_list ap) {
  const XQStatus st = toBuffer(render(fromXQ(fmt, len), ap), buf, cap, outLen);
  return st == XQS_BUFFER_SMALL ? XQS_FORMAT_BUFFER_SMALL : st;
}

void* msgRender(XQKernelServices*, void*, uint64_t fmt, uint64_t len) {
  // The text goes in unformatted, so a percent sign in it stays a percent sign; msgRenderFmt is
  // the one that reads arguments.
  return newMessage(0, fromXQ(reinterpret_cast<const XQChar*>(fmt), static_cast<int64_t>(len)));
}

void* msgRenderFmt(XQKernelServices*, void*, uint64_t fmt, uint64_t len, uint64_t, va_list ap) {
  return newMessage(0, render(viewXQ(reinterpret_cast<const XQChar*>(fmt), static_cast<int64_t>(len)), ap));
}

XQStatus msgStatusBuff(XQKernelServices*, void*, XQStatus status, XQChar* buf, int64_t cap, int64_t* outLen,
                       va_list ap) {
  return toBuffer(renderStatus(status, ap), buf, cap, outLen);
}

}  // namespace

void installMessages(XQKernelServices& t) {
  t.slot[K_MSG_CAPTURE] = reinterpret_cast<void*>(msgCapture);
  t.slot[K_MSG_FORMAT_BUFF] = reinterpret_cast<void*>(msgFormatBuff);
  t.slot[K_MSG_RENDER] = reinterpret_cast<void*>(msgRender);
  t.slot[K_MSG_RENDER_FMT] = reinterpret_cast<void*>(msgRenderFmt);
  t.slot[K_MSG_STATUS_BUFF] = reinterpret_cast<void*>(msgStatusBuff);
}

}  // namespace xqk
