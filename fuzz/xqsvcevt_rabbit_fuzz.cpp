// libFuzzer target: arbitrary message bodies and content types, as a RabbitMQ
// delivery, turned into a service event with the listener's parse options.
// The event holds the content type (only when its flag is set), exchange,
// routing key and body byte for byte, its payload only from a parse that
// succeeded; releasing it gives back every pool block.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqsvcevt_rabbit_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqsvcevt_rabbit_fuzz
#include <amqp.h>

#include <cstdlib>
#include <cstring>

#include "svcevt_fuzz.h"
#include "xqsvcevtprov.h"

namespace {

fuzz::SvcEvent& setup() {
  static fuzz::SvcEvent s = fuzz::bootSvcEvent();
  return s;
}

bool holds(const XQStringObj* s, const void* bytes, size_t len) {
  if (!fuzz::isText(s)) return false;
  return static_cast<size_t>(s->length) == len && (len == 0 || std::memcmp(s->text, bytes, len) == 0);
}

}  // namespace

// Input: a flags byte (content-type flag, listener option bytes), the
// content type's length, the content type, then the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::SvcEvent& s = setup();
  const uint8_t flags = data[0];
  size_t typeLength = data[1];
  data += 2;
  size -= 2;
  if (typeLength > size) typeLength = size;
  const uint8_t options[6] = {1, 1, 1, static_cast<uint8_t>((flags >> 1) & 1), static_cast<uint8_t>((flags >> 2) & 1),
                              static_cast<uint8_t>((flags >> 3) & 1)};
  static const char exchange[] = "zov.application";
  static const char routingKey[] = "fuzz.subject";

  amqp_envelope_t envelope{};
  envelope.exchange = amqp_bytes_t{sizeof exchange - 1, const_cast<char*>(exchange)};
  envelope.routing_key = amqp_bytes_t{sizeof routingKey - 1, const_cast<char*>(routingKey)};
  const bool typed = (flags & 1) != 0;
  if (typed) {
    envelope.message.properties._flags = AMQP_BASIC_CONTENT_TYPE_FLAG;
    envelope.message.properties.content_type = amqp_bytes_t{typeLength, const_cast<uint8_t*>(data)};
  } else {
    // Without the flag the field is not read, whatever it holds.
    envelope.message.properties.content_type = amqp_bytes_t{typeLength, const_cast<uint8_t*>(data)};
  }
  const size_t bodyLength = size - typeLength;
  envelope.message.body = amqp_bytes_t{bodyLength, bodyLength ? const_cast<uint8_t*>(data + typeLength) : nullptr};

  const size_t blocks = xqk::liveBlocks();
  ServiceEvent* event = nullptr;
  const XQStatus rc = svcevt::rabbitToServiceEvent(s.ext->baseServices, s.ext->stringExt, s.ext->instJsonExt, s.pool,
                                                   options, &envelope, s.ext->logger, &event);
  if (rc == 0) {
    if (!event) std::abort();
    if (!holds(event->contentType, data, typed ? typeLength : 0)) std::abort();
    if (!holds(event->address, exchange, sizeof exchange - 1)) std::abort();
    if (!holds(event->subject, routingKey, sizeof routingKey - 1)) std::abort();
    if (!holds(event->body, data + typeLength, bodyLength)) std::abort();
    xqobj::release(event);
  } else if (event) {
    std::abort();
  }
  if (xqk::liveBlocks() != blocks) std::abort();
  // The stand-in kernel keeps every log line it is given: forgotten per input.
  xqk::clearCaptures();
  return 0;
}
