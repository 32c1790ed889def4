// The producer role: activation with its key check and its capability and
// configuration exchanges, the append path with its non-blocking completion
// and dropped counts, destroy, and the producer interface (programmatic
// creation and run-time constants).
#include "xq4asock_producer.h"
#include "xq4asock_consumer_api.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "xq/hot.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/nls.h"
#include "xq/numbers.h"
#include "xq/services.h"
#include "xq/status.h"
#include "xq/transcoder.h"
#include "xq4asock_hash.h"
#include "xq4asock_io.h"
#include "xqcls.h"
#include "xqitcp.h"

using namespace xq;

namespace {

constexpr int32_t kSendBufferBytes = 8192;
constexpr int32_t kSendRoomExtra = 256;     // the send buffer's maximum beyond maxMessageSize
// The largest maxMessageSize a consumer takes as its option: a larger
// announcement is capped to it, and no frame the consumer sends during
// activation may be longer than it and the room beyond.
constexpr uint32_t kConsumerMessageLimit = 1048576;
// The sum is 1048576 + 256 = 1048832 bytes. activate sets it as the read buffer's maximum, so an
// announced frame length cannot make that buffer grow without bound.
constexpr int32_t kActivationReadLimit = int32_t(kConsumerMessageLimit) + kSendRoomExtra;
constexpr int32_t kTextRoomMinimum = 50;    // an event line's least text room
constexpr int64_t kLoggerNameLimit = 32768; // longer logger names fall back to the parent's
constexpr int32_t kSourceTextLimit = 254;   // a source path or line text keeps its last (first) bytes
// The count travels in a signed 16-bit field of the event line, so one line can report at most
// 32767 drops. sendEvent keeps what is left over for a later line.
constexpr int32_t kDroppedLimit = INT16_MAX;
constexpr uint32_t kTrackerAttributes = 0xA0000000u;
constexpr uint32_t kTrackerInsertFlags = 0x200000u;
constexpr int32_t kAnswerPauseMs = 1;
constexpr XQStatus kNoKey = 0x807FC7E4;   // no authentication key
constexpr XQStatus kNoPort = 0x807FC7E6;   // no port
constexpr XQStatus kConsumerExists = 0x807FC7E1;
constexpr XQStatus kPublishSkipped = 0x807FC7E7;
constexpr const char* kSocketName = "SocketAppender producer socket";

const char32_t kProducerClass[] = U"SocketAppender";
const char32_t kProducerName[] = U"Programmatic producer SocketAppender";
const char32_t kConversionPattern[] = U"conversionpattern";
const char32_t kDefaultPattern[] = U"%m";
const char32_t kXmlName[] = U"xqexml";
const char32_t kLayoutDocument[] = U"layout document";
const char32_t kSocketHandle[] = SOCK_PRODUCER_SOCKET_NAME;

// N counts the literal's closing NUL, so one is taken off: U"%m" has N = 3 and gives 2. It works
// on arrays only, because a pointer has no N to deduce.
template <size_t N>
constexpr int64_t lengthOf(const char32_t (&)[N]) {
  return int64_t(N - 1);
}

// A short-lived view of one appender, built per call and passed by reference through the helpers.
// The pointers lead to the lasting state, so a change made through p or s outlives the view, while
// the io member is rebuilt each time from the pool and the TCP extension.
struct Producer {
  XQAppender* a;
  SocketAppender* s;
  SockProducerState* p;
  SockExt* ext;
  XQLogger* lg;
  SocketAppenderIO io;
  XQItcpSocket* socket() const { return static_cast<XQItcpSocket*>(p->socket); }
};

// Gathers the pointers the helpers need without allocating or locking, which keeps it cheap enough
// for the append path. It reads through the appender and its extension unchecked, so callers test
// the appender for null first where null is possible.
XQ_HOT
Producer producerOf(XQAppender* a) {
  SocketAppender* s = sockOf(a);
  return Producer{a, s, &s->state.producer, s->ext, s->ext->producerLogger,
                  SocketAppenderIO{common(a)->pool, reinterpret_cast<XQItcpExt*>(s->ext->tcp)}};
}

// The acquire here pairs with the release in setActive. A thread that reads 1 also sees the
// socket, lock, tracker and buffers that activate stored before it set the flag.
bool isActive(const SockProducerState* p) { return __atomic_load_n(&p->active, __ATOMIC_ACQUIRE) != 0; }
void setActive(SockProducerState* p, uint8_t value) { __atomic_store_n(&p->active, value, __ATOMIC_RELEASE); }

// A write of 0 asks for shared use and 1 for exclusive use. Code that only looks up run-time
// constants passes 0, while producerSetConstant and the append path, which change what the lock
// guards, pass 1.
void lockTake(XQLock* lock, int64_t write) { slotFn<LockLockFn>(lock, LOCK_LOCK)(lock, write, 1); }
void lockRelease(XQLock* lock) { slotFn<LockUnlockFn>(lock, LOCK_UNLOCK)(lock); }

void pause(int32_t ms) { xqWait(nullptr, 0, nullptr, nullptr, 0, ms); }

XQ_HOT
XQTranscoder* toUtf8(SockExt* ext) { return static_cast<XQTranscoder*>(xqzGetTpToUTF8(sockKernel(ext))); }
XQTranscoder* fromUtf8(SockExt* ext) { return static_cast<XQTranscoder*>(xqzGetTpFromUTF8(sockKernel(ext))); }

// A failed socket operation with the system's text of its error number.
void logOsError(const Producer& pr, XQStatus status, const char* operation, int32_t err) {
  if (!logEnabled(pr.lg, XQ_LOG_ERROR)) return;
  // The text comes from the pool given to the call and is released below once it has been logged.
  // A null result is logged as an empty string, so the status and operation still appear.
  XQChar* text = pr.io.tcp->errorText(pr.io.tcp, pr.io.pool, err, 0);
  static const XQChar kNone[] = {0};
  XQ_LOG_STATUS(pr.lg, XQ_LOG_ERROR, status, operation, text ? text : kNone);
  sockFree(pr.a, text);
}

// ---------------------------------------------------------------- reading during activation

// Reads one message for activation, waiting at most the answer bound: the
// reader never blocks (the socket is non-blocking during activation), and
// while the stream is dry the wait goes on in short pauses.
XQStatus readAnswer(Producer& pr) {
  // The bound counts the pauses, not clock time, and starts again with each call, so it limits the
  // wait for one message and not for the whole activation. With a bound of 3 and a pause of 1
  // there would be four reads and three pauses before the time-out.
  for (int32_t waited = 0;;) {
    const XQStatus rc = xq4asockIOReadMessageMode(&pr.io, pr.socket(), pr.lg, &pr.p->lastHeader, &pr.p->readBuffer,
                                                  SA_READ_NO_WAIT);
    if (rc == SA_IO_TRUNCATED)
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Message (%d) is longer than any a consumer sends", int32_t(pr.p->lastHeader.id));
    // Everything but "not yet" goes back to the caller, including SA_IO_SKIPPED. The capability
    // and configuration loops turn that status into another read, whereas authenticate treats it
    // as a failure.
    if (rc != SA_IO_NOT_YET) return rc;
    if (waited >= SOCK_PRODUCER_ANSWER_WAIT_MS) {
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "   No answer from consumer within %d milliseconds", SOCK_PRODUCER_ANSWER_WAIT_MS);
      return XQS_TIMEOUT;
    }
    pause(kAnswerPauseMs);
    waited += kAnswerPauseMs;
  }
}

// The pointer leads into the read buffer itself. It holds only until the next read, which may grow
// or refill the buffer, so a handler must finish with the body before anything calls readAnswer
// again.
const uint8_t* bodyOf(const Producer& pr) { return pr.p->readBuffer.data + pr.p->readBuffer.readOffset; }
int32_t bodyLength(const Producer& pr) { return int32_t(pr.p->lastHeader.length); }
// Every handler leaves the read position at the end of the body it handled,
// whatever it parsed of it: the next header starts there.
void skipBody(Producer& pr, const uint8_t* body) {
  // The new offset is worked out from the body pointer and not added to the current offset. With a
  // body at offset 20 and a length of 12 the result is 32, however often it is called with the
  // same pointer.
  pr.p->readBuffer.readOffset = int32_t(body - pr.p->readBuffer.data) + bodyLength(pr);
}

XQStatus sendAll(Producer& pr, const void* data, int32_t length) {
  return xq4asockIOSend(&pr.io, pr.socket(), pr.lg, data, length, nullptr);
}

// ---------------------------------------------------------------- capabilities

XQStatus sendCapability(Producer& pr, uint16_t word, const char* what) {
  // The frame is the header and the two-byte capability word, with no value behind it. What the
  // producer announces here is a plain yes, so nothing more is needed.
  uint8_t frame[SA_HEADER_BYTES + 2];
  const int32_t n = xq4asockBuildCapability(frame, int32_t(sizeof frame), word, nullptr, 0);
  const XQStatus rc = sendAll(pr, frame, n);
  if (rc != 0) XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to send %hs capability, status=0x%x", what, rc);
  return rc;
}

// The body starts with a 16-bit word that carries the capability's number and a flag telling
// whether the receiver must understand it. A value may follow. Multi-byte values are read with the
// byte order found in the header, since the two ends may differ. An invalid message returns
// without skipping its body, because the error ends the activation and nothing is read after it.
XQStatus capabilityMessage(Producer& pr) {
  const uint8_t* body = bodyOf(pr);
  const int32_t length = bodyLength(pr);
  const int32_t reversed = xq4asockIsReversed(&pr.p->lastHeader);
  if (length < 2) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to grab int16_t from message buffer, rc=0x%x", XQS_INVALID);
    return XQS_INVALID;
  }
  const uint16_t word = xq4asockGet16(body, reversed);
  const int32_t id = word & SA_CAP_ID_MASK;
  const bool required = (word & SA_CAP_REQUIRED) != 0;
  switch (id) {
    case SA_CAP_MAX_MESSAGE_SIZE: {
      // Two bytes of capability word and four bytes of size make 6, so a shorter body would have
      // the 32-bit read below run past its end.
      if (length < 6) {
        XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Message (%d) is not correctly formed", int32_t(pr.p->lastHeader.id));
        return XQS_INVALID;
      }
      // An announcement of 2000000 is cut to 1048576. The send buffer's maximum is then set to
      // 1048576 + 256 = 1048832, which leaves room for the fields that stand before an event's
      // text.
      uint32_t size = xq4asockGet32(body + 2, reversed);
      if (size > kConsumerMessageLimit) {
        XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Consumer announced a maximum message size of %u, taking %u", size,
               kConsumerMessageLimit);
        size = kConsumerMessageLimit;
      }
      pr.s->maxMessageSize = size;
      // A failure here is only traced. sendEvent and the constant code measure against the
      // buffer's actual capacity, so they go on working with whatever room there is.
      const XQStatus rc =
          xq4asockIOSetMaximum(pr.io.pool, pr.lg, int32_t(size) + kSendRoomExtra, &pr.p->sendBuffer);
      if (rc != 0) XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Ignoring failure to adjust message buffer size, rc=0x%x", rc);
      break;
    }
    case SA_CAP_NON_BLOCKING:
      pr.s->nonBlocking = 1;
      break;
    case SA_CAP_THRESHOLD:
      // The threshold is the single byte behind the two-byte word, hence at least 3 bytes. It is
      // stored in the appender's common part, not in the producer state.
      if (length <= 2) {
        XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Message (%d) is not correctly formed", int32_t(pr.p->lastHeader.id));
        return XQS_INVALID;
      }
      common(pr.a)->threshold = body[2];
      break;
    // These three are what the producer itself announces in activateCapabilities. Receiving one
    // from the consumer means the two ends disagree about their roles, so the handshake fails.
    case SA_CAP_CLONE_CONFIG:
    case SA_CAP_CONSTANTS:
    case SA_CAP_LOGGER_ID:
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Received capability %d during handshake, invalid sequence", id);
      return XQS_INVALID;
    default:
      // An unknown capability ends the handshake only if the sender marked it as required.
      // Otherwise its body is skipped below and the next message is read, so a consumer may
      // announce optional features this producer does not know.
      if (required) {
        XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Received unknown required capability %d", id);
        return XQS_INVALID;
      }
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Received unknown capability %d, ignoring", id);
      break;
  }
  skipBody(pr, body);
  return 0;
}

// The producer speaks first: it sends its own capabilities and a completion message, then reads
// the consumer's until that side's completion arrives. The sends are chained on rc, so the first
// failure skips the remaining ones and the reading loop as well.
XQStatus activateCapabilities(Producer& pr) {
  XQ_LOG(pr.lg, XQ_LOG_TRACE, ">> ProducerActivateCapabilities(0x%p)", static_cast<void*>(pr.a));
  XQStatus rc = sendCapability(pr, SA_CAP_CONSTANTS, "constants");
  if (rc == 0 && (pr.s->flags & SOCK_FLAG_CLONE))
    rc = sendCapability(pr, SA_CAP_CLONE_CONFIG | SA_CAP_REQUIRED, "cloneConfig");
  if (rc == 0) rc = sendCapability(pr, SA_CAP_LOGGER_ID, "logger ID");
  if (rc == 0) {
    uint8_t frame[SA_HEADER_BYTES];
    rc = sendAll(pr, frame, xq4asockBuildEmpty(frame, SA_HEADER_BYTES, SA_MSG_CAPABILITIES_COMPLETE));
    if (rc != 0) XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to send capability finished, status=0x%x", rc);
  }
  while (rc == 0) {
    rc = readAnswer(pr);
    // A skipped message is no answer, so the loop reads again. The wait bound then starts afresh,
    // because readAnswer counts from zero on each call.
    if (rc == SA_IO_SKIPPED) {
      rc = 0;
      continue;
    }
    if (rc != 0) break;
    const uint16_t id = pr.p->lastHeader.id;
    if (id == SA_MSG_CAPABILITY) {
      rc = capabilityMessage(pr);
    } else if (id == SA_MSG_CAPABILITIES_COMPLETE) {
      skipBody(pr, bodyOf(pr));
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Completed handshaking");
      break;
    } else {
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Received message %d during handshake, invalid sequence", int32_t(id));
      rc = XQS_INVALID;
    }
  }
  XQ_LOG(pr.lg, XQ_LOG_TRACE, "<< 0x%x=ProducerActivateCapabilities(0x%p)", rc, static_cast<void*>(pr.a));
  return rc;
}

// ---------------------------------------------------------------- logger definitions

XQLogger* loggerNamed(SockExt* ext, const XQChar* name, int64_t chars) {
  return slotFn<GetLoggerFn>(ext->facility, LOG_FACILITY_GET_LOGGER)(ext->facility, name, chars);
}

// The logger is addressed through its table of operations: one of its words points to the table,
// and the entry for setting the level is called with the logger itself.
void setLevel(XQLogger* logger, uint8_t level) {
  void* const* ops = static_cast<void* const*>(words(logger)[LOGGER_OPS]);
  reinterpret_cast<LogSetLevelFn>(ops[LOGOP_SET_LEVEL])(logger, level);
}

// XQChar text of UTF-8 bytes in a block of the appender's pool (NUL-terminated).
XQStatus widen(Producer& pr, const char* utf8, int64_t bytes, XQChar** out, int64_t* chars, const char* what) {
  *out = nullptr;
  *chars = 0;
  XQTranscoder* tp = fromUtf8(pr.ext);
  // One UTF-8 byte never yields more than one XQChar, so a character per byte plus the NUL is
  // always enough. The five bytes of "café" become 4 characters in a block with room for 6.
  auto* text = static_cast<XQChar*>(sockAlloc(pr.a, size_t(bytes + 1) * sizeof(XQChar)));
  if (!tp || !text) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to allocate XQChar %hs", what);
    sockFree(pr.a, text);
    return XQS_NOMEM;
  }
  int64_t written = 0;
  const XQStatus rc = bytes > 0 ? tp->transcode(tp, utf8, bytes, text, bytes * int64_t(sizeof(XQChar)), &written,
                                                nullptr)
                                : 0;
  // Replaced bytes are accepted: the text is then usable though not exact. Any other status frees
  // the block and leaves the output null, so a caller owns a block only when the result is 0.
  if (rc != 0 && rc != XQS_UTF8_REPLACED) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to transcode XQChar %hs, rc=0x%x", what, rc);
    sockFree(pr.a, text);
    return rc;
  }
  *chars = written / int64_t(sizeof(XQChar));
  text[*chars] = 0;
  *out = text;
  return 0;
}

// The body is one level byte followed by the logger's UTF-8 name, which has no NUL and runs to the
// end of the body. A body of 9 bytes thus holds a name of 8. The handler finds the logger, by
// tracker or by the facility, and gives it the level.
XQStatus loggerDefinition(Producer& pr) {
  const uint8_t* body = bodyOf(pr);
  const int32_t length = bodyLength(pr);
  XQ_LOG(pr.lg, XQ_LOG_TRACE, ">> ActivateReadConfigLogger(0x%p)", static_cast<void*>(pr.a));
  skipBody(pr, body);
  XQStatus rc = 0;
  if (length < 1) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Message (%d) is not correctly formed", int32_t(pr.p->lastHeader.id));
    rc = XQS_INVALID;
  } else {
    const uint8_t level = body[0];
    const char* name = reinterpret_cast<const char*>(body + 1);
    const int64_t nameLen = length - 1;
    XQTrack* tracker = pr.s->tracker;
    // The tracker is asked by name first. A hit saves both the conversion to XQChar and the
    // look-up in the logging facility.
    XQTrackEntry* entry =
        nameLen > 0 ? slotFn<TrackByKeyFn>(tracker, TRACK_BY_KEY)(tracker, 0, 0, name, size_t(nameLen)) : nullptr;
    if (entry) {
      setLevel(static_cast<XQLogger*>(entry->resource), level);
    } else {
      XQChar* wide = nullptr;
      int64_t chars = 0;
      rc = widen(pr, name, nameLen, &wide, &chars, "logger name");
      if (rc == 0) {
        XQLogger* logger = loggerNamed(pr.ext, wide, chars);
        sockFree(pr.a, wide);
        if (!logger) {
          XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to acquire logger '%.*hs'", int(nameLen), name);
          rc = XQS_NOMEM;
        } else {
          XQStatus inserted = 0;
          // Storing the logger under the name just received lets loggerEntry find it later by its
          // address, without converting the name on the first append. An empty name is not stored,
          // so loggerEntry handles such a logger when it first sees an event from it.
          if (nameLen > 0)
            slotFn<TrackInsertFn>(tracker, TRACK_INSERT)(tracker, kTrackerInsertFlags, 0, logger, nullptr, name,
                                                         size_t(nameLen), &inserted);
          // A failed insert costs only the shortcut, so it is traced and the level is still set.
          if (inserted != 0 && inserted != XQS_TRACK_EXISTS)
            XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to insert logger, status 0x%x", inserted);
          setLevel(logger, level);
        }
      }
    }
  }
  XQ_LOG(pr.lg, XQ_LOG_TRACE, "<< 0x%x=ActivateReadConfigLogger(0x%p)", rc, static_cast<void*>(pr.a));
  return rc;
}

// ---------------------------------------------------------------- layout

XQStatus layoutDefinition(Producer& pr) {
  const uint8_t* body = bodyOf(pr);
  const int32_t length = bodyLength(pr);
  XQ_LOG(pr.lg, XQ_LOG_TRACE, ">> ActivateReadConfigLayout(0x%p)", static_cast<void*>(pr.a));
  // Skipping first puts the read position right for all the exits below. It moves only the offset,
  // so body still points at the same bytes.
  skipBody(pr, body);
  XQHndlp h = sockKernel(pr.ext);
  XQStatus rc = 0;
  auto* xml = reinterpret_cast<XQXmlExt*>(
      service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, wide(kXmlName), lengthOf(kXmlName), nullptr));
  XQXmlDocument* doc = nullptr;
  if (!xml) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to loadxqexml.");
    rc = XQS_NOMEM;
  } else {
    // The parser reads the document through these stream callbacks straight from the read buffer,
    // without a copy. The blob lives on the stack, so it must outlast the parse call, and nothing
    // may be read from the socket meanwhile.
    SockBlobStream blob{{XMLBlobStreamClose, XMLBlobStreamOpen, XMLBlobStreamRead, XMLBlobStreamResolve},
                        body,
                        length,
                        0};
    const XQStatus parsed = xml->parse(xml, wide(kLayoutDocument), lengthOf(kLayoutDocument), &blob.methods,
                                       XQXML_ENC_UTF8, XQXML_ENC_XQCHAR, XQXML_PARSE_ALL, &doc);
    // A document without a root element is treated like a parse failure, since the layout is built
    // from the root. The document may exist even so, which is why the clean-up at the end tests
    // doc and not rc.
    if (parsed != 0 || !doc || !doc->root) {
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to create layout document");
      rc = XQS_NOMEM;
    } else {
      void* facility = pr.ext->facility;
      XQLayout* layout = slotFn<XQLogLayoutFromXmlFn>(facility, LOGF_LAYOUT_FROM_XML)(facility, doc->root);
      if (!layout) {
        XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to configure layout");
        rc = XQS_INVALID;
      } else {
        // The appender takes the new layout over and destroys the old one.
        common(pr.a)->ops->setLayout(pr.a, layout);
        if (pr.s->flags & SOCK_FLAG_PUBLISH) {
          // What is passed on is the XML as received, not the layout built from it. If publishing
          // fails, the flag is cleared so later definitions are not published either, while this
          // producer's own activation carries on.
          const XQStatus published = xq4asockConsumerPublishLayout(pr.ext, body, length);
          if (published != 0) {
            XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to publish layout, status=0x%x", published);
            pr.s->flags &= ~SOCK_FLAG_PUBLISH;
          }
        }
      }
    }
  }
  // The document is released through the extension that made it, so it has to go before the
  // extension does.
  if (doc) xml->destroyDocument(xml, doc);
  if (xml) destroyObject(xml);
  XQ_LOG(pr.lg, XQ_LOG_TRACE, "<< 0x%x=ActivateReadConfigLayout(0x%p)", rc, static_cast<void*>(pr.a));
  return rc;
}

// ---------------------------------------------------------------- constant definitions

// A pattern evaluated through a pattern layout, and what must be released.
struct Evaluation {
  XQChar* pattern = nullptr;
  XQLayout* layout = nullptr;
  XQRenderedMessage* message = nullptr;
  const XQChar* line = nullptr;  // the first line of the formatted message, or null
  int64_t lineLen = 0;
};

// The order matters: the message is handed back to the layout that made it, so the layout is
// destroyed after it. Resetting the record makes a second call find nothing to release in those
// members, which constantDefinitionBody relies on when it releases between pattern and default and
// again at its end.
void release(Producer& pr, Evaluation& e) {
  if (e.message) slotFn<LayoutReleaseMessageFn>(e.layout, LAYOUT_RELEASE_MESSAGE)(e.layout, e.message);
  if (e.layout) destroyObject(e.layout);
  sockFree(pr.a, e.pattern);
  e = Evaluation{};
}

// 0 with the first line (or none when formatting failed or gave nothing);
// a failure to prepare the layout ends the handler with its status.
XQStatus evaluate(Producer& pr, const char* utf8, int64_t bytes, bool isDefault, const char* name, int64_t nameLen,
                  Evaluation& e) {
  // The caller releases the record on failure too, so the early returns below simply leave in it
  // whatever has been created so far.
  const char* kind = isDefault ? "default " : "";
  int64_t chars = 0;
  XQStatus rc = widen(pr, utf8, bytes, &e.pattern, &chars, isDefault ? "default pattern" : "pattern");
  if (rc != 0) return rc;
  void* facility = pr.ext->facility;
  e.layout = slotFn<XQLogCreateLayoutFn>(facility, LOGF_CREATE_LAYOUT)(facility, LAYOUT_KIND_PATTERN);
  if (!e.layout) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to create layout for %hsconstant", kind);
    return XQS_NOMEM;
  }
  rc = slotFn<LayoutSetOptionFn>(e.layout, LAYOUT_SET_OPTION)(e.layout, wide(kConversionPattern),
                                                                lengthOf(kConversionPattern), e.pattern, chars);
  if (rc != 0) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to set %hsconstant conversion pattern", kind);
    return rc;
  }
  rc = slotFn<LayoutActivateFn>(e.layout, LAYOUT_ACTIVATE)(e.layout);
  if (rc != 0) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to activate layout for %hsconstant", kind);
    return rc;
  }
  static const XQChar kEmpty[] = {0};
  // The event carries a message of one empty line. Whatever text comes out is therefore produced
  // by the pattern itself, from its literal text or from the thread's context, and not by a log
  // message.
  XQRenderedLine empty{kEmpty, 0};
  XQRenderedMessage fixed{0, 1, &empty};
  XQLogEvent event{};
  event.logger = pr.ext->producerLogger;
  event.encoding = XQ_ENC_XQCHAR;
  event.message = &fixed;
  event.context = slotFn<XQLogThreadContextFn>(facility, LOGF_THREAD_CONTEXT)(facility, LOGF_CONTEXT_CURRENT);
  const XQStatus formatted = slotFn<LayoutFormatFn>(e.layout, LAYOUT_FORMAT)(e.layout, &event, &e.message);
  if (formatted != 0 || !e.message) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to format layout for %hsconstant '%.*hs', continuing", kind, int(nameLen),
           name);
    e.message = nullptr;
    return 0;
  }
  // Only the first line counts as the constant's value. A result with no lines or an empty first
  // line leaves e.line null, which tells the caller to try the default or wait for a run-time
  // value.
  if (e.message->lineCount < 1 || !e.message->lines || e.message->lines[0].length <= 0) {
    if (isDefault)
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Default constant didn't evaluate to anything");
    else
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Constant didn't evaluate to anything");
    return 0;
  }
  // This points into the rendered message, so the text must be used before release is called on
  // the record.
  e.line = e.message->lines[0].text;
  e.lineLen = e.message->lines[0].length;
  return 0;
}

// Remembers a constant whose pattern gave no value, so that sendRuntimeConstants can supply it if
// a program sets it later. Entries are put at the head, so the list runs from the last definition
// to the first.
XQStatus addPending(Producer& pr, const char* name, int64_t nameLen) {
  // The record and its name share one block: a name of 3 bytes takes the record's size plus 4, the
  // extra byte being the NUL. The name starts directly behind the record and needs no release of
  // its own.
  auto* pending = static_cast<SockPendingConstant*>(sockAlloc(pr.a, sizeof(SockPendingConstant) + size_t(nameLen) + 1));
  if (!pending) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to allocate pending constant definition");
    return XQS_NOMEM;
  }
  pending->name = reinterpret_cast<char*>(pending + 1);
  std::memcpy(pending->name, name, size_t(nameLen));
  pending->name[nameLen] = 0;
  pending->nameLen = nameLen;
  pending->next = static_cast<SockPendingConstant*>(pr.p->pendingConstants);
  pr.p->pendingConstants = pending;
  return 0;
}

// The body of a constant definition: name NUL pattern NUL default. Returns
// false when the name or the pattern has no NUL inside the body.
bool splitDefinition(const uint8_t* body, int32_t length, const char** name, int64_t* nameLen, const char** pattern,
                     int64_t* patternLen, const char** def, int64_t* defLen) {
  // For the 11 bytes "app", NUL, "%X", NUL, "none" the result is a name of 3 bytes, a pattern of 2
  // and a default of 4. The default takes whatever is left behind the second NUL and may be empty;
  // it is the one part without a terminator of its own.
  const auto* start = reinterpret_cast<const char*>(body);
  const auto* end = start + length;
  const auto* nameEnd = static_cast<const char*>(std::memchr(start, 0, size_t(length)));
  if (!nameEnd) return false;
  const char* patternStart = nameEnd + 1;
  const auto* patternEnd = static_cast<const char*>(std::memchr(patternStart, 0, size_t(end - patternStart)));
  if (!patternEnd) return false;
  *name = start;
  *nameLen = nameEnd - start;
  *pattern = patternStart;
  *patternLen = patternEnd - patternStart;
  *def = patternEnd + 1;
  *defLen = end - *def;
  return true;
}

// The run-time constant of a name, under the run-time constant lock.
SockRuntimeConstant* runtimeNamed(SockExt* ext, const char* name, int64_t nameLen) {
  // The lengths are compared first, so memcmp never reads beyond the shorter name, and a name that
  // merely begins with the other does not match. The result stays usable only while the caller
  // holds the lock.
  for (auto* c = static_cast<SockRuntimeConstant*>(ext->constants); c; c = c->next)
    if (c->nameLen == nameLen && std::memcmp(c->name, name, size_t(nameLen)) == 0) return c;
  return nullptr;
}

// Finds a constant's value and sends it back. A value a program has set wins, then the pattern's
// result, then the default's. An unusable definition returns 0 and sends nothing, so one bad
// constant does not end the activation. The answer is put together in the send buffer, which no
// append touches yet because the producer is not active until activate ends.
XQStatus constantDefinitionBody(Producer& pr, const uint8_t* body, int32_t length) {
  const char *name = nullptr, *pattern = nullptr, *def = nullptr;
  int64_t nameLen = 0, patternLen = 0, defLen = 0;
  if (!std::memchr(body, 0, size_t(length))) {
    // A name without its NUL takes up the entire buffer.
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "  Constant name takes up entire buffer");
    return 0;
  }
  if (!splitDefinition(body, length, &name, &nameLen, &pattern, &patternLen, &def, &defLen)) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Constant definition has no pattern terminator, ignoring");
    return 0;
  }
  if (pr.s->flags & SOCK_FLAG_PUBLISH) {
    const XQStatus published = xq4asockConsumerAddConstant(pr.ext, name, nameLen, pattern, patternLen, def, defLen);
    if (published != 0) {
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to publish constant, status=0x%x", published);
      pr.s->flags &= ~SOCK_FLAG_PUBLISH;
    }
  }
  SocketAppenderMsgBuffer& out = pr.p->sendBuffer;
  const int64_t room = int64_t(out.capacity) - SA_HEADER_BYTES;
  // One byte must stay for the name's NUL and at least one more behind it. With a room of 100 a
  // name of 98 bytes still passes and leaves 1 byte, which the value checks further down then
  // judge.
  if (nameLen >= room - 1) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "  Constant name takes up entire buffer");
    return 0;
  }
  uint8_t* at = out.data + SA_HEADER_BYTES;
  std::memcpy(at, name, size_t(nameLen));
  at[nameLen] = 0;
  at += nameLen + 1;
  const int64_t left = room - (nameLen + 1);
  int64_t valueLen = -1;

  // The value is copied out while the lock is held, because producerSetConstant may replace it and
  // free the old block as soon as the lock is released.
  lockTake(pr.ext->constantLock, 0);
  if (const SockRuntimeConstant* c = runtimeNamed(pr.ext, name, nameLen)) {
    // With 100 bytes left the longest value that passes is 97: 97 + 1 is below 99 and 98 + 1 is
    // not. The converted pattern result below is held to the same limit.
    if (c->valueLen + 1 < left - 1) {
      std::memcpy(at, c->value, size_t(c->valueLen));
      valueLen = c->valueLen;
    } else {
      lockRelease(pr.ext->constantLock);
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "  Constant name takes up entire buffer");
      return 0;
    }
  }
  lockRelease(pr.ext->constantLock);

  XQStatus rc = 0;
  Evaluation e;
  // A valueLen still at -1 means no run-time value was found. An empty run-time value has length
  // 0, counts as found and is sent as it is.
  if (valueLen < 0) {
    rc = evaluate(pr, pattern, patternLen, false, name, nameLen, e);
    // A pattern that gives nothing makes the constant pending even when a default exists. The
    // default is then sent now, and a value set later by a program can still follow it. The first
    // evaluation is released before the record is used again, or its layout and message would be
    // lost.
    if (rc == 0 && !e.line) {
      rc = addPending(pr, name, nameLen);
      release(pr, e);
      if (rc == 0 && defLen > 0) rc = evaluate(pr, def, defLen, true, name, nameLen, e);
    }
    if (rc == 0 && e.line) {
      XQTranscoder* tp = toUtf8(pr.ext);
      int64_t written = 0;
      const XQStatus converted =
          tp ? tp->transcode(tp, e.line, e.lineLen * int64_t(sizeof(XQChar)), at, left, &written, nullptr)
             : XQS_UNAVAILABLE;
      if (converted != 0 && converted != XQS_UTF8_TARGET_SMALL && converted != XQS_UTF8_REPLACED) {
        XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to transcode constant, rc=0x%x", converted);
      } else if (written + 1 >= left - 1) {
        XQ_LOG(pr.lg, XQ_LOG_TRACE, "  Constant name takes up entire buffer");
      } else {
        valueLen = written;
      }
    }
  }
  // The body length counts both NULs: a name of 3 and a value of 5 give 3 + 1 + 5 + 1 = 10. With
  // valueLen still negative nothing is sent, and the consumer gets no answer for this definition.
  if (rc == 0 && valueLen >= 0) {
    at[valueLen] = 0;
    const int32_t bodyBytes = int32_t(nameLen + 1 + valueLen + 1);
    SocketAppenderMsgHeader header{SA_MAGIC, SA_MSG_CONSTANT, uint32_t(bodyBytes)};
    std::memcpy(out.data, &header, sizeof header);
    out.fillLength = SA_HEADER_BYTES + bodyBytes;
    rc = sendAll(pr, out.data, out.fillLength);
    if (rc != 0) XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to send evaluated constant");
  }
  // The buffer is marked empty again for the next definition and for the first append, whether or
  // not the send worked.
  out.fillLength = 0;
  release(pr, e);
  return rc;
}

XQStatus constantDefinition(Producer& pr) {
  const uint8_t* body = bodyOf(pr);
  const int32_t length = bodyLength(pr);
  XQ_LOG(pr.lg, XQ_LOG_TRACE, ">> ActivateReadConfigConstant(0x%p)", static_cast<void*>(pr.a));
  skipBody(pr, body);
  const XQStatus rc = constantDefinitionBody(pr, body, length);
  XQ_LOG(pr.lg, XQ_LOG_TRACE, "<< 0x%x=ActivateReadConfigConstant(0x%p)", rc, static_cast<void*>(pr.a));
  return rc;
}

// ---------------------------------------------------------------- configuration

XQStatus activateReadConfig(Producer& pr) {
  XQ_LOG(pr.lg, XQ_LOG_TRACE, ">> ProducerActivateReadConfig(0x%p)", static_cast<void*>(pr.a));
  XQStatus rc = 0;
  // The order of definitions is left to the consumer: constants, layouts and loggers may come in
  // any mix until the completion message ends the loop. A handler's error ends it as well.
  for (bool done = false; !done && rc == 0;) {
    rc = readAnswer(pr);
    if (rc == SA_IO_SKIPPED) {
      rc = 0;
      continue;
    }
    if (rc != 0) break;
    const uint16_t id = pr.p->lastHeader.id;
    switch (id) {
      case SA_MSG_CONSTANT:
        rc = constantDefinition(pr);
        break;
      case SA_MSG_LAYOUT:
        rc = layoutDefinition(pr);
        break;
      case SA_MSG_LOGGER:
        rc = loggerDefinition(pr);
        break;
      case SA_MSG_CONFIG_COMPLETE: {
        skipBody(pr, bodyOf(pr));
        // The completion goes back as a copy of the header received. Its magic is set anew because
        // the copy may carry the sender's byte order, while this frame is written in the order of
        // this machine.
        SocketAppenderMsgHeader answer = pr.p->lastHeader;
        answer.magic = SA_MAGIC;
        rc = sendAll(pr, &answer, SA_HEADER_BYTES);
        if (rc != 0) XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to send configuration complete message");
        done = true;
        break;
      }
      default:
        XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Received message %d during configuration, invalid sequence", int32_t(id));
        rc = XQS_INVALID;
        break;
    }
  }
  XQ_LOG(pr.lg, XQ_LOG_TRACE, "<< 0x%x=ProducerActivateReadConfig(0x%p)", rc, static_cast<void*>(pr.a));
  return rc;
}

// ---------------------------------------------------------------- activation

XQStatus inheritSocket(Producer& pr, XQItcpSocketParms* parms) {
  XQItcpExt* tcp = pr.io.tcp;
  parms->family = XQITCP_INET;
  // There are two ways to the same result. With the launch extension present, the handle is
  // fetched by name and wrapped in a socket; without it, the TCP extension looks the name up
  // itself. Both must use the name under which the handle was passed on.
  if (pr.ext->launch) {
    auto* cls = reinterpret_cast<XQClsExt*>(pr.ext->launch);
    int64_t handle = -1;
    const XQStatus rc = cls->inheritedHandle(cls, wide(kSocketHandle), lengthOf(kSocketHandle), &handle);
    if (rc != 0) {
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to fetch inherited handle");
      XQ_LOG_STATUS(pr.lg, XQ_LOG_ERROR, rc);
      return rc;
    }
    pr.p->socket = tcp->socketFromHandle(tcp, handle, parms, 0, kSocketName);
  } else {
    pr.p->socket =
        tcp->socketInherited(tcp, wide(kSocketHandle), lengthOf(kSocketHandle), 0, 0, parms, nullptr, kSocketName);
  }
  if (!pr.p->socket) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to create connected producer socket");
    XQ_LOG_STATUS(pr.lg, XQ_LOG_ERROR, XQS_NOMEM);
    return XQS_NOMEM;
  }
  return 0;
}

XQStatus connectToConsumer(Producer& pr, XQItcpSocketParms* parms) {
  XQItcpExt* tcp = pr.io.tcp;
  enum { kMaxAddresses = 16 };
  XQItcpAddress addresses[kMaxAddresses];
  // The count goes in as the array's size and comes back as the number of addresses found. It is
  // cut to 16 again below, so the loop cannot run past the array.
  int32_t count = kMaxAddresses;
  XQStatus rc = tcp->resolveHost(tcp, pr.s->host, pr.s->hostLen, 0, 0, addresses, &count, 0);
  if (rc != 0) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to create resolve host name");
    XQ_LOG_STATUS(pr.lg, XQ_LOG_ERROR, rc);
    return rc;
  }
  if (count <= 0) {
    // A look-up that succeeds with no address leaves nothing to connect to.
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Host name resolved to no address");
    XQ_LOG_STATUS(pr.lg, XQ_LOG_ERROR, XQITCP_HOST_UNKNOWN);
    return XQITCP_HOST_UNKNOWN;
  }
  count = std::min<int32_t>(count, kMaxAddresses);
  // The addresses are tried in turn and the first that accepts the connection is kept. A refused
  // connection destroys its socket and moves on, so after the last address the status of that last
  // attempt is returned. A socket that cannot be created at all ends the search at once.
  for (int32_t i = 0; i < count; ++i) {
    parms->family = tcp->addressFamily(tcp, &addresses[i]);
    int32_t err = 0;
    XQItcpSocket* s = tcp->createSocket(tcp, parms, &err, 0, kSocketName);
    if (!s) {
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to create producer socket, error=%d", err);
      logOsError(pr, XQITCP_OS_ERROR, "tcpCreateSocket", err);
      return XQITCP_OS_ERROR;
    }
    rc = s->connect(s, 0, 0, &addresses[i], 0, 0, pr.s->port, &err);
    if (rc == 0) {
      // From here the socket belongs to the producer state, and producerDestroy releases it. This
      // holds for a failure later in the activation too.
      pr.p->socket = s;
      return 0;
    }
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "Failed to connect to consumer, rc=0x%x, error=%d", rc, err);
    destroyObject(s);
  }
  return rc;
}

XQStatus authenticate(Producer& pr) {
  XQStatus rc = 0;
  // The order is fixed: hasher first, then TLS if configured, then the key frame, so on a TLS
  // connection the key travels inside the encrypted stream. The hasher is stored in the appender
  // at once, not kept as a local.
  pr.s->hasher = xq4asockHasherCreate(pr.io.pool, pr.s->keyUtf8, int32_t(pr.s->keyUtf8Len), pr.lg, &rc);
  if (!pr.s->hasher) {
    if (rc == 0) rc = XQS_NOMEM;
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to create hash support, rc=0x%x", rc);
    return rc;
  }
  XQItcpSocket* socket = pr.socket();
  // The answers, the TLS handshake's included, are waited for with a bound:
  // reads never block from here.
  socket->setOption(socket, XQITCP_OPT_NONBLOCKING, 1);
  if (pr.s->protocol == SOCK_PROTO_TLS) {
    XQItcpTlsParms tls{};
    tls.version = 1;
    tls.optionCount = pr.s->sslCount;
    tls.optionNames = pr.s->sslNames;
    tls.optionValues = pr.s->sslValues;
    tls.role = XQITCP_TLS_CLIENT;
    tls.serverName = pr.s->host;
    tls.serverNameLength = pr.s->hostLen;
    tls.last = 1;
    int32_t err = 0;
    // On a non-blocking socket the handshake usually cannot finish in one call. A "want" status
    // means it is waiting for the network, so it is continued after a short pause until it ends,
    // fails or the bound is reached.
    rc = socket->startTls(socket, &tls, &err, 0);
    for (int32_t waited = 0; rc == XQITCP_TLS_WANT_READ || rc == XQITCP_TLS_WANT_WRITE;) {
      if (waited >= SOCK_PRODUCER_ANSWER_WAIT_MS) {
        XQ_LOG(pr.lg, XQ_LOG_TRACE, "   No TLS handshake with consumer within %d milliseconds",
               SOCK_PRODUCER_ANSWER_WAIT_MS);
        return XQS_TIMEOUT;
      }
      pause(kAnswerPauseMs);
      waited += kAnswerPauseMs;
      rc = socket->continueTls(socket, &err, 0);
    }
    if (rc != 0) {
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to establish SSL connection, status=0x%x, error=%d", rc, err);
      logOsError(pr, rc, "tcpCreateSocket", err);
      return rc;
    }
  }
  double second = 0;
  // The frame is built from the current time and the port. A clock result of zero or below is
  // passed as 0, because converting a negative double to an unsigned integer is undefined.
  const double now = xqzdtgmt(&second);
  uint8_t frame[SA_KEY_FRAME_BYTES];
  rc = xq4asockKeyMessageBuild(static_cast<SocketAppenderHasher*>(pr.s->hasher), now > 0 ? uint64_t(now) : 0,
                               pr.s->port, frame);
  if (rc != 0) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to create authentication key, status=0x%x", rc);
    return rc;
  }
  rc = sendAll(pr, frame, SA_KEY_FRAME_BYTES);
  if (rc != 0) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to send authentication key, status=0x%x", rc);
    return rc;
  }
  // Exactly one message is expected here and it must be the acceptance. Its body is skipped before
  // the check, so the capability exchange starts at the next header.
  rc = readAnswer(pr);
  if (rc != 0) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to read authentication key validation, status=0x%x", rc);
    return rc;
  }
  skipBody(pr, bodyOf(pr));
  if (pr.p->lastHeader.id != SA_MSG_KEY_ACCEPTED) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Received message %d, expected %d.  Invalid sequence",
           int32_t(pr.p->lastHeader.id), int32_t(SA_MSG_KEY_ACCEPTED));
    return XQS_INVALID;
  }
  return 0;
}

XQStatus activate(Producer& pr) {
  SocketAppender* s = pr.s;
  SockProducerState* p = pr.p;
  XQHndlp h = sockKernel(pr.ext);
  // The role is set before anything is allocated. producerDestroy tests the socket and the lock
  // before releasing them, so it copes with an activation that stopped at any of the steps below.
  s->role = &ProducerFP;
  p->sendBuffer.data = static_cast<uint8_t*>(sockAlloc(pr.a, kSendBufferBytes));
  if (!p->sendBuffer.data) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to allocate send buffer");
    return XQS_NOMEM;
  }
  p->sendBuffer.capacity = kSendBufferBytes;
  // What the consumer sends is read into a buffer that grows as needed, but
  // no further than the largest frame a consumer sends.
  p->readBuffer.maximum = kActivationReadLimit;
  const uint32_t trackerAttributes[4] = {kTrackerAttributes, 0, 0, 0};
  s->tracker = service<TrackCreateFn>(h, K_TRACK_CREATE)(h, trackerAttributes, nullptr, "SocketAppender logger tracker");
  if (!s->tracker) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to create logger tracker");
    return XQS_NOMEM;
  }
  p->lock = service<LockCreateFn>(h, K_LOCK_CREATE)(h, &lockParms, nullptr, "SocketAppender lock");
  if (!p->lock) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to create appender lock");
    return XQS_NOMEM;
  }
  // The address family stays 0 here because it is not known yet: inheritSocket fills in its own,
  // and connectToConsumer sets it anew for each address it tries.
  XQItcpSocketParms parms{0, XQITCP_STREAM, XQITCP_TCP, 1};
  XQStatus rc;
  if (s->flags & SOCK_FLAG_INHERIT) {
    // An inherited connection needs neither the key check nor TLS.
    if ((rc = inheritSocket(pr, &parms)) != 0) return rc;
    pr.socket()->setOption(pr.socket(), XQITCP_OPT_NONBLOCKING, 1);
  } else {
    // Both settings are checked before the host name is looked up, so a missing key or port is
    // reported as such and causes no network traffic.
    if (s->keyUtf8Len <= 0) return kNoKey;
    if (s->port == 0) return kNoPort;
    if ((rc = connectToConsumer(pr, &parms)) != 0) return rc;
    if ((rc = authenticate(pr)) != 0) return rc;
  }
  if ((rc = activateCapabilities(pr)) != 0) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to read configuration, status=0x%x", rc);
    return rc;
  }
  if ((rc = activateReadConfig(pr)) != 0) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to read configuration, status=0x%x", rc);
    return rc;
  }
  // Writes wait for the consumer unless it asked for non-blocking writes;
  // reads are done.
  pr.socket()->setOption(pr.socket(), XQITCP_OPT_NONBLOCKING, s->nonBlocking ? 1 : 0);
  // This must stay the last step. Until the flag is set producerAppend returns at once, so events
  // logged during the activation, its own traces among them, cannot reach a half-built producer.
  setActive(p, 1);
  return 0;
}

// ---------------------------------------------------------------- append

// Finishes a message that was only partly written.
XQStatus appendComplete(Producer& pr, bool* incomplete) {
  SockProducerState* p = pr.p;
  *incomplete = false;
  XQItcpSocket* socket = pr.socket();
  // An unfinished TLS operation comes first, since the stream can take no further bytes until it
  // is done. Only then are the bytes not yet taken sent from the buffer.
  if (p->continueTls) {
    int32_t err = 0;
    const XQStatus rc = socket->continueTls(socket, &err, 0);
    if (rc == XQITCP_TLS_WANT_READ || rc == XQITCP_TLS_WANT_WRITE) {
      // The stream is not ready yet: the message is still incomplete.
      *incomplete = true;
      return 0;
    }
    if (rc != 0) {
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to continue SSL, status=0x%x, error=%d", rc, err);
      if (rc == XQITCP_OS_ERROR) logOsError(pr, rc, "tcpSockContinueSSL", err);
      return rc;
    }
    p->continueTls = 0;
  }
  if (p->toSend != p->sent) {
    // With 500 bytes to send and 200 taken so far, 300 are offered from offset 200. If 100 of them
    // go out, sent becomes 300 and the message stays incomplete; the next completion goes on from
    // there.
    const int32_t rest = p->toSend - p->sent;
    int32_t count = 0;
    const XQStatus rc = xq4asockIOSend(&pr.io, socket, pr.lg, p->sendBuffer.data + p->sent, rest, &count);
    if (rc != 0) {
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to send rest of log event line");
      setActive(p, 0);
      return rc;
    }
    p->sent += count;
    if (count != rest) *incomplete = true;
  }
  return 0;
}

// The UTF-8 name of the event's logger from the tracker, converting and
// inserting it the first time; a name of 32768 bytes or more falls back to
// the parent's.
XQ_HOT
XQTrackEntry* loggerEntry(Producer& pr, XQLogger* logger) {
  // The look-up goes by the logger's address, so for a known logger no name is read or converted.
  // This runs before the appender lock is taken, which keeps conversions out of the locked part.
  XQTrack* tracker = pr.s->tracker;
  auto find = slotFn<TrackFindFn>(tracker, TRACK_FIND);
  XQTrackEntry* entry = find(tracker, TRACK_BY_RESOURCE, 0, logger);
  if (entry) return entry;
  XQTranscoder* tp = toUtf8(pr.ext);
  char* buffer = nullptr;
  int64_t capacity = 0;
  // Each round tries one logger and, if its name is too long, moves to its parent. It ends with an
  // entry, an error, or a null parent at the top of the tree; without an entry producerAppend
  // gives the event up.
  while (!entry && logger) {
    const auto* name = *reinterpret_cast<const XQChar* const*>(logger);
    int64_t chars = 0;
    while (name && name[chars]) ++chars;
    int64_t bytes = 0;
    XQStatus rc = tp ? tp->measure(tp, name, chars * int64_t(sizeof(XQChar)), &bytes) : XQS_UNAVAILABLE;
    if (rc != 0 && rc != XQS_UTF8_REPLACED) {
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to transcode logger name, rc=0x%x", rc);
      break;
    }
    // The buffer is replaced only when the next name needs more room, so a shorter parent name
    // reuses it. The extra byte stays out of the size given to the conversion.
    if (bytes + 1 > capacity) {
      sockFree(pr.a, buffer);
      capacity = bytes + 1;
      buffer = static_cast<char*>(sockAlloc(pr.a, size_t(capacity)));
      if (!buffer) {
        XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to allocate UTF-8 logger name");
        break;
      }
    }
    int64_t written = 0;
    rc = chars > 0 ? tp->transcode(tp, name, chars * int64_t(sizeof(XQChar)), buffer, capacity - 1, &written, nullptr)
                   : 0;
    if (rc != 0 && rc != XQS_UTF8_TARGET_SMALL && rc != XQS_UTF8_REPLACED) {
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to transcode logger name, rc=0x%x", rc);
      break;
    }
    // The buffer is freed at the end of the method while the entry lives on, so this depends on
    // the tracker keeping its own copy of the key.
    if (written < kLoggerNameLimit) {
      XQStatus inserted = 0;
      entry = slotFn<TrackInsertFn>(tracker, TRACK_INSERT)(tracker, kTrackerInsertFlags, 0, logger, nullptr, buffer,
                                                          size_t(written), &inserted);
      if (!entry) XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to capture known logger, rc=0x%x", inserted ? inserted : XQS_NOMEM);
      break;
    }
    logger = reinterpret_cast<LogParentFn>(static_cast<void* const*>(words(logger)[LOGGER_OPS])[LOGOP_PARENT])(logger);
    // The parent may be known already, in which case its entry ends the loop without another
    // conversion.
    if (logger) entry = find(tracker, TRACK_BY_RESOURCE, 0, logger);
  }
  sockFree(pr.a, buffer);
  return entry;
}

// Where the file name of a source path starts: after its last separator (a
// slash or a backslash), searched back to the second character; 0 without
// one.
XQ_HOT
int32_t fileNameStart(const char* path, int32_t length) {
  // For "dir/sub\f.c" the slash is at 3 and the backslash at 7, so the name starts at 8. For
  // "/x.c" the separator is the first character, which the search leaves out, so the result is 0
  // and the path stays whole.
  if (length < 2) return 0;
  const void* slash = memrchr(path + 1, '/', size_t(length - 1));
  const char* from = slash ? static_cast<const char*>(slash) : path;
  // The second search starts behind the slash just found, so a backslash counts only if it comes
  // later. The last separator of either kind therefore decides.
  const void* back = memrchr(from + 1, '\\', size_t(path + length - (from + 1)));
  const char* last = back ? static_cast<const char*>(back) : static_cast<const char*>(slash);
  return last ? int32_t(last - path) + 1 : 0;
}

// How the run-time constants of one append went out.
enum class ConstantsSent {
  ALL,       // every one due went out whole
  PENDING,   // non-blocking: the stream took one only in part, or none;
             // what it did not take is sent before the next event that can go out
  FAILED,    // a send failed
};

// Sends one evaluated constant frame built in the send buffer. Blocking: all
// of it. Non-blocking: what the stream takes now; a frame taken in part stays
// in the send buffer as the message a completion finishes, and a frame taken
// not at all is dropped (its constant is still due). True when it went out
// whole.
bool sendConstantFrame(Producer& pr, XQStatus* rc) {
  SockProducerState* p = pr.p;
  SocketAppenderMsgBuffer& out = p->sendBuffer;
  if (!pr.s->nonBlocking) {
    *rc = sendAll(pr, out.data, out.fillLength);
    out.fillLength = 0;
    return *rc == 0;
  }
  // These two counts are the record of a partly sent message: toSend is the frame's full size and
  // sent what the stream has taken. When they differ, the bytes between them in the send buffer
  // must not be overwritten.
  p->toSend = out.fillLength;
  p->sent = 0;
  *rc = xq4asockIOSend(&pr.io, pr.socket(), pr.lg, out.data, p->toSend, &p->sent);
  if (*rc == XQITCP_TLS_WANT_READ || *rc == XQITCP_TLS_WANT_WRITE) {
    p->continueTls = 1;
    *rc = 0;
  }
  // There are three outcomes for a frame of 100 bytes. All 100 taken: the counts are cleared and
  // the result is true. 40 taken: the counts stay at 100 and 40 for appendComplete. None taken:
  // the counts are cleared as well, and the caller sees toSend at 0 and knows the constant must be
  // sent anew.
  const bool whole = *rc == 0 && p->sent == p->toSend && !p->continueTls;
  if (*rc != 0 || whole || (p->sent == 0 && !p->continueTls)) {
    out.fillLength = 0;
    p->toSend = p->sent = 0;
  }
  return whole;
}

// Run-time constants set since the producer last looked, for its pending
// definitions. In non-blocking mode a constant the stream does not take
// whole now stays due, with whatever value it has by then, until an append
// finds the stream ready; the generation seen then stays below its
// generation, so the constants after it in the list are looked at again too.
XQ_HOT
ConstantsSent sendRuntimeConstants(Producer& pr) {
  SockProducerState* p = pr.p;
  // The pending definitions are made during activation only: a producer
  // without any has nothing to look for under the run-time constant lock.
  if (!p->pendingConstants) return ConstantsSent::ALL;
  SockExt* ext = pr.ext;
  ConstantsSent result = ConstantsSent::ALL;
  int64_t stillDue = INT64_MAX;  // the lowest generation not sent whole
  lockTake(ext->constantLock, 0);
  const int64_t generation = ext->constantGeneration;
  // The generation rises with each value set, so this one comparison skips the walk through the
  // list when nothing has been set since the last look.
  if (ext->constants && generation > p->generationSeen) {
    SocketAppenderMsgBuffer& out = p->sendBuffer;
    for (auto* d = static_cast<SockPendingConstant*>(p->pendingConstants); d; d = d->next) {
      const SockRuntimeConstant* c = runtimeNamed(ext, d->name, d->nameLen);
      if (!c || c->generation <= p->generationSeen) continue;
      // Once the stream has refused or split a frame, nothing more is tried in this pass. The rest
      // of the list is only searched for the lowest generation still to be sent.
      if (result == ConstantsSent::PENDING) {
        stillDue = std::min(stillDue, c->generation);
        continue;
      }
      // The 2 covers the NULs behind name and value. With a capacity of 8192, name and value
      // together may have at most 8180 bytes: 8180 + 2 is below 8183. A larger constant is passed
      // over.
      if (c->valueLen + 2 + c->nameLen >= int64_t(out.capacity) - 9) {
        XQ_LOG(pr.lg, XQ_LOG_TRACE, "  Constant takes up entire buffer");
        continue;
      }
      // The generation is copied because the lock is let go for the send, and the record may be
      // given a new value meanwhile. After the lock is taken again c is no longer read. The frame
      // was built under the lock and holds its own copy of the value.
      const int64_t sentGeneration = c->generation;
      out.fillLength = xq4asockBuildEvaluatedConstant(out.data, out.capacity, c->name, int32_t(c->nameLen), c->value,
                                                      int32_t(c->valueLen));
      // A blocking send may wait for a slow consumer. Holding the lock through it would stop every
      // thread that sets or reads run-time constants. The list walked here is the producer's own
      // and is covered by the appender lock.
      lockRelease(ext->constantLock);
      XQStatus rc = 0;
      const bool whole = sendConstantFrame(pr, &rc);
      lockTake(ext->constantLock, 0);
      if (rc != 0) {
        XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to send evaluated constant");
        result = ConstantsSent::FAILED;
        break;
      }
      if (!whole) {
        result = ConstantsSent::PENDING;
        // A frame taken in part is finished as it is; one taken not at all
        // is sent again, with the value it has then.
        if (p->toSend == 0) stillDue = std::min(stillDue, sentGeneration);
      }
    }
    // When something is still due, the mark is set just below it. With a mark of 4 and constants
    // of generation 5 and 7, refusing the first gives 5 - 1 = 4, so both are looked at next time.
    // If the first was taken in part, it is finished from the buffer and only 7 is due, which
    // gives 6.
    p->generationSeen = stillDue != INT64_MAX ? stillDue - 1 : ext->constantGeneration;
  }
  lockRelease(ext->constantLock);
  return result;
}

// The event lines of one event, under the appender lock: true when the
// last one went out whole.
XQ_HOT
bool sendEvent(Producer& pr, const XQLogEvent* event, const XQTrackEntry* entry, const char* source,
               int32_t sourceLen, const char* lineText, int32_t lineTextLen) {
  SockProducerState* p = pr.p;
  SocketAppenderMsgBuffer& out = p->sendBuffer;
  const char* loggerName = static_cast<const char*>(trackEntryKey(entry));
  const int32_t loggerLen = int32_t(trackEntryKeyLength(entry));
  // This is the event line's body without its text: the fixed fields, the source and line text
  // with a NUL each, and the logger name without one. The text length is added for each line sent.
  const int64_t fixedBody = SA_EVENT_LINE_FIXED + (sourceLen + 1) + (lineTextLen + 1) + loggerLen;
  // An event whose fixed part leaves no more than 50 bytes for text is left out. The result is
  // true because nothing is waiting in the buffer, so the caller may clear it.
  if (int64_t(out.capacity) <= fixedBody + SA_HEADER_BYTES + kTextRoomMinimum) {
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "  Less than 50 bytes left in buffer, skipping message");
    return true;
  }
  const XQRenderedMessage* message = event->message;
  SocketAppenderEventLine fixed{};
  // With 40000 drops waiting, this line carries 32767 and 7233 stay behind for a later event line.
  fixed.dropped = int16_t(std::min(p->dropped, kDroppedLimit));
  fixed.level = uint8_t(event->level);
  fixed.attribute = message ? message->attributes : 0;
  fixed.source = source;
  fixed.sourceLength = sourceLen;
  fixed.line = lineText;
  fixed.lineLength = lineTextLen;
  fixed.logger = loggerName;
  fixed.loggerLength = loggerLen;
  // The fixed part is built once and serves all lines of the message. The loop only writes new
  // text behind it and corrects the length in the header.
  const int32_t fixedFrame = xq4asockBuildEventLine(out.data, out.capacity, &fixed);
  if (fixedFrame <= 0) return true;  // the room was checked above
  out.fillLength = fixedFrame;
  // A count beyond the field's 16 bits travels on in the next event line.
  p->dropped -= fixed.dropped;
  const int64_t room = std::min<int64_t>(int64_t(out.capacity) - out.fillLength, pr.s->maxMessageSize);
  const int32_t lines = message ? message->lineCount : 0;
  XQTranscoder* tp = toUtf8(pr.ext);
  for (int32_t i = 0; i < lines; ++i) {
    // The previous line of this event may have been taken only in part, and its rest still lies in
    // the buffer that the next line would overwrite. If it cannot be finished now, the remaining
    // lines are given up and the event counts as one drop.
    if (p->toSend != p->sent || p->continueTls) {
      bool incomplete = false;
      if (appendComplete(pr, &incomplete) != 0) break;
      if (incomplete) {
        ++p->dropped;
        return false;
      }
    }
    const XQRenderedLine& line = message->lines[i];
    int64_t textLen = 0;
    uint8_t* text = out.data + out.fillLength;
    if (message->attributes & LOG_RENDERED_UTF8) {
      textLen = std::min<int64_t>(std::max<int64_t>(line.length, 0), room);
      if (textLen > 0) std::memcpy(text, line.text, size_t(textLen));
    } else if (line.length > 0) {
      const XQStatus rc = tp ? tp->transcode(tp, line.text, line.length * int64_t(sizeof(XQChar)), text, room,
                                             &textLen, nullptr)
                             : XQS_UNAVAILABLE;
      // A text that does not fit is cut at the room there is and still sent, as are texts with
      // replaced characters. Other conversion errors end the event.
      if (rc != 0 && rc != XQS_UTF8_TARGET_SMALL && rc != XQS_UTF8_REPLACED) {
        XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to transcode event message, rc=0x%x", rc);
        break;
      }
    }
    // The header's length covers the body alone, so a fixed body of 60 and a text of 20 give 80.
    // The number of bytes to send is larger by the header, which fillLength already includes.
    const uint32_t bodyBytes = uint32_t(fixedBody + textLen);
    std::memcpy(out.data + offsetof(SocketAppenderMsgHeader, length), &bodyBytes, sizeof bodyBytes);
    p->toSend = int32_t(out.fillLength + textLen);
    p->sent = 0;
    const XQStatus rc = xq4asockIOSend(&pr.io, pr.socket(), pr.lg, out.data, p->toSend, &p->sent);
    if (rc != 0) {
      XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Failed to send log event line, status=0x%x", rc);
      // A "want" status is not a failure: the TLS layer has to finish first, and the flag makes
      // appendComplete continue it. Any other error switches the producer off, and later appends
      // return at once.
      if (rc == XQITCP_TLS_WANT_READ || rc == XQITCP_TLS_WANT_WRITE) {
        p->continueTls = 1;
      } else {
        setActive(p, 0);
        break;
      }
    }
  }
  // A producer that failed for good keeps nothing for a completion.
  return !isActive(p) || (p->sent == p->toSend && !p->continueTls);
}

// An event that finds the stream still busy with an earlier message is
// dropped and counted; the count travels in the next event line.
const char* dropEvent(Producer& pr) {
  XQ_LOG(pr.lg, XQ_LOG_FINER, "   Dropping message due to delay in completing previous send");
  ++pr.p->dropped;
  return "incomplete";
}

// The path of one event: look up the logger's name, trim source and line text, then under the
// appender lock finish an earlier message, send run-time constants that are due, and send the
// event's lines. This order keeps frames whole on the stream and lets a constant's new value
// arrive before the event that follows it.
XQ_HOT
void producerAppend(XQAppender* a, const XQLogEvent* event) {
  if (!a || !event) return;
  Producer pr = producerOf(a);
  SockProducerState* p = pr.p;
  if (!isActive(p)) return;
  XQ_LOG(pr.lg, XQ_LOG_FINER, ">> ProducerAppenderAppend(0x%p, 0x%p)", static_cast<void*>(a),
         static_cast<const void*>(event));
  const XQTrackEntry* entry = event->logger ? loggerEntry(pr, event->logger) : nullptr;
  if (!entry) return;

  // The source path after its last separator (searched back to the second
  // character), at most its last 254 bytes; the line text at most 254.
  const char* source = event->path ? event->path : "";
  // The bound keeps the length within int32_t for the cast.
  int32_t sourceLen = int32_t(strnlen(source, INT32_MAX));
  if (const int32_t name = fileNameStart(source, sourceLen)) {
    source += name;
    sourceLen -= name;
  }
  // The end of a long name is kept because it tells more than its start: for 300 bytes the pointer
  // moves on by 46 and 254 remain. The line text below keeps its beginning instead.
  if (sourceLen > kSourceTextLimit) {
    source += sourceLen - kSourceTextLimit;
    sourceLen = kSourceTextLimit;
  }
  const char* lineText = event->line ? event->line : "";
  const int32_t lineTextLen = int32_t(strnlen(lineText, kSourceTextLimit));

  // Taken exclusively, because the send buffer, the counts of the partial message and the drop
  // count are shared by all threads that log through this appender.
  lockTake(p->lock, 1);
  const char* outcome = "complete";
  bool go = true;
  if (p->toSend != p->sent) {
    bool incomplete = false;
    if (appendComplete(pr, &incomplete) != 0) {
      go = false;
    } else if (incomplete) {
      outcome = dropEvent(pr);
      go = false;
    } else {
      p->toSend = p->sent = 0;
    }
  }
  // The flag is read again under the lock, since another thread's send may have failed while this
  // one waited. FAILED also stands for "nothing to do" here: it matches neither branch below, so
  // no event line is sent.
  const ConstantsSent constants = go && isActive(p) ? sendRuntimeConstants(pr) : ConstantsSent::FAILED;
  if (constants == ConstantsSent::PENDING) {
    outcome = dropEvent(pr);
  } else if (constants == ConstantsSent::ALL) {
    // True lets the buffer be used afresh. On false the buffer and counts are left as they are,
    // because the next append or producerDestroy finishes the message from them.
    if (sendEvent(pr, event, entry, source, sourceLen, lineText, lineTextLen)) {
      p->sendBuffer.fillLength = 0;
      p->toSend = p->sent = 0;
    } else {
      outcome = "incomplete";
    }
  }
  lockRelease(p->lock);
  XQ_LOG(pr.lg, XQ_LOG_FINER, "<< 0x%x=ProducerAppenderAppend(0x%p, 0x%p, %hs)", 0u, static_cast<void*>(a),
         static_cast<const void*>(event), outcome);
}

XQStatus producerDestroy(XQAppender* a) {
  Producer pr = producerOf(a);
  SockProducerState* p = pr.p;
  // One last try for a message that was only partly sent. It does not wait, so whatever the stream
  // does not take now is lost with the socket below.
  if (isActive(p) && p->socket && (p->toSend != p->sent || p->continueTls)) {
    bool incomplete = false;
    const XQStatus rc = appendComplete(pr, &incomplete);
    XQ_LOG(pr.lg, XQ_LOG_TRACE, "   Completion at destroy, status=0x%x, incomplete=%d", rc, int(incomplete));
  }
  if (p->socket) {
    destroyObject(p->socket);
    p->socket = nullptr;
  }
  if (p->lock) {
    destroyObject(p->lock);
    p->lock = nullptr;
  }
  setActive(p, 0);
  return 0;
}

// ---------------------------------------------------------------- producer interface

XQStatus producerCreate(SockExt* ext, const SocketAppenderParms* parms, XQJnl* jnl) {
  // The steps build on each other: create the appender, apply the parameters, give it a layout,
  // start a consumer if publishing is wanted, activate, and attach to the root logger. Each runs
  // only while rc is 0, and all paths past the creation end in the same release of the creation
  // hold.
  if (!ext) return XQS_INVALID;
  XQLogger* lg = ext->logger;
  XQ_LOG(lg, XQ_LOG_TRACE, ">> xq4asockProducerCreate(0x%p)", static_cast<void*>(ext));
  if (!parms) {
    XQ_REPORT(lg, jnl, XQS_INVALID);
    XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=xq4asockProducerCreate(0x%p)", XQS_INVALID, static_cast<void*>(ext));
    return XQS_INVALID;
  }
  void* facility = ext->facility;
  XQLogger* root = slotFn<XQLogRootLoggerFn>(facility, LOGF_ROOT_LOGGER)(facility);
  XQAppender* a = nullptr;
  XQStatus rc = slotFn<XQLogAppenderByClassFn>(facility, LOGF_APPENDER_BY_CLASS)(
      facility, wide(kProducerClass), lengthOf(kProducerClass), wide(kProducerName), lengthOf(kProducerName), &a);
  // If just one of the two is missing, an appender that was created is still given back before the
  // error returns.
  if (!a || !root) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to create producer SocketAppender");
    if (a) common(a)->ops->destroy(a);
    rc = XQS_NOMEM;
    XQ_REPORT(lg, jnl, rc);
    XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=xq4asockProducerCreate(0x%p)", rc, static_cast<void*>(ext));
    return rc;
  }
  SocketAppender* s = sockOf(a);
  s->runMode = SOCK_RUN_PRODUCER;
  rc = xq4asockApplyParameters(a, parms, jnl);
  XQLayout* layout = nullptr;
  if (rc == 0) {
    layout = slotFn<XQLogCreateLayoutFn>(facility, LOGF_CREATE_LAYOUT)(facility, LAYOUT_KIND_PATTERN);
    if (!layout) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to create layout for producer SocketAppender");
      rc = XQS_NOMEM;
      XQ_REPORT(lg, jnl, rc);
    }
  }
  if (rc == 0) {
    // Without a configured pattern the layout uses "%m". It is a starting value: a layout sent by
    // the consumer during activation replaces it.
    const XQChar* pattern = s->patternLen > 0 ? s->pattern : wide(kDefaultPattern);
    const int64_t patternLen = s->patternLen > 0 ? s->patternLen : lengthOf(kDefaultPattern);
    rc = slotFn<LayoutSetOptionFn>(layout, LAYOUT_SET_OPTION)(layout, wide(kConversionPattern),
                                                              lengthOf(kConversionPattern), pattern, patternLen);
    if (rc != 0) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to set layout on producer SocketAppender");
    } else if ((rc = slotFn<LayoutActivateFn>(layout, LAYOUT_ACTIVATE)(layout)) != 0) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to activate layout on producer SocketAppender");
    }
    if (rc != 0) {
      XQ_REPORT(lg, jnl, rc);
      // Ownership decides this: a layout that failed is still held here and must be destroyed,
      // while one passed to setLayout belongs to the appender from then on.
      destroyObject(layout);
    } else {
      common(a)->ops->setLayout(a, layout);
    }
  }
  // The consumer has to exist before the activation, because the layout and the constants are
  // published while the configuration is being read.
  if (rc == 0 && (s->flags & SOCK_FLAG_PUBLISH)) {
    SocketAppenderParms container{};
    container.version = 1;
    container.flags = SOCK_FLAG_CONTAINER;
    rc = ext->consumer.create(ext, &container, jnl);
    // A consumer that is already there is left as it is: the producer gives up publishing and goes
    // on. Other errors end the creation.
    if (rc == kConsumerExists) {
      XQ_LOG_STATUS(lg, XQ_LOG_NOTICE, kPublishSkipped);
      s->flags &= ~SOCK_FLAG_PUBLISH;
      rc = 0;
    } else if (rc != 0) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to create consumer instance for publish needs, status=0x%x", rc);
    }
  }
  if (rc == 0 && (rc = common(a)->ops->activate(a)) != 0)
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to activate producer SocketAppender");
  if (rc == 0) rc = slotFn<XQLogAttachFn>(facility, LOGF_ATTACH_APPENDER)(facility, root, a);
  // The root logger keeps the appender; the creation hold goes.
  common(a)->ops->destroy(a);
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=xq4asockProducerCreate(0x%p)", rc, static_cast<void*>(ext));
  return rc;
}

// Text of an encoding converted to UTF-8 into a NUL-terminated block of the
// extension's pool.
XQStatus convertToPool(SockExt* ext, XQTranscoder* tp, const void* text, int64_t bytes, char** out, int64_t* outLen,
                       size_t header) {
  // Works in two passes: measure, then convert into a block of the exact size plus a NUL. The
  // caller can reserve header bytes at the front for a record of its own; the returned pointer is
  // the block's start, while the length counts the text alone. An empty input gives a block with
  // just the NUL.
  int64_t needed = 0;
  XQStatus rc = bytes > 0 ? tp->measure(tp, text, bytes, &needed) : 0;
  if (rc != 0 && rc != XQS_UTF8_REPLACED) return rc;
  XQPool* pool = ext->pool;
  auto* block = static_cast<char*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, header + size_t(needed) + 1, POOL_ZERO_FILL));
  if (!block) return XQS_NOMEM;
  int64_t written = 0;
  rc = bytes > 0 ? tp->transcode(tp, text, bytes, block + header, needed, &written, nullptr) : 0;
  if (rc != 0 && rc != XQS_UTF8_REPLACED) {
    slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
    return rc;
  }
  block[header + size_t(written)] = 0;
  *out = block;
  *outLen = written;
  return 0;
}

XQStatus producerSetConstant(SockExt* ext, const XQChar* name, int64_t nameLen, int32_t encoding, const void* value,
                             int64_t valueBytes, XQJnl* jnl) {
  // All allocation and conversion happens before the lock is taken, so it is held only to look up
  // the name and exchange a few pointers. The final releases work from block and text, which are
  // set to null once the list has taken them over.
  if (!ext) return XQS_INVALID;
  XQLogger* lg = ext->logger;
  XQ_LOG(lg, XQ_LOG_TRACE, ">> xq4asockProducerSetConstant(0x%p, %.*s)", static_cast<void*>(ext),
         int(nameLen > 0 ? nameLen : 0), name);
  XQStatus rc = 0;
  XQTranscoder* tp = toUtf8(ext);
  XQTranscoder* pipeline = nullptr;
  char* block = nullptr;
  char* text = nullptr;
  int64_t nameBytes = 0, valueLen = 0;
  XQPool* pool = ext->pool;
  auto poolFree = [pool](void* b) {
    if (b) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, b);
  };
  // The name length counts characters and the value length counts bytes. A null value is accepted
  // with a length of 0 and sets the constant to empty text.
  if (!name || nameLen <= 0 || valueBytes < 0 || (!value && valueBytes > 0)) {
    rc = XQS_INVALID;
    XQ_REPORT(lg, jnl, rc);
  } else if (!tp) {
    rc = XQS_UNAVAILABLE;
    XQ_REPORT(lg, jnl, rc);
  } else {
    // The block is laid out to become the list record itself, with the name behind it. If the name
    // proves to be known already, the block is simply freed at the end.
    rc = convertToPool(ext, tp, name, nameLen * int64_t(sizeof(XQChar)), &block, &nameBytes,
                       sizeof(SockRuntimeConstant));
    if (rc != 0) {
      if (rc == XQS_NOMEM)
        XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to create runtime set constant instance");
      else
        XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to transcode set constant name");
      XQ_REPORT(lg, jnl, rc);
    }
  }
  // The name is XQChar text, but the value may have another encoding and then needs its own
  // converter, which is destroyed again before returning.
  if (rc == 0 && encoding != XQ_ENC_XQCHAR) {
    XQHndlp h = sockKernel(ext);
    XQNLS* nls = serviceData<XQNLS>(h, K_NLS);
    pipeline = nls ? slotFn<NlsTPCreateFn>(nls, NLS_TP_CREATE)(nls, encoding, XQ_ENC_UTF8, 0, jnl) : nullptr;
    if (!pipeline) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to create transcoding pipeline");
      rc = XQS_NOMEM;
      XQ_REPORT(lg, jnl, rc);
    }
  }
  if (rc == 0) {
    rc = convertToPool(ext, pipeline ? pipeline : tp, value, valueBytes, &text, &valueLen, 0);
    if (rc != 0) {
      if (rc == XQS_NOMEM) XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to allocate runtime set constant value");
      XQ_REPORT(lg, jnl, rc);
    }
  }
  if (rc == 0) {
    auto* record = reinterpret_cast<SockRuntimeConstant*>(block);
    record->name = block + sizeof(SockRuntimeConstant);
    record->nameLen = nameBytes;
    lockTake(ext->constantLock, 1);
    SockRuntimeConstant* existing = runtimeNamed(ext, record->name, nameBytes);
    char* oldValue = nullptr;
    // A known constant keeps its record and its place in the list and only changes its value. A
    // new one goes to the head of the list, and block is cleared so the release below leaves the
    // record alone.
    if (existing) {
      oldValue = existing->value;
      existing->value = text;
      existing->valueLen = valueLen;
    } else {
      record->value = text;
      record->valueLen = valueLen;
      record->next = static_cast<SockRuntimeConstant*>(ext->constants);
      ext->constants = record;
      existing = record;
      block = nullptr;
    }
    // The new generation is higher than any given before. It makes sendRuntimeConstants notice the
    // change at the next append, also when the value itself is the same as before.
    existing->generation = ++ext->constantGeneration;
    lockRelease(ext->constantLock);
    // Freed after the lock is released. Readers copy the value while they hold the lock, so none
    // can still be using the old block, and the pool call does not lengthen the locked part.
    poolFree(oldValue);
    text = nullptr;
  }
  poolFree(block);
  poolFree(text);
  if (pipeline) destroyObject(pipeline);
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=xq4asockProducerSetConstant(0x%p)", rc, static_cast<void*>(ext));
  return rc;
}

}  // namespace

// The order is append, then destroy. activate stores the address of this pair as the appender's
// role, which is how the two internal functions are reached from outside.
const SockRolePair ProducerFP = {producerAppend, producerDestroy};

extern "C" {

// Reports a failure once, as an error, on top of the traces of the single steps. It does not undo
// a partial activation: what was created stays in the appender's state for producerDestroy.
XQ_EXPORT XQStatus ProducerActivate(XQAppender* a) {
  if (!a) return XQS_INVALID;
  Producer pr = producerOf(a);
  XQ_LOG(pr.lg, XQ_LOG_TRACE, ">> ProducerActivate(0x%p)", static_cast<void*>(a));
  const XQStatus rc = activate(pr);
  if (rc != 0) XQ_LOG_STATUS(pr.lg, XQ_LOG_ERROR, rc);
  XQ_LOG(pr.lg, XQ_LOG_TRACE, "<< 0x%x=ProducerActivate(0x%p)", rc, static_cast<void*>(a));
  return rc;
}

// Hands out the two internal functions as a table, so they need no exported names of their own.
// The order must match the members of SockProducerOps.
XQ_EXPORT void xq4asockProducerAPI(SockProducerOps* ops) { *ops = {producerCreate, producerSetConstant}; }

XQ_EXPORT int64_t xq4asockProducerSize(SockExt*) { return int64_t(sizeof(SockProducerState)); }

}  // extern "C"
