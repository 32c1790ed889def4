// libFuzzer target: the secrets-service client reading replies it did not
// expect. The first byte picks the operation (reads plain and wrapped,
// list, wrap, unwrap, unwrap to data, unwrap raw), the next two the HTTP
// code, the next the size of the pieces the body arrives in; the rest is
// the body. Every call must end with a status of the client's table, and
// hand back nothing or something the caller can free, leaving no block.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqvault_reply_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqvault_reply_fuzz
#include <cstdlib>
#include <cstring>

#include "xq/status.h"
#include "xqk/host.h"
#include "xqobject.h"
#include "xqvault.h"

extern "C" XQ_EXT_S* xqvault(XQHndlp h);

namespace {

struct Setup {
  XQVaultExt* ext;
  XQHttpcExt* http;
  XQVaultCtxt* ctx;
  XQPool* pool;
};

const Setup& setup() {
  static const Setup s = [] {
    XQHndlp h = xqk::boot();
    xqextent(h);
    Setup out{};
    out.ext = reinterpret_cast<XQVaultExt*>(xqvault(h));
    const char32_t name[] = U"xqhttpc";
    out.http = reinterpret_cast<XQHttpcExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(name), 7, nullptr));
    out.pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "fuzz results");
    const char32_t url[] = U"http://127.0.0.1:9";
    const char32_t token[] = U"fuzz-token";
    const XQVaultParms p{reinterpret_cast<const XQChar*>(url), 0, reinterpret_cast<const XQChar*>(token), 0};
    if (!out.ext || !out.http || !out.pool || out.ext->createContext(out.ext, &p, &out.ctx) != 0) std::abort();
    return out;
  }();
  return s;
}

bool allowed(XQStatus rc) {
  return rc == 0 || rc == XQS_NOMEM || rc == XQS_INVALID || rc == XQS_UNAVAILABLE || rc == XQINSTJSON_SYNTAX;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const Setup& s = setup();
  static const int32_t kCodes[] = {200, 204, 404, 400, 403, 500};
  const int op = data[0] % 7;
  const int32_t code = data[1] < 240 ? kCodes[data[1] % 6] : static_cast<int32_t>(data[2]) * 3;
  XQHttpScript script{};
  script.code = code;
  script.pieceSize = data[3];
  script.body = reinterpret_cast<const char*>(data + 4);
  script.bodyLength = static_cast<int64_t>(size - 4);
  s.http->setScript(s.http, &script);

  const size_t blocks = xqk::liveBlocks();
  const char32_t text[] = U"some/path";
  XQVaultRequest req{};
  req.pool = s.pool;
  req.word = op == 1 ? 1 : 0;
  req.text = reinterpret_cast<const XQChar*>(text);
  XQChar* out = nullptr;
  int64_t n = 0;
  void* obj = nullptr;
  char* raw = nullptr;
  XQStatus rc = 0;
  XQVaultCtxt* c = s.ctx;
  switch (op) {
    case 0: case 1: rc = c->readSecret(c, &req, &out, &n); break;
    case 2: rc = c->listSecrets(c, &req, 0, &obj); break;
    case 3: rc = c->wrap(c, &req, &out, &n); break;
    case 4: rc = c->unwrap(c, &req, &out, &n); break;
    case 5: rc = c->unwrapData(c, &req, &obj); break;
    default: rc = c->unwrapRaw(c, &req, &raw); break;
  }
  if (!allowed(rc)) std::abort();
  if (rc != 0 && (out || raw || obj)) std::abort();
  if (out) {
    if (out[n] != 0) std::abort();
    xq::slotFn<xq::PoolFreeFn>(s.pool, xq::POOL_FREE)(s.pool, out);
  }
  if (raw) {
    if (raw[size - 4] != 0) std::abort();
    xq::slotFn<xq::PoolFreeFn>(s.pool, xq::POOL_FREE)(s.pool, raw);
  }
  xqobj::release(obj);
  if (xqk::liveBlocks() != blocks) std::abort();
  return 0;
}
