// Receiving the server's messages and reading responses.
#include <cstring>

#include "actions.h"
#include "plov_host.h"
#include "databuffer.h"
#include "xq/log.h"
#include "zelz.h"
#include "zelz_kernel.h"

using namespace xq;
using namespace zel;

namespace {

// Receives server messages one by one and turns them into response objects that callers read
// through getters. Receiving goes on only while the connection's pendingResponses is set; data
// requests the caller did not ask for are answered on the spot and skipped. Converting a message
// unpacks its bytes into a second pool, and a response that carries a disposition clears
// pendingResponses, which ends the exchange for that action. Messages, results and update flags
// are then read in sequence through cursors kept in the response, while disposition and
// performance values are read directly.
struct ReceiveArgs {
  ZELConnection* c;
  ZELMessage* out;
};

// Answers a data request that the caller did not ask to see with an empty data buffer.
XQStatus answerWithNoData(ZELConnection* c) {
  ZELDataBuffer* empty = zelDataBufferCreate(0, 0, c->hdr.options);
  if (!empty) return ZEL_NOMEM;
  // The status is kept until the buffer is destroyed. Whatever the send reports, the caller sees
  // only ZEL_DATA_SEND.
  const XQStatus s = zelDataBufferSend(empty, c, 0);
  zelDataBufferDestroy(empty);
  return s == 0 ? XQStatus(0) : XQStatus(ZEL_DATA_SEND);
}

// Loops until there is a message for the caller, nothing is pending any more, or a step fails.
// Each round uses a new pool that holds both the raw record and the wrapper, so dropping a message
// means destroying one pool.
int64_t receiveBody(void* p) {
  auto* a = static_cast<ReceiveArgs*>(p);
  ZELConnection* c = a->c;
  if (!c) return ZEL_NO_OBJECT;
  XQHndlp h = handleOf(c);
  a->out = nullptr;
  c->hdr.lastError[0] = '\0';
  for (;;) {
    // Not an error: status 0 with a null message means that nothing is pending.
    if (!c->pendingResponses) return 0;
    auto fail = [&](XQStatus s, const XQChar* insert = nullptr) {
      setLastError(&c->hdr, s, insert);
      return int64_t(s);
    };
    if (!c->calConn) return fail(ZEL_LOST_OBJECT);
    XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, c->hdr.jnl, "ZELMessage pool");
    if (!pool) return fail(ZEL_POOL_CREATE, wide(U"ZELMessage"));
    auto* rec = static_cast<XQCalMessage*>(zelz::poolAlloc(pool, sizeof(XQCalMessage), POOL_ZERO_FILL));
    if (!rec) {
      destroyObject(pool);
      return fail(ZEL_NOMEM, wide(U"XQCalMessage"));
    }
    // A failed transfer leaves pendingResponses set, so the connection still counts as waiting for
    // a response.
    if (xqcalOp<XQCalReceiveFn>(c->calConn, kXQCalReceive)(c->calConn, pool, rec) != 0) {
      destroyObject(pool);
      return fail(ZEL_TRANSFER);
    }
    auto* m = static_cast<ZELMessage*>(zelz::poolAlloc(pool, sizeof(ZELMessage), POOL_ZERO_FILL));
    if (!m) {
      destroyObject(pool);
      return fail(ZEL_NOMEM, wide(U"ZELMessage"));
    }
    // The type name stays null until the message is known to go to the caller. The pool is
    // assigned afterwards so that the header ends up with the message's own.
    shareFrame(&m->hdr, &c->hdr, nullptr);
    m->hdr.pool = pool;
    // Kept in the message because the later conversions take the handle from here and not from a
    // connection.
    m->hdr.reserved[0] = h;
    m->cal = c->calConn, m->msg = rec;
    // With dataMessages set, the caller receives data requests and has to answer them. Otherwise
    // an empty buffer is sent in reply and the loop waits for the next message.
    if (rec->type == kXQCalTypeRequest && rec->tag == kXQCalTagData && !c->dataMessages) {
      const XQStatus s = answerWithNoData(c);
      destroyObject(pool);
      // Lack of memory is reported separately because its text needs the type name as an insert.
      if (s == ZEL_NOMEM) return fail(ZEL_NOMEM, wide(U"ZELDataBuffer"));
      if (s != 0) return fail(s);
      continue;
    }
    m->hdr.typeName = "message";
    a->out = m;
    return 0;
  }
}

// The connection may be null. The message is then still converted, but without renumbering,
// printing or clearing pendingResponses.
struct ToResponseArgs {
  ZELMessage* m;
  ZELConnection* c;
  ZELResponse* out;
};

int64_t toResponseBody(void* p) {
  auto* a = static_cast<ToResponseArgs*>(p);
  ZELMessage* m = a->m;
  if (!m) return ZEL_NO_OBJECT;
  XQHndlp h = static_cast<XQHndlp>(m->hdr.reserved[0]);
  auto fail = [&](XQStatus s, const XQChar* insert = nullptr) {
    setLastError(&m->hdr, s, insert);
    return int64_t(s);
  };
  // A message without a type counts as a response, in line with zelMessageGetType, which reports
  // type 0 as "response".
  if (!m->msg || (m->msg->type != kXQCalTypeNone && m->msg->type != kXQCalTypeResponse)) return fail(ZEL_NOT_RESPONSE);
  if (!m->msg->bytes || m->msg->length <= 0) return fail(ZEL_NO_CONTENT);
  // A pool separate from the message's, so the message can be destroyed while the response is
  // still in use. Each failure below must destroy it.
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "ZELResponse pool");
  if (!pool) return fail(ZEL_POOL_CREATE, wide(U"ZELResponse"));
  XQCalResponse* r = nullptr;
  if (!m->cal ||
      xqcalOp<XQCalUnpackResponseFn>(m->cal, kXQCalUnpackResponse)(m->cal, pool, m->msg->bytes, m->msg->length, &r) !=
          0 ||
      !r) {
    destroyObject(pool);
    return fail(ZEL_RESPONSE_UNPACK);
  }
  ZELConnection* c = a->c;
  // Renumbering comes before printing, so the printed messages already show the indices the caller
  // uses.
  if (c && c->zeroIndexedParameters) parameterMessagesToZeroIndex(r, m->hdr.locale);
  if (c && booleanOption(c, "print_messages") == 1 && r->logCount > 0 && r->logs) printMessages(c, r, pool);
  auto* out = static_cast<ZELResponse*>(zelz::poolAlloc(pool, sizeof(ZELResponse), POOL_ZERO_FILL));
  if (!out) {
    destroyObject(pool);
    return fail(ZEL_NOMEM, wide(U"ZELResponse"));
  }
  shareFrame(&out->hdr, &m->hdr, "response");
  out->hdr.pool = pool;
  out->cal = m->cal, out->resp = r;
  // Done last, so a conversion that failed leaves the connection pending. Without a disposition
  // more responses are expected, and the flag stays set.
  if (c && r->disposition) c->pendingResponses = 0;
  a->out = out;
  return 0;
}

// The response's record; a response without it reports 0x89FFF815.
XQCalResponse* recordOf(ZELResponse* r) {
  // Clears the last error on each call, so a getter that succeeds also wipes the text of an
  // earlier failure.
  if (!r) return nullptr;
  r->hdr.lastError[0] = '\0';
  if (!r->resp) reportLost(&r->hdr);
  return r->resp;
}

const XQCalDisposition* dispositionOf(ZELResponse* r) {
  XQCalResponse* resp = recordOf(r);
  return resp ? resp->disposition : nullptr;
}

const XQCalPerformance* performanceOf(ZELResponse* r) {
  XQCalResponse* resp = recordOf(r);
  return resp ? resp->performance : nullptr;
}

// The field is a pointer to member, so one function serves both the double and the integer
// getters. A response without performance data gives 0, which the caller cannot tell from a
// measured 0.
template <class T, class Field>
T performanceField(ZELResponse* r, Field field) {
  const XQCalPerformance* p = performanceOf(r);
  return p ? p->*field : T{};
}

// Unlike recordOf, this keeps an earlier error text unless the record itself is missing.
const XQCalMessage* messageRecord(ZELMessage* m) {
  if (!m) return nullptr;
  if (!m->msg) reportLost(&m->hdr);
  return m->msg;
}

}  // namespace

// Writes the log messages of a response to the connection's journal, so
// they are printed on Python's standard output.
void zel::printMessages(ZELConnection* c, XQCalResponse* r, XQPool* pool) {
  // The caller has checked that logs is not null. An entry without text prints as an empty line.
  for (int64_t i = 0; i < r->logCount; ++i) {
    const char* text = r->logs[i] && r->logs[i]->text ? r->logs[i]->text : "";
    XQChar* wideText = nullptr;
    int64_t n = 0;
    // A text that cannot be converted is skipped, and the remaining messages are still printed.
    if (zelzCvtToXQChar(pool, text, int64_t(std::strlen(text)), &wideText, &n) != 0 || !wideText) continue;
    // The text goes in as an insert and not as the format, so percent signs in a server message
    // print as they are.
    xqlMessageToJnl(c->hdr.jnl, XQ_SEV_OUTPUT, wide(U"%Us"), 0, wideText);
    zelz::poolFree(pool, wideText);
  }
  // One flush after the loop pushes out the lines written above.
  slotFn<JnlFlushFn>(c->hdr.jnl, JNL_FLUSH)(c->hdr.jnl);
}

extern "C" {

// Indexed by the numeric tag, so the order is fixed by the tag values; the two tables below work
// the same way for message types and log levels.
const char* const ZELMessageTag[9] = {"none",  "ident",     "client",    "control",         "data",
                                      "start-ssl", "reset-ssl", "ssl-not-required", "ssl-config-error"};
const char* const ZELMessageType[4] = {"none", "ident", "request", "response"};
const char* const ZELLogLevel[7] = {"all", "trace", "debug", "info", "warn", "error", "fatal"};
// Indexed by the reason code. Entry 0 is null, so a disposition with reason 0 yields no reason
// text.
const char* const ZELReason[14] = {nullptr,           "authorization",   "network",       "memory",
                                   "authentication",  "exception",       "abort",         "io",
                                   "expired-token",   "session-warning", "session-error", "session-retry",
                                   "batch",           "expired-ticket"};
// Indexed by bit position: bit 0 of the update flags is "update-zellibs" and bit 7 is
// "update-perm-admins".
const char* const ZELResponseUpdateFlags[8] = {"update-zellibs",      "update-tables",       "update-actionsets",
                                               "update-datasources",  "update-perm-zellibs", "update-perm-actions",
                                               "update-perm-bwlists", "update-perm-admins"};

// Null can mean that nothing is pending or that receiving failed. When something was pending, the
// connection's last error tells the two apart, as it is cleared before the work starts.
ZELMessage* zelConnectionReceive(ZELConnection* c) {
  if (!c || !c->pendingResponses) return nullptr;
  c->hdr.lastError[0] = '\0';
  XQHndlp h = handleOf(c);
  if (!calConnected(c)) {
    // The text is rendered on the calling thread, outside the kernel call, so the thread is
    // morphed just for this.
    Morph morph(h);
    setLastError(&c->hdr, ZEL_NOT_CONNECTED);
    return nullptr;
  }
  ReceiveArgs args{c, nullptr};
  int64_t result = 0;
  service<KernelCallFn>(h, K_KERNEL_CALL)(h, receiveBody, &args, &result, 0, c->hdr.jnl);
  return args.out;
}

const char* zelMessageGetTag(ZELMessage* m) {
  const XQCalMessage* rec = messageRecord(m);
  if (!rec) return "unknown";
  // An untagged message is reported as coming under the client tag.
  const uint32_t tag = rec->tag == 0 ? kXQCalTagClient : rec->tag;
  // Values with the top bit set are negative as signed numbers and are sorted out first; otherwise
  // the unsigned comparison below would call them "user".
  if (int32_t(tag) < 0) return "unknown";
  if (tag >= kXQCalTagUser) return "user";
  return tag < 9 ? ZELMessageTag[tag] : "unknown";
}

const char* zelMessageGetType(ZELMessage* m) {
  const XQCalMessage* rec = messageRecord(m);
  if (!rec) return nullptr;
  // Type 0 is read as a response. Type 2 gives "request", 100 and above give "user", and 4 to 99
  // give null.
  const uint32_t type = rec->type == 0 ? kXQCalTypeResponse : rec->type;
  if (int32_t(type) < 0) return nullptr;
  if (type >= 100) return "user";
  return type < 4 ? ZELMessageType[type] : nullptr;
}

// Reads the record directly, so a missing record gives 0 and leaves the error text alone.
uint32_t zelMessageGetFlags(ZELMessage* m) { return m && m->msg ? m->msg->flags : 0; }

ZELResponse* zelMessageToResponse(ZELMessage* m, ZELConnection* c) {
  if (!m) return nullptr;
  m->hdr.lastError[0] = '\0';
  XQHndlp h = static_cast<XQHndlp>(m->hdr.reserved[0]);
  // Without a kernel handle nothing can be called, and null comes back with an empty error text.
  if (!h) return nullptr;
  ToResponseArgs args{m, c, nullptr};
  int64_t result = 0;
  service<KernelCallFn>(h, K_KERNEL_CALL)(h, toResponseBody, &args, &result, 0, m->hdr.jnl);
  return args.out;
}

int zelMessageIsNULL(ZELMessage* m) { return isNull(m ? &m->hdr : nullptr); }
const char* zelMessageGetTypeName(ZELMessage* m) { return typeName(m ? &m->hdr : nullptr); }
const char* zelMessageGetSOptions(ZELMessage* m) { return options(m ? &m->hdr : nullptr); }
const char* zelMessageGetLastErrorMessage(ZELMessage* m) { return lastError(m ? &m->hdr : nullptr); }

void zelMessageDestroy(ZELMessage* m) { destroyPoolOwner(m ? &m->hdr : nullptr, sizeof *m); }

int64_t zelResponseGetNUpdateFlags(ZELResponse* r) {
  XQCalResponse* resp = recordOf(r);
  // Only the low eight bits have names. Flags of 0x105 are masked to 0x05 and count as 2.
  return resp ? __builtin_popcountll(uint64_t(resp->updateFlags) & 0xFF) : 0;
}

const char* zelResponseGetNextUpdateFlag(ZELResponse* r) {
  XQCalResponse* resp = recordOf(r);
  if (!resp) return nullptr;
  const uint64_t flags = uint64_t(resp->updateFlags) & 0xFF;
  if (!flags || r->flagCursor < 0 || r->flagCursor > 7) return nullptr;
  // Scans on from the cursor to the next set bit. Flags of 0x05 give "update-zellibs" and move the
  // cursor to 1, then "update-actionsets" and move it to 3, then null. The cursor is not reset
  // here, so the flags can be walked once.
  for (int32_t bit = r->flagCursor; bit < 8; ++bit)
    if (flags & (1ull << bit)) {
      r->flagCursor = bit + 1;
      return ZELResponseUpdateFlags[bit];
    }
  return nullptr;
}

int32_t zelResponseGetNMessages(ZELResponse* r) {
  XQCalResponse* resp = recordOf(r);
  return resp ? int32_t(resp->logCount) : 0;
}

const char* zelResponseGetNextMessage(ZELResponse* r) {
  XQCalResponse* resp = recordOf(r);
  if (!resp || !resp->logs || r->messageCursor < 0 || r->messageCursor >= resp->logCount) return nullptr;
  // The cursor moves even when the entry has no text, so null does not prove that the end is
  // reached; zelResponseGetNMessages gives the count to loop by.
  const XQCalLogMessage* log = resp->logs[r->messageCursor++];
  return log ? log->text : nullptr;
}

// Reports the level of the message at the cursor, the one zelResponseGetNextMessage would return
// next. It must therefore be called before that function, which moves the cursor on.
const char* zelResponseGetMessageLevel(ZELResponse* r) {
  XQCalResponse* resp = recordOf(r);
  if (!resp || !resp->logs || r->messageCursor < 0 || r->messageCursor >= resp->logCount) return nullptr;
  const XQCalLogMessage* log = resp->logs[r->messageCursor];
  return log && log->level >= 0 && log->level <= 6 ? ZELLogLevel[log->level] : nullptr;
}

int32_t zelResponseGetNResults(ZELResponse* r) {
  XQCalResponse* resp = recordOf(r);
  return resp ? int32_t(resp->resultCount) : 0;
}

ZELValue* zelResponseGetNextResult(ZELResponse* r) {
  XQCalResponse* resp = recordOf(r);
  if (!resp || !resp->results || r->resultCursor < 0 || r->resultCursor >= resp->resultCount) return nullptr;
  Morph morph(Exported_XQHandle);
  // The value is made from the record at the cursor, which advances only after success. After a
  // failure the same result can be asked for again.
  ZELValue* v = newValue(&r->hdr, resp->results[r->resultCursor]);
  if (!v) {
    setLastError(&r->hdr, ZEL_NOMEM, wide(U"ZELValue"));
    return nullptr;
  }
  ++r->resultCursor;
  return v;
}

// A disposition marks the last response of an action, so 0 here tells the caller to keep
// receiving.
int zelResponseHasDisposition(ZELResponse* r) { return dispositionOf(r) ? 1 : 0; }
// Severity 0 is returned both for a disposition of that severity and for none;
// zelResponseHasDisposition tells them apart.
int32_t zelResponseGetDispositionSeverity(ZELResponse* r) {
  const XQCalDisposition* d = dispositionOf(r);
  return d ? d->severity : 0;
}
// Null means no disposition, or a reason of 0. "unknown" means a missing response or record, or a
// code outside the table: 2 gives "network" and 14 gives "unknown".
const char* zelResponseGetDispositionReason(ZELResponse* r) {
  XQCalResponse* resp = recordOf(r);
  if (!resp) return "unknown";
  if (!resp->disposition) return nullptr;
  const int32_t reason = resp->disposition->reason;
  return reason >= 0 && reason < 14 ? ZELReason[reason] : "unknown";
}
const char* zelResponseGetDispositionStatus(ZELResponse* r) {
  const XQCalDisposition* d = dispositionOf(r);
  // Points into the response's record and is not a copy, so it must not be used after the response
  // is destroyed.
  return d ? d->formattedStatus : nullptr;
}
const char* zelResponseGetDispositionDebug(ZELResponse* r) {
  const XQCalDisposition* d = dispositionOf(r);
  return d ? d->debugText : nullptr;
}
int32_t zelResponseGetDispositionStatusCode(ZELResponse* r) {
  const XQCalDisposition* d = dispositionOf(r);
  return d ? d->statusCode : 0;
}

double zelResponseGetElapsedTime(ZELResponse* r) { return performanceField<double>(r, &XQCalPerformance::elapsedTime); }
double zelResponseGetCPUUserTime(ZELResponse* r) { return performanceField<double>(r, &XQCalPerformance::cpuUserTime); }
double zelResponseGetCPUSystemTime(ZELResponse* r) {
  return performanceField<double>(r, &XQCalPerformance::cpuSystemTime);
}
double zelResponseGetDataMovementTime(ZELResponse* r) {
  return performanceField<double>(r, &XQCalPerformance::dataMovementTime);
}
int64_t zelResponseGetSystemTotalMemory(ZELResponse* r) {
  return performanceField<int64_t>(r, &XQCalPerformance::systemTotalMemory);
}
int64_t zelResponseGetSystemNodes(ZELResponse* r) { return performanceField<int64_t>(r, &XQCalPerformance::systemNodes); }
int64_t zelResponseGetSystemCores(ZELResponse* r) { return performanceField<int64_t>(r, &XQCalPerformance::systemCores); }
int64_t zelResponseGetMemory(ZELResponse* r) { return performanceField<int64_t>(r, &XQCalPerformance::memory); }
int64_t zelResponseGetMemoryOS(ZELResponse* r) { return performanceField<int64_t>(r, &XQCalPerformance::memoryOS); }
int64_t zelResponseGetMemorySystem(ZELResponse* r) {
  return performanceField<int64_t>(r, &XQCalPerformance::memorySystem);
}
int64_t zelResponseGetMemoryQuota(ZELResponse* r) { return performanceField<int64_t>(r, &XQCalPerformance::memoryQuota); }
int64_t zelResponseGetDataMovementBytes(ZELResponse* r) {
  return performanceField<int64_t>(r, &XQCalPerformance::dataMovementBytes);
}
int64_t zelResponseGetRowsRead(ZELResponse* r) { return performanceField<int64_t>(r, &XQCalPerformance::rowsRead); }
int64_t zelResponseGetRowsWritten(ZELResponse* r) { return performanceField<int64_t>(r, &XQCalPerformance::rowsWritten); }

int zelResponseIsNULL(ZELResponse* r) { return isNull(r ? &r->hdr : nullptr); }
const char* zelResponseGetTypeName(ZELResponse* r) { return typeName(r ? &r->hdr : nullptr); }
const char* zelResponseGetSOptions(ZELResponse* r) { return options(r ? &r->hdr : nullptr); }
const char* zelResponseGetLastErrorMessage(ZELResponse* r) { return lastError(r ? &r->hdr : nullptr); }

// The response lies in the pool released here, along with the record unpacked into it, so text
// pointers taken from the getters end with it.
void zelResponseDestroy(ZELResponse* r) { destroyPoolOwner(r ? &r->hdr : nullptr, sizeof *r); }

}  // extern "C"
