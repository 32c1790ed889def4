// libFuzzer target: arbitrary bytes as a received message body, turned into
// a service event and put through a listener's shutdown test. The event
// either holds the body byte for byte or the conversion failed cleanly;
// texts are strings; releasing the event gives back every pool block.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqsvcevt_event_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqsvcevt_event_fuzz
#include <cstdlib>
#include <cstring>

#include "svcevt_fuzz.h"

namespace {

struct Setup : fuzz::SvcEvent {
  xqSvcEventListener* listener = nullptr;
};

Setup& setup() {
  static Setup s = [] {
    Setup out;
    static_cast<fuzz::SvcEvent&>(out) = fuzz::bootSvcEvent();
    if (out.ext->createListener(out.ext, out.pool, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                &out.listener) != 0)
      std::abort();
    return out;
  }();
  return s;
}

using fuzz::isText;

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
  // The stand-in kernel keeps every log line it is given: forgotten per input.
  xqk::clearCaptures();
  return 0;
}
