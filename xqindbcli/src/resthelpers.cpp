// The request-body source and the two end-of-container callbacks shared by
// the REST clients.
#include "resthelpers.h"

#include <cstring>

extern "C" XQStatus httpRestRequestReader(RestRequestBody* body, void* target, uint64_t* count) {
  if (body->position < body->length) {
    uint64_t n = body->length - body->position;
    if (n > *count) n = *count;
    if (n > 0) std::memcpy(target, body->data + body->position, n);
    body->position += n;
    *count = n;
    if (body->position < body->length) return 0;
  }
  ++body->readCount;
  body->position = 0;
  return kRestBodyEnd;
}

namespace {

XQStatus closeContainer(JsonParseContext* ctx, uint32_t emptyKind) {
  if (ctx->current == nullptr) return 0;
  // After a child the current node is that child: step up to the container.
  if (ctx->opened == 0) ctx->current = ctx->current->parent;
  ctx->opened = 0;
  if (ctx->current != nullptr && ctx->current->value.child == nullptr) ctx->current->kind = emptyKind;
  return 0;
}

}  // namespace

extern "C" XQStatus jsonCallbackArrayEnd(JsonParseContext* ctx) { return closeContainer(ctx, kJsonEmptyArray); }

extern "C" XQStatus jsonCallbackObjectEnd(JsonParseContext* ctx) { return closeContainer(ctx, kJsonEmptyObject); }
