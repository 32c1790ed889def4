// Invoking actions, the trace of an action and its parameters, the
// renumbering of parameter indices in server messages, and requests from
// the server.
#include <cstring>
#include <string>

#include "actions.h"
#include "renumber.h"
#include "plov_host.h"
#include "xq/log.h"
#include "xq/utf8.h"
#include "xq/utf8num.h"
#include "zelz.h"
#include "zelz_kernel.h"

using namespace xq;
using namespace zel;

namespace {

// Sends one action at a time over a connection and writes its trace. An invocation enters a kernel
// call, where leftovers of the previous action are drained, the response event is rearmed, and the
// name and parameter list are sent. The connection's pendingResponses links this to the receiving
// side: a successful send sets it, and a response with a disposition clears it. Tracing walks the
// parameters through two functions that call each other for nested lists and writes lines to the
// connection's journal. A request from the server is unpacked into a pool of its own, and its
// getters read that record.
constexpr size_t kMaxPadding = 1023;
// Room for the prefix of one nesting level. The buffer lies on the stack, so each level of nested
// lists takes this much stack again.
constexpr size_t kPrefixSize = 1024;

// Carries the call into the kernel and the status back out. The body stores its status in result,
// which the caller reads once the kernel call itself has succeeded.
struct InvokeArgs {
  ZELConnection* c;
  const char* action;
  ZELValueList* list;
  XQStatus result;
};

// Waits out an earlier action: its responses are read and dropped up to the
// one that carries a disposition.
XQStatus drain(ZELConnection* c, XQPool* temp) {
  // A failure leaves pendingResponses set, so the next invocation tries to drain again before it
  // sends anything.
  while (c->pendingResponses) {
    XQCalResponse* r = nullptr;
    // The lost-object status only makes the test below fail; with no calConn the caller is told
    // ZEL_NOT_CONNECTED.
    XQStatus s = c->calConn ? xqcalOp<XQCalReceiveResponseFn>(c->calConn, kXQCalReceiveResponse)(c->calConn, temp, &r, 2, 0)
                            : ZEL_LOST_OBJECT;
    if (s != 0 || !calConnected(c)) return c->calConn && calConnected(c) ? ZEL_TRANSFER : ZEL_NOT_CONNECTED;
    // Decided before the pool is emptied, because the response was read into that pool. A receive
    // that succeeds without giving a response also ends the wait.
    const bool last = !r || r->disposition;
    slotFn<PoolEmptyFn>(temp, POOL_EMPTY)(temp);
    if (last) c->pendingResponses = 0;
  }
  return 0;
}

// The name as sent: without any ".", its last "_" (unless it is the first
// byte) becomes "."; *copy is the copy made for that, from the pool.
XQStatus sentName(const char* name, XQPool* pool, const char** out, char** copy) {
  *out = name, *copy = nullptr;
  // The name must not be null here; invokeBody checks that first. For example, "table_fetch" is
  // sent as "table.fetch" and "a_b_c" as "a_b.c", while "_x" and "a.b_c" go out unchanged.
  if (std::strchr(name, '.')) return 0;
  const char* under = std::strrchr(name, '_');
  if (!under || under == name) return 0;
  // The extra byte, zero from the allocation, terminates the copy, since only len bytes are copied
  // into it.
  const size_t len = std::strlen(name);
  *copy = static_cast<char*>(zelz::poolAlloc(pool, len + 1, POOL_ZERO_FILL));
  if (!*copy) return ZEL_KERNEL_ALLOC;
  std::memcpy(*copy, name, len);
  (*copy)[under - name] = '.';
  *out = *copy;
  return 0;
}

// Runs inside the kernel call. Steps after a failure are skipped through status, so that the name
// copy is released and the error text written in one place at the end. Only a missing temporary
// pool returns early, and then no text is written.
int64_t invokeBody(void* p) {
  auto* a = static_cast<InvokeArgs*>(p);
  ZELConnection* c = a->c;
  zelz::TempPool temp;
  if (!temp.get()) return a->result = ZEL_TEMP_POOL;
  c->hdr.lastError[0] = '\0';
  // Tracing comes before the arguments are validated, so a call that is refused below may already
  // have been traced. A null action is traced as an empty name.
  if (booleanOption(c, "trace_actions") == 1 && a->list) printActionParameters(c, a->action, a->list);

  XQStatus status = drain(c, temp.get());
  if (status == 0) {
    // The fired flag and the event are cleared before the event is armed again, so a signal left
    // from the previous action is not taken for an answer to this one.
    if (c->calConn) {
      *xqcalFlagWord(c->calConn) &= ~kXQCalFlagResponseFired;
      slotFn<EventResetFn>(c->responseEvent, EVENT_RESET)(c->responseEvent);
      xqcalOp<XQCalRearmFn>(c->calConn, kXQCalRearm)(c->calConn);
      // A connection that is no longer connected skips the arming and leaves status at 0, so the
      // code goes on to the send.
      if (calConnected(c) &&
          xqcalOp<XQCalArmFn>(c->calConn, kXQCalArmResponseEvent)(c->calConn, c->responseEvent) != 0)
        status = ZEL_RESPONSE_EVENT;
    }
  }
  // These checks come after the drain, so even a call refused here has already consumed the unread
  // responses of the action before it.
  if (status == 0) {
    if (!a->action)
      status = ZEL_NO_ACTION;
    else if (!a->list)
      status = ZEL_NO_PARAMETERS;
    else if (a->list->n < 0 || (!a->list->ptrs && a->list->n > 0))
      status = ZEL_BAD_PARAMETERS;
    else if (!c->calConn)
      status = ZEL_LOST_OBJECT;
  }
  char* copy = nullptr;
  const char* name = a->action;
  if (status == 0) status = sentName(a->action, temp.get(), &name, &copy);
  if (status == 0) {
    // The request points at the name and at the caller's value array, so both must stay alive
    // until the send returns.
    XQCalRequest req{name, a->list->n, a->list->ptrs};
    if (xqcalOp<XQCalSendRequestFn>(c->calConn, kXQCalSendRequest)(c->calConn, &req, 2, 0) == 0)
      c->pendingResponses = 1;
    else
      status = ZEL_SEND_REQUEST;
  }
  // The copy is released only now because the request's name may point into it. It is null when
  // the name was sent as given.
  zelz::poolFree(temp.get(), copy);
  if (status != 0) setLastError(&c->hdr, status);
  return a->result = status;
}

// One trace line at severity 0 on the connection's journal.
void traceLine(ZELConnection* c, const char32_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  auto fn = slotFn<JnlMsgToJnlFn>(c->hdr.jnl, JNL_MSG_TO_JNL);
  fn(c->hdr.jnl, XQ_SEV_OUTPUT, wide(format), 0, ap);
  va_end(ap);
}

// Turns a missing value or key into an empty string, so the length and comparison code below has
// no null to handle.
const char* keyOf(const XQCalValue* v) { return v && v->key ? v->key : ""; }
int64_t keyLen(const XQCalValue* v) { return int64_t(std::strlen(keyOf(v))); }
bool keysEqual(const char* a, const char* b) {
  return xqzsu8NormEqual(a, int64_t(std::strlen(a)), b, int64_t(std::strlen(b))) != 0;
}

// Prints the nested items of a list value under the prefix of its parent.
void printListItems(ZELConnection* c, const XQCalValue* item, const char* prefix, const char* sep) {
  // The caller has ruled out an empty list and a null item array, so n is at least 1.
  const int64_t n = item->count;
  XQPool* pool = c->hdr.pool;
  // Holds borrowed key pointers, which can be sorted without touching the caller's items. If the
  // allocation fails, printing goes on in list order.
  auto** keys = static_cast<const char**>(zelz::poolAlloc(pool, size_t(n) * sizeof(char*) + 1, POOL_ZERO_FILL));
  int64_t width = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (keys) keys[i] = keyOf(item->value.items[i]);
    width = std::max(width, keyLen(item->value.items[i]));
  }
  char nested[kPrefixSize];
  int64_t len = 0;
  // One key anywhere in the list is enough to treat it as keyed. Its items then share the prefix:
  // a list "b" under "a" gives "a.b", and its item "c" prints as "a.b.c".
  if (width > 0) {
    zelzFormatBuff(formatLocale(&c->hdr), wide(U"%hs%hs%hs"), 0, nested, kPrefixSize, &len, prefix, sep, keyOf(item));
    if (keys && n > 1) {
      // A bubble sort: each pass moves the last key in order to the end, so the next pass stops
      // one short. A comparison result of 2 means that the pair is out of order and is swapped.
      for (int64_t i = 0; i < n; ++i)
        for (int64_t k = 0; k + 1 < n - i; ++k)
          if (xqzsu8NormCompare(keys[k], int64_t(std::strlen(keys[k])), keys[k + 1],
                                int64_t(std::strlen(keys[k + 1]))) == 2)
            std::swap(keys[k], keys[k + 1]);
      // The sort moved only key pointers, so each key is matched back to its item here.
      for (int64_t i = 0; i < n; ++i)
        for (int64_t k = 0; k < n; ++k)
          if (keysEqual(keyOf(item->value.items[k]), keys[i])) {
            printParameterValue(c, item->value.items[k], int32_t(width), nested);
            break;
          }
    } else {
      for (int64_t i = 0; i < n; ++i) printParameterValue(c, item->value.items[i], int32_t(width), nested);
    }
  } else {
    const int32_t first = c->zeroIndexedParameters ? 0 : 1;
    // Digits to reserve for the index. With 12 items counted from 1, numPlaces(13) is 2, so index
    // 3 gets one blank of padding and index 12 gets none.
    const int32_t places = numPlaces(int32_t(c->zeroIndexedParameters ? n : n + 1));
    for (int64_t i = 0; i < n; ++i) {
      const int32_t index = int32_t(i) + first;
      zelzFormatBuff(formatLocale(&c->hdr), wide(U"%hs%hs%hs[%d]"), 0, nested, kPrefixSize, &len, prefix, sep, keyOf(item),
                     index);
      // The items have empty keys here, so the width passed is exactly the number of blanks
      // printed after the bracketed index, and no "." is added.
      printParameterValue(c, item->value.items[i], places - numPlaces(index), nested);
    }
  }
  zelz::poolFree(pool, keys);
}

}  // namespace

extern "C" {

// A null connection gives just a status, a failed morph also raises into Python, and the later
// failures reach the caller as a status, most with text in the connection's last error.
XQStatus zelConnectionInvoke(ZELConnection* c, const char* action, ZELValueList* list) {
  if (!c) return ZEL_NO_OBJECT;
  XQHndlp h = handleOf(c);
  Morph morph(h);
  if (!morph.okOrRaise()) return ZEL_MORPH;
  c->hdr.lastError[0] = '\0';
  if (!calConnected(c)) {
    setLastError(&c->hdr, ZEL_NOT_CONNECTED);
    return ZEL_NOT_CONNECTED;
  }
  InvokeArgs args{c, action, list, 0};
  int64_t result = 0;
  const int64_t status = service<KernelCallFn>(h, K_KERNEL_CALL)(h, invokeBody, &args, &result, 0, c->hdr.jnl);
  // A failure of the kernel call itself takes precedence; args.result counts only when the body
  // could run.
  return status != 0 ? XQStatus(status) : args.result;
}

// Counts decimal digits by repeated division: 7 gives 1, 10 gives 2 and 345 gives 3. Zero and
// negative numbers give 1.
int32_t numPlaces(int32_t n) {
  int32_t places = 1;
  while (n >= 10) n /= 10, ++places;
  return places;
}

void printParameterValue(ZELConnection* c, const XQCalValue* item, int32_t width, const char* prefix) {
  if (!c || !item) return;
  if (!prefix) prefix = "";
  const char* key = keyOf(item);
  // The dot appears only between two non-empty parts, so top-level keys and indexed items print
  // without one.
  const char* sep = prefix[0] && key[0] ? "." : "";
  // Pads the key so that the equals signs line up: width 8 with key "name" gives 4 blanks. Lengths
  // are in bytes. A key longer than the width gets no padding, and kMaxPadding caps the rest.
  int64_t padLen = int64_t(width) - int64_t(std::strlen(key));
  padLen = padLen < 0 ? 0 : padLen > int64_t(kMaxPadding) ? int64_t(kMaxPadding) : padLen;
  const std::string pad(size_t(padLen), ' ');
  const char* p = pad.c_str();
  switch (item->type) {
    case kXQCalNil: traceLine(c, U"   %hs%hs%hs%hs = nil", prefix, sep, key, p); break;
    case kXQCalInt32: traceLine(c, U"   %hs%hs%hs%hs = %d (int32)", prefix, sep, key, p, int(item->value.i)); break;
    case kXQCalInt64:
      traceLine(c, U"   %hs%hs%hs%hs = %lld (int64)", prefix, sep, key, p, (long long)item->value.i);
      break;
    case kXQCalDouble: traceLine(c, U"   %hs%hs%hs%hs = %g (double)", prefix, sep, key, p, item->value.d); break;
    case kXQCalString:
      traceLine(c, U"   %hs%hs%hs%hs = \"%hs\" (string)", prefix, sep, key, p, item->value.text ? item->value.text : "");
      break;
    case kXQCalBoolean:
      traceLine(c, U"   %hs%hs%hs%hs = %hs (boolean)", prefix, sep, key, p, item->value.i ? "true" : "false");
      break;
    case kXQCalTable: traceLine(c, U"   %hs%hs%hs%hs = table-object (table)", prefix, sep, key, p); break;
    case kXQCalItems: traceLine(c, U"   %hs%hs%hs%hs = item-store-object (items)", prefix, sep, key, p); break;
    case kXQCalList:
      // Empty lists end here, which is what lets printListItems assume at least one item.
      if (item->count <= 0 || !item->value.items)
        traceLine(c, U"   %hs%hs%hs%hs = [] (value-list)", prefix, sep, key, p);
      else
        printListItems(c, item, prefix, sep);
      break;
    case kXQCalBlob: traceLine(c, U"   %hs%hs%hs%hs = binary-object (blob)", prefix, sep, key, p); break;
    case kXQCalDate: traceLine(c, U"   %hs%hs%hs%hs = %d (date)", prefix, sep, key, p, int(item->value.i)); break;
    case kXQCalTime:
      traceLine(c, U"   %hs%hs%hs%hs = %ld (time)", prefix, sep, key, p, (long)item->value.i);
      break;
    case kXQCalDatetime:
      traceLine(c, U"   %hs%hs%hs%hs = %ld (datetime)", prefix, sep, key, p, (long)item->value.i);
      break;
    default: traceLine(c, U"   %hs%hs%hs%hs = unknown", prefix, sep, key, p); break;
  }
}

void printActionParameters(ZELConnection* c, const char* action, ZELValueList* list) {
  if (!c || !list || list->n < 0 || (list->n > 0 && !list->ptrs)) return;
  const int32_t n = list->n;
  XQPool* pool = c->hdr.pool;
  auto** keys = static_cast<const char**>(zelz::poolAlloc(pool, size_t(n) * sizeof(char*) + 1, POOL_ZERO_FILL));
  int64_t width = 0;
  bool ui = false;
  for (int32_t i = 0; i < n; ++i) {
    const XQCalValue* v = list->ptrs[i];
    if (keys) keys[i] = keyOf(v);
    width = std::max(width, keyLen(v));
    ui = ui || (v->key && std::strcmp(v->key, "_apptag") == 0 && v->type == kXQCalString && v->value.text &&
                std::strcmp(v->value.text, "UI") == 0);
  }
  // A parameter "_apptag" with the string "UI" marks the action. It is left out of the trace only
  // when the option reads exactly 0; another result keeps it in.
  if (ui && booleanOption(c, "trace_ui_actions") == 0) {
    zelz::poolFree(pool, keys);
    return;
  }
  // Without keys, or with at most one parameter, there is nothing to match by key. Dropping the
  // array makes the loop below take the values by position.
  if (width == 0 || n <= 1) {
    zelz::poolFree(pool, keys);
    keys = nullptr;
  }
  traceLine(c, U"[%hs]", action ? action : "");
  for (int32_t i = 0; i < n; ++i) {
    const XQCalValue* v = list->ptrs[i];
    if (keys)
      for (int32_t k = 0; k < n; ++k)
        if (keysEqual(keyOf(list->ptrs[k]), keys[i])) {
          v = list->ptrs[k];
          break;
        }
    printParameterValue(c, v, int32_t(width), "");
  }
  traceLine(c, U"");
  zelz::poolFree(pool, keys);
}

void parameterMessagesToZeroIndex(XQCalResponse* r, XQLocale* locale) {
  // A zeroed header on the stack that serves only to hand the locale to numberServices, which
  // takes a header.
  ZELHeader frame{};
  frame.locale = locale;
  renumberLogs(r, numberServices(&frame));
}

// Unpacks a server request into a new object. The result travels through args.out, so a null
// return covers each failure, and the reason is in the message's last error once its kernel handle
// is present.
ZELRequest* zelMessageToRequest(ZELMessage* m, ZELConnection*) {
  if (!m) return nullptr;
  m->hdr.lastError[0] = '\0';
  struct Args {
    ZELMessage* m;
    ZELRequest* out;
  } args{m, nullptr};
  auto body = [](void* p) -> int64_t {
    auto* a = static_cast<Args*>(p);
    ZELMessage* m = a->m;
    // The kernel handle that receiveBody stored when it made the message.
    XQHndlp h = static_cast<XQHndlp>(m->hdr.reserved[0]);
    auto fail = [&](XQStatus s, const XQChar* insert = nullptr) {
      setLastError(&m->hdr, s, insert);
      return int64_t(s);
    };
    if (!m->msg || m->msg->type != kXQCalTypeRequest) return fail(ZEL_NOT_REQUEST);
    if (!m->msg->bytes || m->msg->length <= 0) return fail(ZEL_NO_CONTENT);
    // The request gets its own pool, so destroying the message's pool does not free it. From here
    // on, each failure must destroy this pool before returning.
    XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "ZELRequest pool");
    if (!pool) return fail(ZEL_POOL_CREATE, wide(U"ZELRequest"));
    XQCalRequest* req = nullptr;
    if (!m->cal ||
        xqcalOp<XQCalUnpackRequestFn>(m->cal, kXQCalUnpackRequest)(m->cal, pool, m->msg->bytes, m->msg->length,
                                                                    &req) != 0 ||
        !req) {
      destroyObject(pool);
      return fail(ZEL_REQUEST_UNPACK);
    }
    auto* r = static_cast<ZELRequest*>(zelz::poolAlloc(pool, sizeof(ZELRequest), POOL_ZERO_FILL));
    if (!r) {
      destroyObject(pool);
      return fail(ZEL_NOMEM, wide(U"ZELRequest"));
    }
    shareFrame(&r->hdr, &m->hdr, "request");
    // Set after shareFrame so that the header ends up with the request's own pool, the one
    // zelRequestDestroy releases.
    r->hdr.pool = pool;
    // The cal pointer is borrowed from the message, which borrowed it from the connection.
    r->cal = m->cal, r->req = req;
    a->out = r;
    return 0;
  };
  XQHndlp h = static_cast<XQHndlp>(m->hdr.reserved[0]);
  int64_t result = 0;
  if (h) service<KernelCallFn>(h, K_KERNEL_CALL)(h, body, &args, &result, 0, m->hdr.jnl);
  return args.out;
}

}  // extern "C"

namespace {

// Each getter that goes through here clears the last error first, so an earlier text must be read
// before the next getter is called.
XQCalRequest* recordOf(ZELRequest* r) {
  if (!r) return nullptr;
  r->hdr.lastError[0] = '\0';
  if (!r->req) reportLost(&r->hdr);
  return r->req;
}

}  // namespace

extern "C" {

// A null request is passed on as a null header, because the address of a member must not be formed
// from a null pointer.
int zelRequestIsNULL(ZELRequest* r) { return isNull(r ? &r->hdr : nullptr); }
const char* zelRequestGetTypeName(ZELRequest* r) { return typeName(r ? &r->hdr : nullptr); }
const char* zelRequestGetSOptions(ZELRequest* r) { return options(r ? &r->hdr : nullptr); }
const char* zelRequestGetLastErrorMessage(ZELRequest* r) { return lastError(r ? &r->hdr : nullptr); }

const char* zelRequestGetActionName(ZELRequest* r) {
  XQCalRequest* req = recordOf(r);
  return req ? req->actionName : nullptr;
}
int32_t zelRequestGetNParameters(ZELRequest* r) {
  XQCalRequest* req = recordOf(r);
  return req ? int32_t(req->count) : 0;
}
ZELValueList* zelRequestGetParameters(ZELRequest* r) {
  XQCalRequest* req = recordOf(r);
  return req ? zelValueListCreateWithError(int32_t(req->count), r->hdr.options, nullptr) : nullptr;
}

// The request lies inside the pool it owns, so the pointer is dead after this call.
void zelRequestDestroy(ZELRequest* r) { destroyPoolOwner(r ? &r->hdr : nullptr, sizeof *r); }

}  // extern "C"
