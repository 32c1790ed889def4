// File upload: a local file streamed to the server's table-upload action in
// answer to its data requests, read through the kernel's file extension in
// pieces of at most 64 KiB.
#include "upload.h"

#include <cstring>

#include "xq/ext.h"
#include "xq/log.h"
#include "xqioe.h"
#include "zelz.h"
#include "zelz_kernel.h"

using namespace xq;
using namespace zel;

namespace {

constexpr char kUploadAction[] = "xqzeltab.upload";
constexpr int64_t kPieceBytes = 65536;

struct UploadArgs {
  ZELConnection* c;
  const char* path;
  ZELValueList* list;
  ZELResponse* result;
};

// Everything an upload holds, released on every way out; the upload pool
// goes unless a ZELResponse took it.
struct UploadState {
  XQHndlp h = nullptr;
  XQPool* temp = nullptr;
  XQPool* pool = nullptr;
  XQIoeExt* ioe = nullptr;
  XQIoeFile* file = nullptr;

  explicit UploadState(XQHndlp handle) : h(handle) {}
  ~UploadState() {
    if (file) file->close(file);
    if (ioe) destroyObject(ioe);
    if (temp) service<TempPoolReleaseFn>(h, K_TEMP_POOL_RELEASE)(h, temp);
    if (pool) destroyObject(pool);
  }
  UploadState(const UploadState&) = delete;
  UploadState& operator=(const UploadState&) = delete;
};

void renumberIfAsked(ZELConnection* c, XQCalResponse* r) {
  if (r && c->zeroIndexedParameters) parameterMessagesToZeroIndex(r, c->hdr.locale);
}

void printIfAsked(ZELConnection* c, XQCalResponse* r, XQPool* pool) {
  if (r && r->logCount > 0 && r->logs && booleanOption(c, "print_messages") == 1) printMessages(c, r, pool);
}

// Wraps the response as a ZELResponse that owns the upload pool; null with
// 0x89FFF803 when it cannot be allocated (the pool then goes with the state).
ZELResponse* wrap(ZELConnection* c, UploadState& u, XQCalResponse* r) {
  auto* out = static_cast<ZELResponse*>(zelz::poolAlloc(u.pool, sizeof(ZELResponse), POOL_ZERO_FILL));
  if (!out) {
    setLastError(&c->hdr, ZEL_NOMEM, wide(U"ZELResponse"));
    return nullptr;
  }
  shareFrame(&out->hdr, &c->hdr, "response");
  out->hdr.pool = u.pool;
  out->cal = c->calConn, out->resp = r;
  u.pool = nullptr;
  return out;
}

// The disposition's formatted status, cut to what the last-error text holds.
void serverFailure(ZELConnection* c, const XQCalResponse* r) {
  const char* text = r->disposition->formattedStatus ? r->disposition->formattedStatus : "";
  const size_t len = strnlen(text, ZEL_LAST_ERROR_SIZE - 1);
  std::memcpy(c->hdr.lastError, text, len);
  c->hdr.lastError[len] = '\0';
}

// The 32-bit value of the request's "status" parameter; 0 without one.
int32_t requestStatus(const XQCalRequest* req) {
  for (int64_t i = 0; i < req->count; ++i) {
    const XQCalValue* v = req->params ? req->params[i] : nullptr;
    if (v && v->key && std::strcmp(v->key, "status") == 0) return int32_t(v->value.i);
  }
  return 0;
}

// Answers the server's data requests with the file's pieces until the end of
// the file, a read failure or a "status" that stops the data. 0, or the
// status of the exchange failure.
XQStatus sendData(ZELConnection* c, UploadState& u, char* buffer, UploadCallbackArg* kept) {
  XQCalConn* cal = c->calConn;
  XQStatus sent = 0;
  bool endOfFile = false;
  for (;;) {
    // The pool holds the last wait's messages: a response kept from it goes
    // with them.
    slotFn<PoolEmptyFn>(u.pool, POOL_EMPTY)(u.pool);
    kept->response = nullptr;
    XQCalMessage msg{};
    XQCalRequest* req = nullptr;
    if (xqcalOp<XQCalWaitFn>(cal, kXQCalWaitWithCallback)(cal, u.pool, &msg, 4, 0, RequestCallBack, kept, &req) != 0)
      return ZEL_EXCHANGE;
    if (!req) return ZEL_EXCHANGE;  // the action went on without asking for data
    if (req->count == 0) continue;
    if (requestStatus(req) != 0) return 0;

    int64_t got = 0;
    XQStatus readStatus = 0;
    if (!endOfFile) {
      got = kPieceBytes;
      const XQStatus rs = u.file->readAt16(u.file, &buffer, &got, nullptr, nullptr, nullptr);
      if (rs == XQIOE_EOF) {
        endOfFile = true, got = 0;
      } else if (rs != 0) {
        readStatus = rs, got = 0;
      }
    }
    XQCalValue piece{};
    XQCalValue* pieces[] = {&piece};
    XQCalValues answer{};
    answer.status[0] = readStatus;
    if (got > 0) {
      piece.type = kXQCalBlob, piece.key = "datablob";
      piece.value.bytes = buffer, piece.count = got;
      answer.count = 1, answer.values = pieces;
    }
    sent = xqcalOp<XQCalSendValuesFn>(cal, kXQCalSendValues)(cal, &answer, 4, 0);
    // Nothing read (the end of the file or a failure) ends the data.
    if (sent != 0 || got == 0) break;
  }
  return sent == kXQCalValuesNotSent ? XQStatus(ZEL_EXCHANGE) : XQStatus(0);
}

int64_t uploadBody(void* p) {
  auto* a = static_cast<UploadArgs*>(p);
  if (!a || !a->c) return ZEL_NO_OBJECT;
  ZELConnection* c = a->c;
  a->result = nullptr;
  c->hdr.lastError[0] = '\0';
  auto fail = [&](XQStatus s, const XQChar* insert = nullptr) {
    setLastError(&c->hdr, s, insert);
    return int64_t(s);
  };
  if (!calConnected(c)) return fail(ZEL_NOT_CONNECTED);
  XQHndlp h = handleOf(c);
  UploadState u(h);
  u.temp = service<TempPoolGetFn>(h, K_TEMP_POOL_GET)(h);
  if (u.temp) u.pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, c->hdr.jnl, "Upload pool");
  if (!u.temp || !u.pool) return fail(ZEL_KERNEL_ALLOC);
  u.ioe = reinterpret_cast<XQIoeExt*>(
      service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, wide(U"xqioe"), 5, nullptr));
  if (!u.ioe) return fail(ZEL_EXT_LOAD, wide(U"xqIOE"));

  const char* path = a->path ? a->path : "";
  XQChar* widePath = nullptr;
  int64_t chars = 0;
  if (zelzCvtToXQChar(u.temp, path, int64_t(std::strlen(path)), &widePath, &chars) != 0 || !widePath)
    return fail(ZEL_KERNEL_ALLOC);
  XQIoeOpenParms attrs{};
  attrs.mode = XQIOE_OPEN_READ;
  XQStatus openStatus = 0;
  u.file = u.ioe->openRead(u.ioe, widePath, chars, &attrs, nullptr, nullptr, "uploadFile", &openStatus, nullptr);
  if (openStatus != 0 || !u.file) return fail(ZEL_FILE_OPEN, widePath);
  auto* buffer = static_cast<char*>(zelz::poolAlloc(u.temp, size_t(kPieceBytes)));
  if (!buffer) return fail(ZEL_KERNEL_ALLOC);

  ZELValueList* list = a->list;
  const int64_t n = list && list->n > 0 && list->ptrs ? list->n : 0;
  XQCalRequest request{kUploadAction, n, n ? list->ptrs : nullptr};
  if (booleanOption(c, "trace_actions") == 1 && list) printActionParameters(c, kUploadAction, list);
  XQCalConn* cal = c->calConn;
  if (xqcalOp<XQCalSendRequestFn>(cal, kXQCalSendRequest)(cal, &request, 2, 0) != 0) return fail(ZEL_EXCHANGE);

  UploadCallbackArg kept{c, nullptr};
  XQCalResponse* delivered = nullptr;
  // An exchange failure: a response kept from the wait that failed is
  // returned; one a failed receive delivered is printed only.
  auto exchangeFailure = [&]() -> int64_t {
    setLastError(&c->hdr, ZEL_EXCHANGE);
    printIfAsked(c, delivered, u.temp);
    if (kept.response) a->result = wrap(c, u, kept.response);
    return ZEL_EXCHANGE;
  };
  auto finish = [&](XQCalResponse* r) -> int64_t {
    XQStatus status = 0;
    if (r->disposition->severity == 2) {
      status = ZEL_SERVER_FAILURE;
      serverFailure(c, r);
    }
    a->result = wrap(c, u, r);
    return a->result ? status : ZEL_NOMEM;
  };

  XQCalResponse* first = nullptr;
  XQStatus s = xqcalOp<XQCalReceiveResponseFn>(cal, kXQCalReceiveResponse)(cal, u.pool, &first, 2, 0);
  renumberIfAsked(c, first);
  if (s != 0) {
    delivered = first;
    return exchangeFailure();
  }
  printIfAsked(c, first, u.temp);
  if (first && first->disposition && first->disposition->severity == 2) return finish(first);

  if (sendData(c, u, buffer, &kept) != 0) return exchangeFailure();

  for (;;) {
    XQCalResponse* r = nullptr;
    s = xqcalOp<XQCalReceiveResponseFn>(cal, kXQCalReceiveResponse)(cal, u.pool, &r, 2, 0);
    renumberIfAsked(c, r);
    if (s != 0 || !r) {
      delivered = r;
      return exchangeFailure();
    }
    printIfAsked(c, r, u.temp);
    if (r->disposition) return finish(r);
  }
}

}  // namespace

extern "C" {

XQStatus RequestCallBack(XQCalConn* cal, XQPool* pool, XQCalMessage* msg, void* arg) {
  auto* kept = static_cast<UploadCallbackArg*>(arg);
  if (!msg || msg->type != kXQCalTypeResponse || !msg->bytes || msg->length <= 0 || !kept) return 0;
  XQCalResponse* r = nullptr;
  const XQStatus s = xqcalOp<XQCalUnpackResponseFn>(cal, kXQCalUnpackResponse)(cal, pool, msg->bytes, msg->length, &r);
  kept->response = r;
  if (s == 0 && r && kept->c) {
    renumberIfAsked(kept->c, r);
    printIfAsked(kept->c, r, pool);
  }
  return s;
}

ZELResponse* zelConnectionUpload(ZELConnection* c, const char* path, ZELValueList* list) {
  if (!c) return nullptr;
  XQHndlp h = handleOf(c);
  if (!calConnected(c)) {
    Morph morph(h);
    if (!morph.okOrRaise()) return nullptr;
    setLastError(&c->hdr, ZEL_NOT_CONNECTED);
    return nullptr;
  }
  UploadArgs args{c, path, list, nullptr};
  int64_t result = 0;
  service<KernelCallFn>(h, K_KERNEL_CALL)(h, uploadBody, &args, &result, 0, c->hdr.jnl);
  return args.result;
}

}  // extern "C"
