// The RabbitMQ provider's pieces that work on the client library's records:
// the reply check and the conversion of a delivery into a received event.
#pragma once

#include <amqp.h>

#include "xqsvcevent.h"

namespace svcevt {

// 0 for a normal reply; otherwise logs what the reply says at level 6, the
// context (XQChar text naming the step) first, and returns 0x803FC009.
XQStatus checkRabbitError(const amqp_rpc_reply_t& reply, const XQChar* context, XQLogger* logger);
// A delivery as a received event in pool: content type (when the message
// has one), exchange as address, routing key as subject, body, and the body
// parsed with the six option bytes as payload (null when it is no JSON).
XQStatus rabbitToServiceEvent(const XQBaseServices* base, XQStringExt* stringExt, XQInstJsonExt* json, XQPool* pool,
                              const uint8_t options[6], const amqp_envelope_t* envelope, XQLogger* logger,
                              ServiceEvent** out);
// The text of a UTF-8 string object as AMQP bytes (empty for none).
amqp_bytes_t xqU8StringBytes(const XQStringObj* s);

}  // namespace svcevt
