// The ADLS token request's reply tree: the callbacks that the JSON
// extension's event parser drives to build it, the member lookup, and the
// REST extension's reply sink. The records are the shared REST helpers'.
#pragma once

#include "resthelpers.h"

extern "C" {
// Start events and scalar values: each links one node (the start events an
// open container). 0, or 0x803FC002 when a node or a copy cannot be had.
XQ_EXPORT XQStatus jsonArrayStart(JsonParseContext* ctx);
XQ_EXPORT XQStatus jsonObjectStart(JsonParseContext* ctx);
XQ_EXPORT XQStatus jsonNull(JsonParseContext* ctx);
XQ_EXPORT XQStatus jsonBoolean(JsonParseContext* ctx, uint32_t value);
// A string: flag bit 0 marks a member name, which waits for its value; a
// name followed directly by another name is left as a null member.
XQ_EXPORT XQStatus jsonString(JsonParseContext* ctx, const void* text, uint64_t bytes, uint32_t flags);
// A number, as XQChar text of the given bytes: flag bits 0 and 1 mark an
// integer, else a real number. The number services' status when the text
// does not convert.
XQ_EXPORT XQStatus jsonNumber(JsonParseContext* ctx, const void* text, uint64_t bytes, uint32_t flags);

// Builds the tree of an XQChar JSON text through the JSON extension's event
// parser, in a pool of its own that the root's pool field hands to the
// caller. On failure the pool is gone: 0x803FC002 without a pool, 0x803FC009
// without a parser, else the parser's or a callback's status.
XQ_EXPORT XQStatus jsonParse(XQ_EXT_S* jsonExt, XQJnl* jnl, const void* text, uint64_t bytes, JsonNode** root);

// The first node along the sibling chain whose key begins with the given
// bytes; 0x803FC003 and a null node when there is none.
XQ_EXPORT XQStatus find_json_item(JsonNode* first, const XQChar* name, uint64_t bytes, JsonNode** found);

// Appends reply bytes to the buffer, keeping a zero character after the
// text; the buffer is left as it was when it cannot grow.
XQ_EXPORT XQStatus restResponseWriter(RestResponseBuffer* buf, const void* bytes, uint64_t count);
}
