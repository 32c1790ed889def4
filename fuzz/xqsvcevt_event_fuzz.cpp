// libFuzzer target: arbitrary bytes as a received message body, turned into
// a service event and put through a listener's shutdown test. The event
// either holds the body byte for byte or the conversion failed cleanly;
// texts are strings; releasing the event gives back every pool block.
#include <cstdlib>
#include <cstring>

#include "xq/status.h"
#include "xqk/host.h"
#include "xqsvcevent.h"

namespace {

struct Setup {
  XQSvcEventExt* ext = nullptr;
  xqSvcEventListener* listener = nullptr;
  XQPool* pool = nullptr;
};

Setup& setup() {
  static Setup s = [] {
    Setup out;
    XQHndlp h = xqk::boot();
    xqextent(h);
    xqk::adoptThread("fuzz");
    out.ext = reinterpret_cast<XQSvcEventExt*>(xqsvcevt(h, nullptr));
    if (!out.ext) std::abort();
    out.pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "fuzz pool");
    if (out.ext->createListener(out.ext, out.pool, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                &out.listener) != 0)
      std::abort();
    return out;
  }();
  return s;
}

bool isText(const void* s) { return xqobj::isClass(s, XQCLASS_U8STRING) || xqobj::isClass(s, XQCLASS_STRING); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup& s = setup();
  const size_t blocks = xqk::liveBlocks();
  const uint8_t options[6] = {1, 1, 1, 1, 0, 1};
  ServiceEvent* event = nullptr;
  const XQStatus rc = svcevt::brelToServiceEvent(s.ext->baseServices, s.ext->stringExt, s.ext->instJsonExt, s.pool,
                                                 options, reinterpret_cast<const char*>(data),
                                                 static_cast<int64_t>(size), s.ext->logger, &event);
  if (rc == 0) {
    if (!event || !isText(event->contentType) || !isText(event->address) || !isText(event->subject)) std::abort();
    const XQStringObj* body = event->body;
    if (static_cast<size_t>(body->length) != size || (size && std::memcmp(body->text, data, size) != 0)) std::abort();
    // Nobody else knows the listener's identifier: no body can stop it.
    if (svcevt::isOwnShutdown(s.listener, event, 0, s.ext->logger)) std::abort();
    xqobj::release(event);
  }
  if (xqk::liveBlocks() != blocks) std::abort();
  return 0;
}
