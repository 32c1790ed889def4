// The reply tree's builder callbacks, the member lookup and the reply sink.
#include "adls_json.h"

#include <cstring>

#include "adls.h"  // the token request reads the driver context
#include "driver.h"
#include "xq/numbers.h"
#include "xq/status.h"
#include "xqejson.h"

namespace {

// The number services' answer for a real number they could not represent
// closely; the tree keeps such a number as 0.
constexpr XQStatus kRealInexact = 0x803FE812u;

// Links a new node of the given kind after the current node (the shared
// tree builder's step).
XQStatus link(JsonParseContext* ctx, uint32_t kind, JsonNode** out = nullptr) {
  return jsonAddNodeToTree(ctx, kind, out);
}

}  // namespace

extern "C" XQStatus jsonArrayStart(JsonParseContext* ctx) { return link(ctx, kJsonArray); }
extern "C" XQStatus jsonObjectStart(JsonParseContext* ctx) { return link(ctx, kJsonObject); }
extern "C" XQStatus jsonNull(JsonParseContext* ctx) { return link(ctx, kJsonNull); }

extern "C" XQStatus jsonBoolean(JsonParseContext* ctx, uint32_t value) {
  JsonNode* n = nullptr;
  XQStatus st = link(ctx, kJsonBoolean, &n);
  if (st == 0) n->value.boolean = (value & 0xFF) != 0 ? 1 : 0;
  return st;
}

extern "C" XQStatus jsonString(JsonParseContext* ctx, const void* text, uint64_t bytes, uint32_t flags) {
  void* copy = nullptr;
  if (text && bytes) {
    copy = ufs::poolAlloc(ctx->pool, bytes);
    if (!copy) return XQS_NOMEM;
    std::memcpy(copy, text, bytes);
  }
  if (flags & 1) {
    if (ctx->pendingKey) {
      XQStatus st = link(ctx, kJsonNull);
      if (st != 0) {
        ufs::poolFree(ctx->pool, copy);
        return st;
      }
    }
    ctx->pendingKey = copy;
    ctx->pendingKeyLength = bytes;
    return 0;
  }
  JsonNode* n = nullptr;
  XQStatus st = link(ctx, kJsonString, &n);
  if (st != 0) {
    ufs::poolFree(ctx->pool, copy);
    return st;
  }
  n->value.text = copy;
  n->valueLength = bytes;
  return 0;
}

extern "C" XQStatus jsonNumber(JsonParseContext* ctx, const void* text, uint64_t bytes, uint32_t flags) {
  const auto* chars = static_cast<const XQChar*>(text);
  const int64_t length = static_cast<int64_t>(bytes / sizeof(XQChar));
  int64_t used = 0;
  if (flags & 3) {
    int64_t v = 0;
    XQStatus st = xqzs2l(chars, length, 0, &used, &v);
    if (st != 0) return st;
    JsonNode* n = nullptr;
    st = link(ctx, kJsonInteger, &n);
    if (st == 0) n->value.integer = v;
    return st;
  }
  double v = 0;
  XQStatus st = xqzs2d(chars, length, &used, &v);
  // A real number the services cannot represent closely is kept as 0.
  if (st == kRealInexact) {
    v = 0;
    st = 0;
  }
  if (st != 0) return st;
  JsonNode* n = nullptr;
  st = link(ctx, kJsonReal, &n);
  if (st == 0) n->value.real = v;
  return st;
}

namespace {
// Parser answers that let the parse go on after the first feed.
constexpr XQStatus kParserPending = 0x803FC064u;
}  // namespace

extern "C" XQStatus jsonParse(XQ_EXT_S* jsonExt, XQJnl* jnl, const void* text, uint64_t bytes, JsonNode** root) {
  *root = nullptr;
  XQHndlp h = Exported_XQHandle;
  const XQPoolParms attrs{};
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &attrs, jnl, nullptr);
  if (!pool) return XQS_NOMEM;
  JsonParseContext ctx{jsonArrayStart, jsonCallbackArrayEnd, jsonObjectStart, jsonCallbackObjectEnd,
                       jsonNull,       jsonBoolean,          jsonNumber,      jsonString};
  ctx.pool = pool;
  XQEJsonEventOptions options{};
  options.encoding = XQ_ENC_XQCHAR;
  options.flags = 0x500;
  options.pool = pool;
  options.jnl = jnl;
  options.context = &ctx;
  auto* ext = reinterpret_cast<XQEJsonEventExt*>(jsonExt);
  XQEJsonEventParser* parser = ext->createEventParser(&ext->base, &options, jnl, nullptr);
  XQStatus st = parser ? 0 : XQS_UNAVAILABLE;
  if (parser) {
    st = parser->feed(parser, text, static_cast<int64_t>(bytes), 0);
    if (st == 0 || st == XQEJSON_FEED_MORE || st == kParserPending) {
      st = parser->feed(parser, nullptr, 0, 1);
      if (st == XQEJSON_FEED_MORE) st = 0;
    }
    xq::destroyObject(parser);
  }
  if (st != 0) {
    xq::destroyObject(pool);
    return st;
  }
  *root = ctx.root;
  return 0;
}

extern "C" XQStatus find_json_item(JsonNode* first, const XQChar* name, uint64_t bytes, JsonNode** found) {
  for (JsonNode* n = first; n; n = n->next) {
    if (n->key && n->keyLength >= bytes && std::memcmp(n->key, name, bytes) == 0) {
      *found = n;
      return 0;
    }
  }
  *found = nullptr;
  return XQS_INVALID;
}

extern "C" XQStatus restResponseWriter(RestResponseBuffer* buf, const void* bytes, uint64_t count) {
  if (count == 0) return 0;
  const uint64_t need = buf->length + count + sizeof(XQChar);
  if (need > buf->capacity) {
    uint64_t grow = count + 1;
    if (buf->capacity > grow) grow = buf->capacity;
    if (grow < 65536) grow = 65536;
    uint64_t cap = buf->capacity + grow;
    // The terminator is a whole character: a first piece larger than the
    // minimum step would otherwise leave no room for it.
    if (cap < need) cap = need;
    void* p = buf->buffer ? xq::slotFn<xq::PoolReallocFn>(buf->pool, xq::POOL_REALLOC)(buf->pool, buf->buffer, cap, 0)
                          : ufs::poolAlloc(buf->pool, cap, false);
    if (!p) return XQS_NOMEM;
    buf->buffer = p;
    buf->capacity = cap;
  }
  auto* dst = static_cast<uint8_t*>(buf->buffer);
  std::memcpy(dst + buf->length, bytes, count);
  buf->length += count;
  const XQChar zero = 0;
  std::memcpy(dst + buf->length, &zero, sizeof zero);
  return 0;
}
