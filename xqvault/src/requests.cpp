// The context operations: one HTTP request each to the secrets service,
// and the callbacks that carry its bodies.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "cpr/cpr.h"
#include "xq/log.h"
#include "xq/status.h"
#include "xq/utf8.h"
#include "xqdictionary.h"
#include "xqobject.h"
#include "xqvault.h"

using namespace xq;

namespace {

inline constexpr XQStatus kHttpRefused = XQS_UNAVAILABLE;  // the service answered another code
const uint8_t kParseOptions[6] = {1, 0, 0, 1, 1, 0};

// Passes no zero-fill flag, so every user of a block in this file writes its own terminator.
void* poolAlloc(XQPool* pool, size_t n) { return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, n, 0); }
// Ignoring null lets clean-up run on blocks that were never allocated, such as a reply that
// received no bytes.
void poolFree(XQPool* pool, void* p) {
  if (p) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, p);
}

// A block of a pool, freed when the holder goes.
template <class T>
struct PoolBlock {
  XQPool* pool;
  T* p = nullptr;
  // It frees whatever p holds at scope end, so a block meant for the caller must stay out of a
  // holder. encodePath and buildURL therefore pass their results through plain pointers.
  ~PoolBlock() { poolFree(pool, p); }
};

// A positive length is taken as given, and the text then needs no terminator; 0 or less means
// counting up to the NUL. "abc" with 2 gives 2, with 0 gives 3.
int64_t lengthOf(const XQChar* text, int64_t given) {
  if (given > 0) return given;
  int64_t n = 0;
  while (text[n]) ++n;
  return n;
}

// The secret path as it goes into the URL: a "." or ".." segment is
// refused (it would reach other endpoints of the service); everything but
// unreserved characters and "/" is percent-encoded from UTF-8.
XQStatus encodePath(XQPool* pool, const XQChar* path, int64_t n, XQChar** out, int64_t* outLen) {
  // Checks whole segments between slashes. For "a/../b" the second pass has start 2 and end 4,
  // finds ".." and refuses the path, while "a..b" is one segment of four characters and passes.
  for (int64_t start = 0; start <= n;) {
    int64_t end = start;
    while (end < n && path[end] != '/') ++end;
    const int64_t len = end - start;
    if ((len == 1 && path[start] == '.') || (len == 2 && path[start] == '.' && path[start + 1] == '.'))
      return XQS_INVALID;
    // For the last segment end equals n, so start becomes n + 1 and the loop ends.
    start = end + 1;
  }
  // An empty path still yields a terminated block, so buildURL has a real pointer to give its
  // format.
  if (n == 0) {
    *out = static_cast<XQChar*>(poolAlloc(pool, sizeof(XQChar)));
    if (!*out) return XQS_NOMEM;
    **out = 0;
    *outLen = 0;
    return 0;
  }
  // u8 and enc hold the two intermediate forms and are freed on every way out; just the final wide
  // text goes to the caller.
  PoolBlock<char> u8{pool};
  int64_t u8n = 0;
  XQStatus rc = cpr_toU8string(pool, &u8.p, &u8n, path, n);
  // Text in which the conversion had to replace characters is still used; other statuses end the
  // call.
  if (rc != 0 && rc != XQS_UTF8_REPLACED) return rc;
  // Percent-encoding can turn one byte into three, so this bound keeps the encoded length within
  // int32_t and makes the narrowing cast below lossless.
  if (u8n > INT32_MAX / 3) return XQS_INVALID;
  PoolBlock<char> enc{pool};
  int32_t encn = 0;
  // This assignment also clears a leftover XQS_UTF8_REPLACED, which must not reach the caller as a
  // failure.
  if ((rc = cpr_url_encode(pool, u8.p, static_cast<int32_t>(u8n), "/", 1, &enc.p, &encn))) return rc;
  return cpr_toWstring_u8(pool, out, outLen, enc.p, encn);
}

// One request as the operation table describes it.
struct Call {
  int32_t method = 0;       // 1, 3, 4 or 5; 0 with the custom method LIST
  // Token and value are borrowed and must outlive the send call.
  const XQChar* token = nullptr;
  int64_t tokenLength = 0;
  // Kept apart from ttl because a ttl of 0 still sends the header, with 30, whereas false sends
  // none.
  bool ttlHeader = false;
  uint32_t ttl = 0;
  const XQChar* value = nullptr;  // the value body's text, or null
  int64_t valueLength = 0;
  // When false, send installs no write callback, and the reply buffer may be null.
  bool readReply = false;
};

// setOptionV takes a va_list, so this wrapper exists to build one from ordinary arguments.
XQStatus setOptionList(XQHttpRequest* req, int32_t option, ...) {
  va_list ap;
  va_start(ap, option);
  const XQStatus rc = req->setOptionV(req, option, ap);
  va_end(ap);
  return rc;
}

// Builds, sends and releases one request; the reply collects in reply.
XQStatus send(XQVaultCtxt* ctx, const XQChar* url, const Call& c, XQVaultBuffer* reply, int32_t* code) {
  XQVaultExt* ext = ctx->ext;
  XQPool* pool = ext->pool;
  XQHttpcExt* http = ext->httpc;
  // The request is given this local's address, so it has to be released before the function
  // returns. offset starts at 0, which makes the first read begin at the first byte.
  XQVaultBuffer body{ext, nullptr, 0, 0};
  if (c.value) {
    // The value goes in as the inside of a JSON string, escaped, so that the
    // service stores exactly the text.
    int64_t escLen = 0;
    PoolBlock<XQChar> esc{pool};
    if (XQStatus rc = cpr_json_escape_xq(pool, c.value, c.valueLength, &esc.p, &escLen)) return rc;
    // The fixed text around the value is 12 characters, 10 before and 2 after, so 14 leaves two
    // spare; the allocation adds one more for the terminator. A value "ab" gives a cap of 16 and a
    // text of 14. Changing the format means changing this number.
    const int64_t cap = escLen + 14;
    PoolBlock<XQChar> text{pool, static_cast<XQChar*>(poolAlloc(pool, static_cast<size_t>(cap + 1) * sizeof(XQChar)))};
    if (!text.p) return XQS_NOMEM;
    int64_t textLen = 0;
    const char32_t fmt[] = U"{\"value\":\"%.*s\"}";
    if (XQStatus rc = xqzFormatBuff(nullptr, reinterpret_cast<const XQChar*>(fmt), std::size(fmt) - 1, text.p, cap, &textLen,
                                    static_cast<int>(escLen), esc.p))
      return rc;
    text.p[textLen] = 0;
    int64_t n = 0;
    if (XQStatus rc = cpr_toU8string(pool, &body.bytes, &n, text.p, textLen); rc != 0 && rc != XQS_UTF8_REPLACED)
      return rc;
    // This count is announced as the body size and is also what xqVaultOnReadData measures its
    // offset against, so both must come from the same value.
    body.count = UTF8_BLEN(body.bytes);
  }
  // Takes over the converted body, so it is freed after the request is released; without a value
  // it holds null and frees nothing.
  PoolBlock<char> bodyBytes{pool, body.bytes};

  XQHttpHeaders* headers = nullptr;
  if (XQStatus rc = http->createHeaders(http, pool, &headers)) return rc;
  // From here on there is no early return: each step runs only while rc is 0, so the releases at
  // the end are reached on failure too. The token is formatted by its length and needs no
  // terminator.
  XQStatus rc = headers->append(headers, reinterpret_cast<const XQChar*>(U"X-Vault-Token: %.*s"),
                                static_cast<int>(c.tokenLength), c.token);
  // A time-to-live of 0 stands for the default of 30.
  if (rc == 0 && c.ttlHeader)
    rc = headers->append(headers, reinterpret_cast<const XQChar*>(U"X-Vault-Wrap-TTL: %u"), c.ttl ? c.ttl : 30u);
  XQHttpRequest* req = nullptr;
  if (rc == 0) rc = http->createRequest(http, pool, &req);
  if (rc == 0) rc = req->setOption(req, XQHTTPC_OPT_URL, url);
  // A Call whose method was left at 0 becomes a LIST request, which is what ctxListSecrets relies
  // on.
  if (rc == 0)
    rc = c.method ? req->setOption(req, XQHTTPC_OPT_METHOD, c.method)
                  : req->setOption(req, XQHTTPC_OPT_CUSTOM_METHOD, reinterpret_cast<const XQChar*>(U"LIST"));
  if (rc == 0) rc = setOptionList(req, XQHTTPC_OPT_HEADERS, headers);
  // Without these two options the body of the answer never reaches reply, so operations judged by
  // status code alone can pass a null buffer.
  if (rc == 0 && c.readReply) rc = req->setOption(req, XQHTTPC_OPT_WRITE_FN, xqVaultOnData);
  if (rc == 0 && c.readReply) rc = req->setOption(req, XQHTTPC_OPT_WRITE_DATA, reply);
  if (rc == 0 && c.value) rc = req->setOption(req, XQHTTPC_OPT_READ_FN, xqVaultOnReadData);
  if (rc == 0 && c.value) rc = req->setOption(req, XQHTTPC_OPT_READ_DATA, &body);
  if (rc == 0 && c.value) rc = req->setOption(req, XQHTTPC_OPT_BODY_SIZE, body.count);
  if (rc == 0) rc = req->perform(req);
  if (rc == 0) rc = req->getInfo(req, XQHTTPC_INFO_CODE, code);
  // req is still null if an earlier step failed. The headers go last because the request was given
  // them.
  if (req) req->release(req);
  headers->release(headers);
  return rc;
}

// The URL of a secret path, or of a fixed service path when path is null.
XQStatus buildURL(XQVaultCtxt* ctx, const XQChar* path, int64_t pathLength, const char32_t* fixed, XQChar** out) {
  // The URL comes from the extension's pool and is the caller's to free, which the operations do
  // through their URL holder.
  XQPool* pool = ctx->ext->pool;
  const int64_t urlLen = lengthOf(ctx->url, 0);
  PoolBlock<XQChar> enc{pool};
  int64_t encLen = 0;
  if (!fixed)
    if (XQStatus rc = encodePath(pool, path, pathLength, &enc.p, &encLen)) return rc;
  const int64_t fixedLen = fixed ? lengthOf(reinterpret_cast<const XQChar*>(fixed), 0) : 0;
  // With a fixed path the size is exact. Otherwise "/v1/secret/" needs 11 characters and 17 are
  // allowed: a base of 8 characters and an encoded path of 3 give a cap of 28 and a text of 22.
  const int64_t cap = urlLen + (fixed ? fixedLen : encLen + 17);
  auto* url = static_cast<XQChar*>(poolAlloc(pool, static_cast<size_t>(cap + 1) * sizeof(XQChar)));
  if (!url) return XQS_NOMEM;
  int64_t n = 0;
  XQStatus rc;
  if (fixed) {
    // The fixed paths are constants of this source and are copied without encoding.
    std::memcpy(url, ctx->url, static_cast<size_t>(urlLen) * sizeof(XQChar));
    std::memcpy(url + urlLen, fixed, static_cast<size_t>(fixedLen) * sizeof(XQChar));
    n = urlLen + fixedLen;
    rc = 0;
  } else {
    const char32_t fmt[] = U"%s/v1/secret/%.*s";
    rc = xqzFormatBuff(nullptr, reinterpret_cast<const XQChar*>(fmt), std::size(fmt) - 1, url, cap, &n, ctx->url,
                       static_cast<int>(encLen), enc.p);
  }
  // n is checked against cap before url[n] is written, since the block ends at index cap. *out is
  // set on success alone, so a failed call leaves nothing to free.
  if (rc != 0 || n > cap) {
    poolFree(pool, url);
    return rc ? rc : XQS_INVALID;
  }
  url[n] = 0;
  *out = url;
  return 0;
}

// Sends one call and parses its reply (when it has one to read) into pool.
XQStatus exchange(XQVaultCtxt* ctx, const XQChar* url, const Call& c, int32_t success, bool notFoundIsEmpty,
                  XQPool* parsePool, XQVaultBuffer* reply, void** root) {
  int32_t code = 0;
  // When the transfer itself fails, its status is returned and the HTTP code is not looked at.
  if (XQStatus rc = send(ctx, url, c, reply, &code)) return rc;
  // Returns success without touching *root, so the caller must have set it to null to tell this
  // case from a parsed reply.
  if (notFoundIsEmpty && code == 404) return 0;
  if (code != success) return kHttpRefused;
  // A null root asks for the status check alone; the raw reply bytes, if collected, remain in the
  // buffer.
  if (!root) return 0;
  XQInstJsonExt* ij = ctx->ext->instJson;
  int64_t row = 0, column = 0;
  // A reply without a body leaves bytes null, and the parser then gets an empty text instead. The
  // parsed tree comes from parsePool, so that pool decides how long it can live.
  return ij->parse(ij, parsePool, reply->bytes ? reply->bytes : "", reply->count, kParseOptions, root, &row,
                   &column);
}

// A member of a dictionary, borrowed; null when absent or not a dictionary.
void* member(void* obj, const char* name) {
  if (!xqobj::isClass(obj, XQCLASS_DICTIONARY)) return nullptr;
  auto* d = static_cast<XQDictionaryObj*>(obj);
  void* v = nullptr;
  // The result belongs to obj, so callers copy it or take a reference before they release the
  // root.
  return d->get(d, name, static_cast<int64_t>(std::strlen(name)), &v) ? v : nullptr;
}

// A string member's text as XQChar text in pool.
XQStatus textResult(void* str, XQPool* pool, XQChar** out, int64_t* outLength) {
  // Just the two string classes are accepted; a member of another type, such as a number or a
  // dictionary, answers XQS_INVALID.
  if (!xqobj::isClass(str, XQCLASS_U8STRING) && !xqobj::isClass(str, XQCLASS_STRING)) return XQS_INVALID;
  auto* s = static_cast<XQStringObj*>(str);
  int64_t n = 0;
  XQStatus rc;
  if (xqobj::isClass(str, XQCLASS_STRING)) {
    rc = cpr_wstr_ndup(pool, out, &n, static_cast<const XQChar*>(s->text), s->length);
  } else {
    rc = cpr_toWstring_u8(pool, out, &n, static_cast<const char*>(s->text), s->length);
    // Replaced characters still count as success here, as they do for outgoing text.
    if (rc == XQS_UTF8_REPLACED) rc = 0;
  }
  // The length is optional and is written on success alone.
  if (rc == 0 && outLength) *outLength = n;
  return rc;
}

// textLength is not tested, because 0 is valid and means NUL-terminated text.
bool requestOk(const XQVaultRequest* req) { return req && req->text && req->pool; }

// The shape of every operation that reads two members down to a text.
XQStatus textOperation(XQVaultCtxt* ctx, const XQVaultRequest* req, const XQChar* url, const Call& c,
                       const char* outer, const char* inner, XQChar** out, int64_t* outLength) {
  // Two pools are at work: the reply and its parsed tree use the extension's pool, while the text
  // handed back comes from the request's pool and so survives the release of the tree.
  XQPool* pool = ctx->ext->pool;
  XQVaultBuffer reply{ctx->ext, nullptr, 0, 0};
  void* root = nullptr;
  XQStatus rc = exchange(ctx, url, c, 200, false, pool, &reply, &root);
  // Freed before rc is tested, because a refused or broken transfer can already have collected
  // bytes. It also goes before the tree is read, so the tree must not depend on it.
  poolFree(pool, reply.bytes);
  if (rc != 0) return rc;
  // The text is copied out before the root goes, since both members are borrowed from it.
  rc = textResult(member(member(root, outer), inner), req->pool, out, outLength);
  xqobj::release(root);
  return rc;
}

// method stays 0 until the operation sets it, and the token is borrowed from the context.
Call tokenCall(const XQVaultCtxt* ctx) {
  Call c;
  c.token = ctx->token;
  c.tokenLength = ctx->token ? lengthOf(ctx->token, 0) : 0;
  return c;
}

// The wrapping token in the request takes the place of the context's own token in the header, and
// no body is sent. That is why the three unwrap operations work on a context without a token.
Call unwrapCall(const XQVaultRequest* req) {
  Call c;
  c.method = XQHTTP_POST;
  c.token = req->text;
  c.tokenLength = lengthOf(req->text, req->textLength);
  c.readReply = true;
  return c;
}

// Frees a URL of the extension's pool when the operation ends.
struct URL : PoolBlock<XQChar> {
  explicit URL(XQVaultCtxt* ctx) : PoolBlock<XQChar>{ctx->ext->pool} {}
};

const char32_t kUnwrapPath[] = U"/v1/sys/wrapping/unwrap";

XQStatus ctxWrap(XQVaultCtxt* ctx, const XQVaultRequest* req, XQChar** out, int64_t* outLength) {
  if (!ctx || !requestOk(req) || !out) return XQS_INVALID;
  if (!ctx->token) return XQS_UNSUPPORTED;
  URL url(ctx);
  if (XQStatus rc = buildURL(ctx, nullptr, 0, U"/v1/sys/wrapping/wrap", &url.p)) return rc;
  Call c = tokenCall(ctx);
  c.method = XQHTTP_POST;
  c.ttlHeader = true;
  // For this operation word is the time-to-live; 0 ends up as 30 in send.
  c.ttl = req->word;
  c.value = req->text;
  c.valueLength = lengthOf(req->text, req->textLength);
  c.readReply = true;
  // The service answers with a wrapping token in place of the data, and that token is the result.
  return textOperation(ctx, req, url.p, c, "wrap_info", "token", out, outLength);
}

XQStatus ctxUnwrap(XQVaultCtxt* ctx, const XQVaultRequest* req, XQChar** out, int64_t* outLength) {
  if (!ctx || !requestOk(req) || !out) return XQS_INVALID;
  URL url(ctx);
  if (XQStatus rc = buildURL(ctx, nullptr, 0, kUnwrapPath, &url.p)) return rc;
  return textOperation(ctx, req, url.p, unwrapCall(req), "data", "value", out, outLength);
}

XQStatus ctxUnwrapData(XQVaultCtxt* ctx, const XQVaultRequest* req, void** out) {
  if (!ctx || !requestOk(req) || !out) return XQS_INVALID;
  XQPool* pool = ctx->ext->pool;
  URL url(ctx);
  if (XQStatus rc = buildURL(ctx, nullptr, 0, kUnwrapPath, &url.p)) return rc;
  XQVaultBuffer reply{ctx->ext, nullptr, 0, 0};
  void* root = nullptr;
  XQStatus rc = exchange(ctx, url.p, unwrapCall(req), 200, false, pool, &reply, &root);
  poolFree(pool, reply.bytes);
  if (rc != 0) return rc;
  void* data = member(root, "data");
  if (!data) rc = XQS_INVALID;
  else rc = xqobj::header(data)->copyToPool(data, req->pool, 0, out);
  xqobj::release(root);
  return rc;
}

XQStatus ctxUnwrapRaw(XQVaultCtxt* ctx, const XQVaultRequest* req, char** out) {
  if (!ctx || !requestOk(req) || !out) return XQS_INVALID;
  XQPool* pool = ctx->ext->pool;
  URL url(ctx);
  if (XQStatus rc = buildURL(ctx, nullptr, 0, kUnwrapPath, &url.p)) return rc;
  XQVaultBuffer reply{ctx->ext, nullptr, 0, 0};
  // A null root skips parsing, so the caller gets the bytes as the service sent them.
  XQStatus rc = exchange(ctx, url.p, unwrapCall(req), 200, false, pool, &reply, nullptr);
  if (rc == 0) {
    // One byte more than the reply, for the terminator: no length is returned, so the caller finds
    // the end by the NUL.
    auto* bytes = static_cast<char*>(poolAlloc(req->pool, static_cast<size_t>(reply.count) + 1));
    if (!bytes) {
      rc = XQS_NOMEM;
    } else {
      // An empty reply has a null block, which memcpy must not be given; the result is then just
      // the terminator.
      if (reply.count) std::memcpy(bytes, reply.bytes, static_cast<size_t>(reply.count));
      bytes[reply.count] = 0;
      *out = bytes;
    }
  }
  poolFree(pool, reply.bytes);
  return rc;
}

XQStatus ctxWriteSecret(XQVaultCtxt* ctx, const XQChar* path, int64_t pathLength, const XQChar* value,
                        int64_t valueLength) {
  if (!ctx || !path || !value) return XQS_INVALID;
  if (!ctx->token) return XQS_UNSUPPORTED;
  URL url(ctx);
  if (XQStatus rc = buildURL(ctx, path, lengthOf(path, pathLength), nullptr, &url.p)) return rc;
  Call c = tokenCall(ctx);
  c.method = XQHTTP_PUT;
  c.value = value;
  c.valueLength = lengthOf(value, valueLength);
  // Success is 204, an answer without content, so no reply buffer and no root are passed; a 200
  // would be reported as kHttpRefused.
  return exchange(ctx, url.p, c, 204, false, nullptr, nullptr, nullptr);
}

XQStatus ctxReadSecret(XQVaultCtxt* ctx, const XQVaultRequest* req, XQChar** out, int64_t* outLength) {
  if (!ctx || !requestOk(req) || !out) return XQS_INVALID;
  if (!ctx->token) return XQS_UNSUPPORTED;
  URL url(ctx);
  if (XQStatus rc = buildURL(ctx, req->text, lengthOf(req->text, req->textLength), nullptr, &url.p)) return rc;
  Call c = tokenCall(ctx);
  c.method = XQHTTP_GET;
  c.readReply = true;
  // Bit 0 of word changes both sides of the exchange: it adds the time-to-live header and moves
  // the place where the result is read from data.value to wrap_info.token. Without it wrapTTL has
  // no effect.
  const bool wrapped = (req->word & 1) != 0;
  c.ttlHeader = wrapped;
  c.ttl = req->wrapTTL;
  return textOperation(ctx, req, url.p, c, wrapped ? "wrap_info" : "data", wrapped ? "token" : "value", out,
                       outLength);
}

XQStatus ctxDeleteSecret(XQVaultCtxt* ctx, const XQChar* path, int64_t pathLength) {
  if (!ctx || !path) return XQS_INVALID;
  if (!ctx->token) return XQS_UNSUPPORTED;
  URL url(ctx);
  if (XQStatus rc = buildURL(ctx, path, lengthOf(path, pathLength), nullptr, &url.p)) return rc;
  Call c = tokenCall(ctx);
  c.method = XQHTTP_DELETE;
  return exchange(ctx, url.p, c, 204, false, nullptr, nullptr, nullptr);
}

XQStatus ctxListSecrets(XQVaultCtxt* ctx, const XQVaultRequest* req, uint8_t flag, void** out) {
  // Cleared before the checks, so a caller that ignores the status still finds null after a
  // failure.
  if (out) *out = nullptr;
  if (!ctx || !requestOk(req) || !out) return XQS_INVALID;
  // A nonzero flag is answered as unsupported, like a missing token.
  if (!ctx->token || flag) return XQS_UNSUPPORTED;
  URL url(ctx);
  if (XQStatus rc = buildURL(ctx, req->text, lengthOf(req->text, req->textLength), nullptr, &url.p)) return rc;
  // method is left at 0 on purpose, which makes send use LIST.
  Call c = tokenCall(ctx);
  c.readReply = true;
  XQVaultBuffer reply{ctx->ext, nullptr, 0, 0};
  void* root = nullptr;
  // Parsed into the request's pool, unlike the other operations, because the array handed back is
  // part of the tree itself and not a copy.
  XQStatus rc = exchange(ctx, url.p, c, 200, true, req->pool, &reply, &root);
  poolFree(ctx->ext->pool, reply.bytes);
  if (rc != 0 || !root) return rc;  // 404: no names, no array
  void* keys = member(member(root, "data"), "keys");
  if (!xqobj::isClass(keys, XQCLASS_ARRAY)) {
    rc = XQS_INVALID;
  } else {
    // The extra reference is taken before the root is released; in the reverse order the array
    // could be gone with the root. It passes to the caller.
    __atomic_add_fetch(&xqobj::header(keys)->refCount, 1, __ATOMIC_ACQ_REL);
    *out = keys;
  }
  xqobj::release(root);
  return rc;
}

}  // namespace

extern "C" {

// Collects a reply piece by piece, in a block that doubles as it fills; a
// reply past the limit ends the transfer.
XQStatus xqVaultOnData(XQVaultBuffer* buffer, const char* bytes, int64_t count) {
  // Tested first, so an empty piece is accepted even with a null pointer.
  if (count == 0) return 0;
  if (!buffer || !bytes || count < 0) return XQS_INVALID;
  // Written as a subtraction so that a huge count cannot overflow the sum; count never passes the
  // limit, so the right side is never negative.
  if (count > XQVAULT_REPLY_LIMIT - buffer->count) return kHttpRefused;
  const int64_t needed = buffer->count + count;
  if (needed > buffer->capacity) {
    // The first piece of 100 bytes gets a block of 4096; if 4000 are held and 200 arrive, 4200 are
    // needed and doubling gives 8192. Capping at the limit cannot drop below needed, which was
    // checked against the same limit above.
    const int64_t capacity = std::min(std::max({buffer->capacity * 2, needed, int64_t{4096}}), XQVAULT_REPLY_LIMIT);
    XQPool* pool = buffer->ext->pool;
    auto* grown = static_cast<char*>(
        slotFn<PoolReallocFn>(pool, POOL_REALLOC)(pool, buffer->bytes, static_cast<size_t>(capacity), 0));
    if (!grown) return XQS_NOMEM;
    // Updated after a successful reallocation alone, so that after a failure the operation still
    // has the old pointer to free.
    buffer->bytes = grown;
    buffer->capacity = capacity;
  }
  std::memcpy(buffer->bytes + buffer->count, bytes, static_cast<size_t>(count));
  buffer->count = needed;
  return 0;
}

// Hands out the body in pieces no larger than the room offered; the last
// piece comes with 0x80BFCA00.
XQStatus xqVaultOnReadData(XQVaultBuffer* buffer, char* destination, int64_t* count) {
  if (!buffer || !count || *count < 0 || (!destination && *count > 0)) return XQS_INVALID;
  const int64_t left = buffer->count - buffer->offset;
  // A body of 10 bytes read with room for 4 goes out as 4, 4 and 2. The offset kept in the buffer
  // carries the position from call to call.
  const int64_t n = left < *count ? left : *count;
  if (n > 0) std::memcpy(destination, buffer->bytes + buffer->offset, static_cast<size_t>(n));
  buffer->offset += n;
  *count = n;
  // An empty body reports its end on the first call.
  return buffer->offset == buffer->count ? XQHTTPC_BODY_LAST : 0;
}

}  // extern "C"

namespace vault {
// createContext adds destroy and getURL itself, so a new operation in the table needs an
// assignment here.
void fillOperations(XQVaultCtxt* ctx) {
  ctx->wrap = ctxWrap;
  ctx->unwrap = ctxUnwrap;
  ctx->unwrapData = ctxUnwrapData;
  ctx->unwrapRaw = ctxUnwrapRaw;
  ctx->writeSecret = ctxWriteSecret;
  ctx->readSecret = ctxReadSecret;
  ctx->deleteSecret = ctxDeleteSecret;
  ctx->listSecrets = ctxListSecrets;
}
}  // namespace vault
