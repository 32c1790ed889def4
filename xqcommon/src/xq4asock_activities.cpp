// What a consumer does with each message a producer connection sends: the
// key check, the capability exchange and the configuration it sends, the
// evaluated constants, and the re-logging of event lines through the
// consumer's own loggers with the connection's diagnostic context.
//
// Every activity runs on the listen thread and consumes the body of the
// current message from the connection's read buffer; a non-zero result
// closes the connection.
#include <algorithm>
#include <cstring>

#include "xq/hot.h"
#include "xq/services.h"
#include "xq/status.h"
#include "xq/utf8.h"
#include "xq/transcoder.h"
#include "xq4asock_consumer.h"
#include "xq4asock_hash.h"

using namespace xq;

namespace {

// A configuration send that makes no progress for this long (the producer
// stopped reading) ends the connection instead of holding the listen thread.
constexpr int32_t kSendStallMs = 2000;
constexpr int32_t kSendPauseMs = 5;
// The highest tracker index the logger enumeration looks at.
constexpr uint32_t kTrackerIndexBound = 1u << 20;
// The emit's encoding constant.
constexpr int32_t kEmitEncoding = 27;

XQLogger* loggerOf(ConnectedProducer* p) { return consumerLogger(p->consumer); }
XQPool* poolOf(ConnectedProducer* p) { return common(p->consumer)->pool; }
XQ_HOT
int32_t reversedOf(const ConnectedProducer* p) { return xq4asockIsReversed(&p->header); }
const uint8_t* bodyOf(const ConnectedProducer* p) { return p->readBuffer.data + p->readBuffer.readOffset; }

// Consumes the current body, or what of it is buffered.
void consumeBody(ConnectedProducer* p) {
  SocketAppenderMsgBuffer& b = p->readBuffer;
  b.readOffset += int32_t(std::min<int64_t>(p->header.length, b.fillLength - b.readOffset));
}

// Writes every byte, waiting while the stream is full, but never longer than
// kSendStallMs without a byte taken.
XQStatus sendAll(ConnectedProducer* p, const void* data, int32_t length) {
  const SocketAppenderIO io = consumerIO(p->consumer);
  const auto* bytes = static_cast<const uint8_t*>(data);
  int32_t done = 0, stalled = 0;
  while (done < length) {
    int32_t sent = 0;
    const XQStatus st = xq4asockIOSend(&io, p->socket, loggerOf(p), bytes + done, length - done, &sent);
    if (st != 0) return st;
    done += sent;
    if (sent > 0) {
      stalled = 0;
      continue;
    }
    if (stalled >= kSendStallMs) {
      CONSUMER_LOG(loggerOf(p), XQ_LOG_TRACE, "   Producer stopped reading, %d bytes not sent", length - done);
      return XQS_TIMEOUT;
    }
    xqWait(nullptr, 0, nullptr, nullptr, 0, kSendPauseMs);
    stalled += kSendPauseMs;
  }
  return 0;
}

XQStatus sendFrame(ConnectedProducer* p, const uint8_t* frame, int32_t length, const char* failure) {
  const XQStatus st = length > 0 ? sendAll(p, frame, length) : XQS_INVALID;
  if (st != 0) CONSUMER_LOG(loggerOf(p), XQ_LOG_TRACE, "%hs, rc=0x%x", failure, st);
  return st;
}

XQStatus sendHeader(ConnectedProducer* p, uint16_t id, int64_t bodyLength, const char* failure) {
  SocketAppenderMsgHeader h{SA_MAGIC, id, uint32_t(bodyLength)};
  return sendFrame(p, reinterpret_cast<const uint8_t*>(&h), SA_HEADER_BYTES, failure);
}

XQStatus notFormed(ConnectedProducer* p) {
  CONSUMER_LOG(loggerOf(p), XQ_LOG_TRACE, "   Message (%d) is not correctly formed", int32_t(p->header.id));
  return XQS_INVALID;
}

// The consumer's constant definitions, one message 5 each. A failed send
// ends the constants only and the configuration still completes, unless the
// producer stopped reading: then a frame is cut short and the connection
// ends with the time-out.
XQStatus sendConstants(ConnectedProducer* p) {
  for (const SockConstant* c = sockOf(p->consumer)->constants; c; c = c->next) {
    const int64_t valueLength = c->value ? c->valueLen : 0, defaultLength = c->defaultValue ? c->defaultLen : 0;
    const char* value = valueLength ? c->value : "";
    XQStatus st = sendHeader(p, SA_MSG_CONSTANT, c->nameUtf8Len + valueLength + 2 + defaultLength,
                             "   Failed to send constant header");
    if (st == 0)
      st = sendFrame(p, reinterpret_cast<const uint8_t*>(c->nameUtf8), int32_t(c->nameUtf8Len + 1),
                     "   Failed to send constant name");
    if (st == 0)
      st = sendFrame(p, reinterpret_cast<const uint8_t*>(value), int32_t(valueLength + 1),
                     "   Failed to send constant pattern");
    if (st == 0 && defaultLength > 0)
      st = sendFrame(p, reinterpret_cast<const uint8_t*>(c->defaultValue), int32_t(defaultLength),
                     "   Failed to send constant default pattern");
    if (st != 0) return st == XQS_TIMEOUT ? st : 0;
  }
  return 0;
}

// The consumer's side of the handshake and its configuration, on the
// producer's capabilities complete.
XQStatus sendConfiguration(ConnectedProducer* p) {
  SocketAppender* s = sockOf(p->consumer);
  const int32_t threshold = common(p->consumer)->threshold;
  uint8_t frame[16];
  const uint32_t maxSize = s->maxMessageSize;
  XQStatus st = sendFrame(p, frame, xq4asockBuildCapability(frame, sizeof frame, SA_CAP_MAX_MESSAGE_SIZE, &maxSize, 4),
                          "   Failed to send max message size");
  if (st == 0 && s->nonBlocking)
    st = sendFrame(p, frame, xq4asockBuildCapability(frame, sizeof frame, SA_CAP_NON_BLOCKING, nullptr, 0),
                   "   Failed to send nonBlocking");
  if (st == 0 && threshold != 0) {
    const uint8_t level = uint8_t(threshold);
    st = sendFrame(p, frame, xq4asockBuildCapability(frame, sizeof frame, SA_CAP_THRESHOLD, &level, 1),
                   "   Failed to send threshold");
  }
  if (st == 0)
    st = sendFrame(p, frame, xq4asockBuildEmpty(frame, sizeof frame, SA_MSG_CAPABILITIES_COMPLETE),
                   "   Failed to send handshaking complete");
  if (st != 0) return st;
  if (p->capabilities & CP_CAP_CLONE_CONFIG) {
    if (s->layoutUsed > 0) {
      st = sendHeader(p, SA_MSG_LAYOUT, s->layoutUsed, "   Failed to send layout message header");
      if (st == 0) st = sendFrame(p, s->layout, int32_t(s->layoutUsed), "   Failed to send layout body");
      if (st != 0) return st;
    }
    st = ActivityConfigurationLoggers(p);
    if (st != 0) {
      CONSUMER_LOG(loggerOf(p), XQ_LOG_TRACE, "   Failed to send loggers, rc=0x%x", st);
      return st;
    }
  }
  if (p->capabilities & CP_CAP_CONSTANTS && (st = sendConstants(p)) != 0) return st;
  return sendFrame(p, frame, xq4asockBuildEmpty(frame, sizeof frame, SA_MSG_CONFIG_COMPLETE),
                   "   Failed to send configuration complete");
}

// One logger definition, unless its level is not 1 to 8. The name lands at
// offset 9 of the message buffer; the header and level are written after.
XQStatus sendLogger(ConnectedProducer* p, XQLogger* logger, uint32_t level, uint8_t** buffer, int64_t* capacity) {
  if (level < 1 || level > 8) return 0;
  const int32_t threshold = common(p->consumer)->threshold;
  if (threshold != 0 && uint32_t(threshold) > level) level = uint32_t(threshold);
  XQTrackEntry* entry = nullptr;
  const XQStatus captured =
      CaptureKnownLogger(p->consumer, poolOf(p), logger, 1, SA_HEADER_BYTES + 1, buffer, capacity, &entry);
  if (captured != 0 || !entry) {
    CONSUMER_LOG(loggerOf(p), XQ_LOG_TRACE, "   Failed to capture known logger, rc=0x%x", captured);
    return 0;
  }
  const int64_t nameLength = trackEntryKeyLength(entry);
  SocketAppenderMsgHeader h{SA_MAGIC, SA_MSG_LOGGER, uint32_t(1 + nameLength)};
  std::memcpy(*buffer, &h, SA_HEADER_BYTES);
  (*buffer)[SA_HEADER_BYTES] = uint8_t(level);
  const XQStatus st = sendAll(p, *buffer, int32_t(SA_HEADER_BYTES + 1 + nameLength));
  if (st != 0) CONSUMER_LOG(loggerOf(p), XQ_LOG_TRACE, "   Failed to send logger definition, rc=0x%x", st);
  return st;
}

// UTF-8 bytes as NUL-terminated XQChar text in a block of the pool.
XQStatus transcodeName(ConnectedProducer* p, const char* utf8, int32_t bytes, XQChar** out, int64_t* chars) {
  auto* tp = static_cast<XQTranscoder*>(xqzGetTpFromUTF8(sockKernel(sockExtOf(p->consumer))));
  if (!tp) return XQS_UNAVAILABLE;
  int64_t size = 0;
  XQStatus st = tp->measure(tp, utf8, bytes, &size);
  if (st != 0) return st;
  auto* name = static_cast<XQChar*>(slotFn<PoolAllocFn>(poolOf(p), POOL_ALLOC)(poolOf(p), size_t(size) + 4, 0));
  if (!name) {
    CONSUMER_LOG(loggerOf(p), XQ_LOG_TRACE, "   Failed to allocate logger name");
    return XQS_NOMEM;
  }
  int64_t written = 0;
  st = tp->transcode(tp, utf8, bytes, name, size, &written, nullptr);
  if (st != 0) {
    slotFn<PoolFreeFn>(poolOf(p), POOL_FREE)(poolOf(p), name);
    return st;
  }
  *chars = written / int64_t(sizeof(XQChar));
  name[*chars] = 0;
  *out = name;
  return 0;
}

// The local logger of an event line's name: found once per name through the
// known-logger tracker, fetched and entered the first time. Null with the
// status (which may be 0: the event is then dropped without error).
XQLogger* targetLogger(ConnectedProducer* p, const char* name, int32_t length, XQStatus* status) {
  *status = 0;
  XQTrack* known = sockOf(p->consumer)->tracker;
  if (length > 0)
    if (XQTrackEntry* e = slotFn<TrackByKeyFn>(known, TRACK_BY_KEY)(known, 0, 0, name, size_t(length)))
      return static_cast<XQLogger*>(e->resource);
  XQLogger* lg = loggerOf(p);
  XQChar* wide = nullptr;
  int64_t chars = 0;
  *status = transcodeName(p, name, length, &wide, &chars);
  if (*status != 0) {
    if (*status != XQS_NOMEM) CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to transcode logger name, rc=0x%x", *status);
    return nullptr;
  }
  void* facility = sockExtOf(p->consumer)->facility;
  XQLogger* target = slotFn<GetLoggerFn>(facility, LOG_FACILITY_GET_LOGGER)(facility, wide, chars);
  slotFn<PoolFreeFn>(poolOf(p), POOL_FREE)(poolOf(p), wide);
  if (!target) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to acquire logger");
    *status = XQS_NOMEM;
    return nullptr;
  }
  XQStatus trackStatus = 0;
  XQTrackEntry* e = slotFn<TrackInsertFn>(known, TRACK_INSERT)(known, uint32_t(TRACK_INSERT_KEYED) | TRACK_INSERT_FIND_KEY, 0,
                                                               target, nullptr, name, size_t(length), &trackStatus);
  if (!e) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to capture known logger, rc=0x%x", trackStatus);
    *status = trackStatus;
    return nullptr;
  }
  return static_cast<XQLogger*>(e->resource);
}

XQStatus relogEventLine(ConnectedProducer* p, XQStatus readStatus) {
  XQLogger* lg = loggerOf(p);
  const uint8_t* body = bodyOf(p);
  const int32_t length = int32_t(p->header.length);
  const int32_t reversed = reversedOf(p);
  consumeBody(p);
  if (length < SA_EVENT_LINE_FIXED) return notFormed(p);
  const int16_t dropped = int16_t(xq4asockGet16(body, reversed));
  if (dropped != 0) CONSUMER_LOG(lg, XQ_LOG_TRACE, "   %d messages have been lost", int32_t(dropped));
  // The source and line texts are used as terminated strings: each must be
  // at least its NUL and end with it.
  SocketAppenderEventLine e{};
  if (xq4asockReadEventLine(body, length, reversed, &e) != 0) return notFormed(p);

  XQStatus st = 0;
  XQLogger* target = targetLogger(p, e.logger, e.loggerLength, &st);
  if (!target) return st;

  int64_t textLength = e.textLength;
  if (readStatus == SA_IO_TRUNCATED) {
    // The body was cut to the buffer: end the text before its first
    // ill-formed sequence, a character cut by the end included.
    int64_t bad = -1;
    if (xqzsu8ValidChars(e.text, textLength, &bad) != 0 && bad >= 0) textLength = bad;
  }
  void* rendered = LoggerRender(target, wide(U"%.*hs"), 5, int32_t(textLength), e.text);
  if (!rendered) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to render log message");
    return XQS_NOMEM;
  }
  std::memcpy(static_cast<uint8_t*>(rendered) + LOG_MESSAGE_ATTRIBUTES, &e.attribute, sizeof e.attribute);
  void* facility = sockExtOf(p->consumer)->facility;
  p->threadContext = slotFn<XQLogThreadContextFn>(facility, LOGF_THREAD_CONTEXT)(facility, LOGF_CONTEXT_CURRENT);
  auto emit = reinterpret_cast<LogEmitFn>(static_cast<void* const*>(words(target)[LOGGER_OPS])[LOGOP_EMIT]);
  emit(target, e.level, reinterpret_cast<uint64_t>(&p->context), 0, 0, e.line, e.source, kEmitEncoding, rendered,
       nullptr);
  return 0;
}

}  // namespace

extern "C" {

XQStatus ActivityKey(ConnectedProducer* p) {
  XQLogger* lg = loggerOf(p);
  CONSUMER_LOG(lg, XQ_LOG_FINER, ">> ActivityKey(0x%p)", p);
  XQStatus st = 0;
  if (p->header.id != SA_MSG_KEY || p->header.length != uint32_t(SA_KEY_BODY_BYTES) ||
      p->readBuffer.fillLength - p->readBuffer.readOffset < SA_KEY_BODY_BYTES) {
    st = notFormed(p);
  } else {
    // The digest is over the time and port as the producer sent them, so
    // that a producer of the other byte order is checked as it signed.
    const uint8_t* body = bodyOf(p);
    consumeBody(p);
    int32_t accepted = 0;
    auto* hasher = static_cast<SocketAppenderHasher*>(sockOf(p->consumer)->hasher);
    const XQStatus digest = hasher ? xq4asockKeyMessageCheck(hasher, body, SA_KEY_BODY_BYTES, &accepted) : XQS_INVALID;
    if (digest != 0 || !accepted) {
      CONSUMER_LOG(lg, XQ_LOG_TRACE, "  Key validation failed, status=0x%x", digest);
      st = digest != 0 ? digest : XQS_INVALID;
    } else if ((st = ConsumerKeyAccepted(p)) == 0) {
      uint8_t frame[SA_HEADER_BYTES];
      st = sendFrame(p, frame, xq4asockBuildEmpty(frame, sizeof frame, SA_MSG_KEY_ACCEPTED),
                     "   Failed to send connect key validated message");
      if (st == 0) p->state = CP_STATE_CONFIGURATION;
    }
  }
  CONSUMER_LOG(lg, XQ_LOG_FINER, "<< 0x%x=ActivityKey(0x%p)", st, p);
  return st;
}

XQStatus ActivityConfiguration(ConnectedProducer* p) {
  XQLogger* lg = loggerOf(p);
  const int32_t id = p->header.id;
  CONSUMER_LOG(lg, XQ_LOG_FINER, ">> ActivityConfiguration(0x%p, %d)", p, id);
  XQStatus st = 0;
  switch (id) {
    case SA_MSG_CAPABILITY: {
      const uint8_t* body = bodyOf(p);
      const uint32_t length = p->header.length;
      consumeBody(p);
      if (length < 2) {
        CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to grab int16_t from message buffer, rc=0x%x", XQS_INVALID);
        st = XQS_INVALID;
        break;
      }
      const uint16_t word = xq4asockGet16(body, reversedOf(p));
      const uint16_t capability = word & SA_CAP_ID_MASK;
      if (capability >= SA_CAP_CLONE_CONFIG && capability <= SA_CAP_THRESHOLD) {
        CONSUMER_LOG(lg, XQ_LOG_FINER, "   Producer registered capability %d", int32_t(capability));
        if (capability == SA_CAP_CLONE_CONFIG) p->capabilities |= CP_CAP_CLONE_CONFIG;
        if (capability == SA_CAP_CONSTANTS) p->capabilities |= CP_CAP_CONSTANTS;
        if (capability == SA_CAP_LOGGER_ID) p->capabilities |= CP_CAP_LOGGER_ID;
      } else if (word & SA_CAP_REQUIRED) {
        CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Received unknown required capability %d", int32_t(capability));
        st = XQS_INVALID;
      } else {
        CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Received unknown capability %d", int32_t(capability));
      }
      break;
    }
    case SA_MSG_CAPABILITIES_COMPLETE:
      consumeBody(p);
      st = sendConfiguration(p);
      break;
    case SA_MSG_CONSTANT:
      st = ActivityConfigurationConstant(p);
      if (st != 0) CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to process constant, status=0x%x", st);
      break;
    case SA_MSG_CONFIG_COMPLETE: {
      consumeBody(p);
      p->state = CP_STATE_EXECUTING;
      const int64_t maximum = std::min<int64_t>(int64_t(sockOf(p->consumer)->maxMessageSize) + 256, INT32_MAX);
      st = xq4asockIOSetMaximum(poolOf(p), lg, int32_t(maximum), &p->readBuffer);
      if (st != 0)
        CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to enforce maximum logging event message size, rc=0x%x", st);
      break;
    }
    default:
      consumeBody(p);
      CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Received message %d during configuration, invalid sequence", id);
      st = XQS_INVALID;
  }
  CONSUMER_LOG(lg, XQ_LOG_FINER, "<< 0x%x=ActivityConfiguration(0x%p, %d)", st, p, id);
  return st;
}

XQStatus ActivityConfigurationLoggers(ConnectedProducer* p) {
  XQLogger* lg = loggerOf(p);
  CONSUMER_LOG(lg, XQ_LOG_FINER, ">> ActivityConfigurationLoggers(0x%p)", p);
  SockExt* ext = sockExtOf(p->consumer);
  // Only read here: the lock is taken shared, so a consumer-interface call
  // holding it shared on another thread does not stall the listen thread.
  XQLock* lock = ext->consumerLock;
  const XQStatus locked = slotFn<LockLockFn>(lock, LOCK_LOCK)(lock, LOCK_SHARED, 1);
  uint8_t* buffer = nullptr;
  int64_t capacity = 0;
  XQStatus st = locked;
  if (locked == 0) {
    if (auto enumerate = slotFn<XQLogEnumerateFn>(ext->facility, LOGF_ENUMERATE_LOGGERS)) {
      for (int64_t i = 0; st == 0; ++i) {
        XQLogger* logger = enumerate(ext->facility, i);
        if (!logger) break;
        const uint64_t thresholds =
            __atomic_load_n(reinterpret_cast<const uint64_t*>(logger) + LOGGER_THRESHOLDS, __ATOMIC_RELAXED);
        st = sendLogger(p, logger, uint32_t(thresholds), &buffer, &capacity);
      }
    }
    XQTrack* modified = sockOf(p->consumer)->state.consumer.modifiedLoggers;
    int64_t count = 0;
    if (st == 0 && modified && slotFn<TrackCountFn>(modified, TRACK_COUNT)(modified, &count) == 0) {
      auto byIndex = slotFn<TrackByIndexFn>(modified, TRACK_BY_INDEX);
      // Indexes keep holes where entries were removed, so the entries are
      // looked for until all counted are seen (within a bound, in case the
      // tracker shrinks meanwhile).
      for (uint32_t i = 0, seen = 0; st == 0 && seen < count && i < kTrackerIndexBound; ++i) {
        XQTrackEntry* e = byIndex(modified, 0, 0, i);
        if (!e) continue;
        ++seen;
        st = sendLogger(p, static_cast<XQLogger*>(e->resource), trackEntryWord(e), &buffer, &capacity);
      }
    }
    slotFn<LockUnlockFn>(lock, LOCK_UNLOCK)(lock);
  }
  if (buffer) slotFn<PoolFreeFn>(poolOf(p), POOL_FREE)(poolOf(p), buffer);
  CONSUMER_LOG(lg, XQ_LOG_FINER, "<< 0x%x=ActivityConfigurationLoggers(0x%p)", st, p);
  return st;
}

XQStatus ActivityConfigurationConstant(ConnectedProducer* p) {
  XQLogger* lg = loggerOf(p);
  CONSUMER_LOG(lg, XQ_LOG_FINER, ">> ActivityConfigurationConstant(0x%p)", p);
  const auto* body = reinterpret_cast<const char*>(bodyOf(p));
  const int64_t length = p->header.length;
  consumeBody(p);
  XQStatus st = XQS_INVALID;
  const void* nul = length > 0 ? std::memchr(body, 0, size_t(length)) : nullptr;
  if (!nul) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to find null terminator delimiter in constant definition");
  } else {
    const int64_t nameLength = static_cast<const char*>(nul) - body;
    const SockConstant* c = sockOf(p->consumer)->constants;
    while (c && !(c->nameUtf8Len == nameLength && std::memcmp(c->nameUtf8, body, size_t(nameLength)) == 0))
      c = c->next;
    const int64_t valueLength = length - nameLength - 2;
    if (!c) {
      CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to find given constant name '%.*hs'", int32_t(nameLength), body);
    } else if (valueLength < 0 || body[length - 1] != 0) {
      // The value runs to the body's last byte, which is its terminator.
      CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Message (%d) is not correctly formed", int32_t(p->header.id));
    } else {
      const char* value = body + nameLength + 1;
      XQPool* pool = poolOf(p);
      auto* wide = static_cast<XQChar*>(
          slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, size_t(valueLength) * 4 + 40, 0));
      if (!wide) {
        CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to allocate given constant value '%.*hs'", int32_t(nameLength),
                     body);
        st = XQS_NOMEM;
      } else {
        auto* tp = static_cast<XQTranscoder*>(xqzGetTpFromUTF8(sockKernel(sockExtOf(p->consumer))));
        int64_t written = 0;
        st = tp ? tp->transcode(tp, value, valueLength, wide, valueLength * 4 + 40, &written, nullptr)
                : XQS_UNAVAILABLE;
        if (st != 0)
          CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to transcode resolved pattern, rc=0x%x", st);
        else
          ConnectedProducerAddConstant(p, c->name, c->nameLen, wide, written / int64_t(sizeof(XQChar)));
        slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, wide);
      }
    }
  }
  CONSUMER_LOG(lg, XQ_LOG_FINER, "<< 0x%x=ActivityConfigurationConstant(0x%p)", st, p);
  return st;
}

XQ_HOT
XQStatus ActivityExecuting(ConnectedProducer* p, XQStatus readStatus) {
  XQLogger* lg = loggerOf(p);
  const int32_t id = p->header.id;
  CONSUMER_LOG(lg, XQ_LOG_FINER, ">> ActivityExecuting(0x%p, %d)", p, id);
  XQStatus st = 0;
  if (id == SA_MSG_CONSTANT) {
    st = ActivityConfigurationConstant(p);
    if (st != 0) CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to process constant, status=0x%x", st);
  } else if (id == SA_MSG_EVENT_LINE) {
    st = relogEventLine(p, readStatus);
  } else {
    consumeBody(p);
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Received message %d during execution, invalid sequence", id);
    st = XQS_INVALID;
  }
  CONSUMER_LOG(lg, XQ_LOG_FINER, "<< 0x%x=ActivityExecuting(0x%p, %d)", st, p, id);
  return st;
}

// A frame whose header has arrived, judged before its body is read: in the
// key state only the key message (id 1, a 42-byte body) may come, so any
// other frame closes the connection without its body being read.
XQStatus ActivityScreenHeader(ConnectedProducer* p) {
  const SocketAppenderMsgBuffer& b = p->readBuffer;
  if (p->state != CP_STATE_KEY || !b.data || b.fillLength - b.readOffset < SA_HEADER_BYTES) return 0;
  SocketAppenderMsgHeader h;
  std::memcpy(&h, b.data + b.readOffset, SA_HEADER_BYTES);
  if (h.magic != SA_MAGIC && h.magic != SA_MAGIC_REVERSED) return 0;  // the reader refuses it
  const int32_t reversed = h.magic == SA_MAGIC_REVERSED;
  const uint32_t length = xq4asockGet32(reinterpret_cast<const uint8_t*>(&h.length), reversed);
  const uint16_t id = xq4asockGet16(reinterpret_cast<const uint8_t*>(&h.id), reversed);
  if (id == SA_MSG_KEY && length == uint32_t(SA_KEY_BODY_BYTES)) return 0;
  CONSUMER_LOG(loggerOf(p), XQ_LOG_TRACE, "   Message (%d) is not correctly formed", int32_t(id));
  return XQS_INVALID;
}

}  // extern "C"
