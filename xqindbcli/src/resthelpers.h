// The REST helper records and callbacks that the adapter's REST clients and
// the file-system extension's token request share: the request-body source
// handed to the REST extension, the reply sink's buffer, and the reply tree
// that the JSON extension's event parser builds through eight callbacks.
// The layouts are exchanged with those extensions and must not change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/types.h"

// The REST extension's answer from a request-body source: the body has been
// read to its end.
constexpr XQStatus kRestBodyEnd = 0x80BFCA00u;

// Kinds of a reply-tree node. A closed container without children takes the
// "empty" kind, so that the linking of later nodes never adopts a child into it.
enum JsonNodeKind : uint32_t {
  kJsonArray = 1,
  kJsonObject = 2,
  kJsonNull = 3,  // also a member name followed directly by another name
  kJsonBoolean = 4,
  kJsonString = 5,
  kJsonInteger = 6,
  kJsonReal = 7,
  kJsonEmptyArray = 8,
  kJsonEmptyObject = 9,
};

// One node of the reply tree, allocated zero-filled from the tree's pool.
struct JsonNode {
  XQPool* pool;  // root only: the pool that holds the whole tree
  JsonNode* next;
  JsonNode* parent;
  const void* key;  // member name; null for array elements and the root
  uint64_t keyLength;    // in bytes
  uint64_t valueLength;  // string nodes: in bytes
  uint32_t kind;
  union {
    JsonNode* child;  // arrays and objects: first child
    const void* text; // strings
    uint8_t boolean;
    int64_t integer;
    double real;
  } value;
};
static_assert(sizeof(JsonNode) == 64);
static_assert(offsetof(JsonNode, next) == 8);
static_assert(offsetof(JsonNode, parent) == 16);
static_assert(offsetof(JsonNode, key) == 24);
static_assert(offsetof(JsonNode, keyLength) == 32);
static_assert(offsetof(JsonNode, valueLength) == 40);
static_assert(offsetof(JsonNode, kind) == 48);
static_assert(offsetof(JsonNode, value) == 56);

struct JsonParseContext;
typedef XQStatus (*JsonEventFn)(JsonParseContext*);
typedef XQStatus (*JsonBooleanFn)(JsonParseContext*, uint32_t value);
typedef XQStatus (*JsonTextFn)(JsonParseContext*, const void* text, uint64_t bytes, uint32_t flags);

// The callbacks' context: the callback table in the order the JSON
// extension expects it, then the builder state.
struct JsonParseContext {
  JsonEventFn arrayStart;
  JsonEventFn arrayEnd;
  JsonEventFn objectStart;
  JsonEventFn objectEnd;
  JsonEventFn null;
  JsonBooleanFn boolean;
  JsonTextFn number;
  JsonTextFn string;
  XQPool* pool;
  JsonNode* root;
  JsonNode* current;  // the node last added, or the container just closed
  const void* pendingKey;
  uint64_t pendingKeyLength;  // in bytes
  uint32_t opened;            // 1 right after an array or object start
};
static_assert(offsetof(JsonParseContext, string) == 56);
static_assert(offsetof(JsonParseContext, pool) == 64);
static_assert(offsetof(JsonParseContext, root) == 72);
static_assert(offsetof(JsonParseContext, current) == 80);
static_assert(offsetof(JsonParseContext, pendingKey) == 88);
static_assert(offsetof(JsonParseContext, pendingKeyLength) == 96);
static_assert(offsetof(JsonParseContext, opened) == 104);
static_assert(sizeof(JsonParseContext) == 112);

// The request-body source's context.
struct RestRequestBody {
  uint8_t readCount;  // one more each time the body has been read to its end
  const uint8_t* data;
  uint64_t length;    // in bytes
  uint64_t position;  // next byte to hand out
};
static_assert(offsetof(RestRequestBody, data) == 8);
static_assert(offsetof(RestRequestBody, length) == 16);
static_assert(offsetof(RestRequestBody, position) == 24);
static_assert(sizeof(RestRequestBody) == 32);

// The reply sink's context: the text is always followed by a zero character.
struct RestResponseBuffer {
  XQPool* pool;
  uint64_t capacity;  // in bytes
  void* buffer;
  uint64_t length;    // in bytes, the terminator not counted
};
static_assert(offsetof(RestResponseBuffer, capacity) == 8);
static_assert(offsetof(RestResponseBuffer, buffer) == 16);
static_assert(offsetof(RestResponseBuffer, length) == 24);
static_assert(sizeof(RestResponseBuffer) == 32);

extern "C" {
// Copies at most *count bytes of the body from the read position into the
// target and sets *count to the bytes copied. When the position reaches the
// body's end it counts a completed read, rewinds to the start and answers
// kRestBodyEnd; a call that finds the position already at the end leaves
// *count as it was passed in.
XQ_EXPORT XQStatus httpRestRequestReader(RestRequestBody* body, void* target, uint64_t* count);
// Links a new node of the kind, allocated zero-filled from the context's
// pool: the root when there is none yet, else the first child of an open
// container that has none, else the next sibling of the current node. The
// pending member name becomes its key; the node becomes the current node.
// 0x803FC002 when the allocation fails.
XQ_EXPORT XQStatus jsonAddNodeToTree(JsonParseContext* ctx, uint32_t kind, JsonNode** out);
// The end of an array or object: the container just closed becomes the
// current node, and an empty one takes the empty kind. A member name still
// pending (its value was an empty string, which makes no node) ends with its
// container. Always 0.
XQ_EXPORT XQStatus jsonCallbackArrayEnd(JsonParseContext* ctx);
XQ_EXPORT XQStatus jsonCallbackObjectEnd(JsonParseContext* ctx);
}
