// The request-body source and the two end-of-container callbacks shared by
// the REST clients.
#include "resthelpers.h"

#include <cstring>

#include "xq/kernel.h"

extern "C" XQStatus httpRestRequestReader(RestRequestBody* body, void* target, uint64_t* count) {
  if (body->position < body->length) {
    // With 10 bytes and room for 4, successive calls hand out 4, 4 and 2; the third also reaches
    // the end and answers kRestBodyEnd along with its bytes.
    uint64_t n = body->length - body->position;
    if (n > *count) n = *count;
    if (n > 0) std::memcpy(target, body->data + body->position, n);
    body->position += n;
    *count = n;
    if (body->position < body->length) return 0;
  }
  ++body->readCount;
  // Rewinding lets the same body be read again from its start.
  body->position = 0;
  return kRestBodyEnd;
}

extern "C" XQStatus jsonAddNodeToTree(JsonParseContext* ctx, uint32_t kind, JsonNode** out) {
  XQPool* pool = ctx->pool;
  auto* n = pool ? static_cast<JsonNode*>(
                       xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, sizeof(JsonNode), xq::POOL_ZERO_FILL))
                 : nullptr;
  if (!n) return 0x803FC002u;
  n->kind = kind;
  n->key = ctx->pendingKey;
  n->keyLength = ctx->pendingKeyLength;
  // The key now belongs to this node; clearing it keeps the next node from inheriting it.
  ctx->pendingKey = nullptr;
  ctx->pendingKeyLength = 0;
  JsonNode* cur = ctx->current;
  if (!cur) {
    n->pool = pool;
    ctx->root = n;
  } else if ((cur->kind == kJsonArray || cur->kind == kJsonObject) && !cur->value.child) {
    cur->value.child = n;
    n->parent = cur;
  } else {
    // In [1,2] the 1 becomes the array's child, and the 2 becomes the next of the 1 and shares its
    // parent.
    cur->next = n;
    n->parent = cur->parent;
  }
  ctx->current = n;
  ctx->opened = (kind == kJsonArray || kind == kJsonObject) ? 1 : 0;
  if (out) *out = n;
  return 0;
}

namespace {

XQStatus closeContainer(JsonParseContext* ctx, uint32_t emptyKind) {
  ctx->pendingKey = nullptr;
  ctx->pendingKeyLength = 0;
  if (ctx->current == nullptr) return 0;
  // After a child the current node is that child: step up to the container.
  if (ctx->opened == 0) ctx->current = ctx->current->parent;
  ctx->opened = 0;
  // {"a":""} also ends here as an empty object, since its only member made no node.
  if (ctx->current != nullptr && ctx->current->value.child == nullptr) ctx->current->kind = emptyKind;
  return 0;
}

}  // namespace

extern "C" XQStatus jsonCallbackArrayEnd(JsonParseContext* ctx) { return closeContainer(ctx, kJsonEmptyArray); }

extern "C" XQStatus jsonCallbackObjectEnd(JsonParseContext* ctx) { return closeContainer(ctx, kJsonEmptyObject); }
