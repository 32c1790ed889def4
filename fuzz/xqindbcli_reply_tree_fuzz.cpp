// The REST clients' reply tree in two modes, chosen by the first byte:
// - even: the rest is reply text, parsed through the JSON extension loaded
//   by name, then read with the getters;
// - odd: the rest is a sequence of parser events driving the eight callbacks
//   directly: a byte names the event, booleans take the next byte, numbers
//   and strings a length byte, a flags byte and that many bytes of text.
// In both the tree must stay well formed: every child's parent is its
// container, the empty kinds have no children, kinds are 1 to 9, and no
// member name is still pending once its container has ended. Every pool the
// input made is gone afterwards.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqindbcli_reply_tree_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqindbcli_reply_tree_fuzz
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "json_tree.h"
#include "xq/ext.h"
#include "xq/kernel.h"
#include "xqk/host.h"

namespace {

XQHndlp handle() {
  static XQHndlp h = [] {
    XQHndlp k = xqk::boot();
    xqextent(k);
    return k;
  }();
  return h;
}

void check(const JsonNode* root) {
  if (!root) return;
  if (root->parent) std::abort();
  std::vector<const JsonNode*> todo{root};
  while (!todo.empty()) {
    const JsonNode* n = todo.back();
    todo.pop_back();
    if (n->kind < 1 || n->kind > 9) std::abort();
    if ((n->kind == kJsonEmptyArray || n->kind == kJsonEmptyObject) && n->value.child) std::abort();
    if (n->kind == kJsonArray || n->kind == kJsonObject) {
      for (const JsonNode* c = n->value.child; c; c = c->next) {
        if (c->parent != n) std::abort();
        todo.push_back(c);
      }
    }
  }
}

void read(JsonNode* first, XQPool* pool) {
  const char* text = nullptr;
  uint64_t length = 0;
  int64_t value = 0;
  for (const char* key : {"id", "state", "output", "appInfo", "Message", ""}) {
    jsonGetNodeStringValue(first, key, &text, &length);
    if (text && text[length] != '\0') std::abort();
    jsonGetNodeInt64Value(first, key, &value);
    char* copy = nullptr;
    jsonCopyNodeStringValue(first, key, pool, &copy, &length);
    if (copy && copy[length] != '\0') std::abort();
  }
  if (JsonNode* output = jsonGetNode(first, "output"))
    if (output->kind == kJsonObject) jsonGetNodeStringValue(output->value.child, "ename", &text, &length);
}

void drive(JsonParseContext* ctx, const uint8_t* data, size_t size) {
  size_t at = 0;
  auto next = [&]() -> int { return at < size ? data[at++] : -1; };
  for (int op = next(); op >= 0; op = next()) {
    XQStatus st = 0;
    switch (op % 8) {
      case 0: st = jsonCallbackArrayStart(ctx); break;
      case 1: st = jsonCallbackArrayEnd(ctx); break;
      case 2: st = jsonCallbackObjectStart(ctx); break;
      case 3: st = jsonCallbackObjectEnd(ctx); break;
      case 4: st = jsonCallbackNull(ctx); break;
      case 5: st = jsonCallbackBoolean(ctx, static_cast<uint32_t>(next())); break;
      default: {
        const int n = next(), flags = next();
        if (n < 0 || flags < 0) return;
        const size_t len = std::min(static_cast<size_t>(n), size - at);
        // The parser's number texts end in a NUL: keep that promise here.
        const std::string text(reinterpret_cast<const char*>(data + at), len);
        at += len;
        st = op % 8 == 6 ? jsonCallbackNumber(ctx, text.c_str(), text.size(), static_cast<uint32_t>(flags))
                         : jsonCallbackString(ctx, text.c_str(), text.size(), static_cast<uint32_t>(flags));
      }
    }
    if ((op % 8 == 1 || op % 8 == 3) && ctx->pendingKey) std::abort();
    if (st != 0 && st != kJsonNumberTrailing) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XQHndlp h = handle();
  if (size == 0) return 0;
  const size_t pools = xqk::livePools();
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "reply tree fuzz");
  if (!pool) std::abort();
  if (data[0] & 1) {
    JsonParseContext ctx{};
    ctx.pool = pool;
    drive(&ctx, data + 1, size - 1);
    check(ctx.root);
  } else {
    JsonNode* first = nullptr;
    const XQStatus st = jsonParse(pool, reinterpret_cast<const char*>(data + 1), size - 1, &first);
    if (st == 0) {
      if (first) check(first->parent ? first->parent : first);
      read(first, pool);
    } else if (first) {
      std::abort();
    }
  }
  xq::destroyObject(pool);
  if (xqk::livePools() != pools) std::abort();
  return 0;
}
