// The reply tree of the REST clients: the event parser's eight callbacks
// build JsonNode records in a pool, plain getters find members by key, and
// two writers put string lists and key=value maps into a JSON writer. Both
// REST client modules export these functions under their plain names.
#pragma once

#include <cstdint>

#include "resthelpers.h"
#include "xq/types.h"
#include "xqejson.h"

// Statuses of the map writer; returned, never journaled.
constexpr XQStatus kConfigMissingValue = 0x9ABFE063u;  // "key=" : a key with a blank value
constexpr XQStatus kConfigMissingKey = 0x9ABFE064u;    // "=value": a value with a blank key
constexpr XQStatus kConfigInvalidOption = 0x9ABFE065u; // no "=" at all
// The number callback's answer for a real number followed by other text.
constexpr XQStatus kJsonNumberTrailing = 0xFFFFFFFFu;

extern "C" {
// Parses a UTF-8 text into a tree in the pool; *first receives the first
// member (or element) of the top-level container, null when there is none.
// The out value is left alone on failure.
XQ_EXPORT XQStatus jsonParse(XQPool* pool, const char* text, uint64_t bytes, JsonNode** first);

XQ_EXPORT XQStatus jsonCallbackArrayStart(JsonParseContext* ctx);
XQ_EXPORT XQStatus jsonCallbackObjectStart(JsonParseContext* ctx);
XQ_EXPORT XQStatus jsonCallbackNull(JsonParseContext* ctx);
XQ_EXPORT XQStatus jsonCallbackBoolean(JsonParseContext* ctx, uint32_t value);
// The text is the number's UTF-8 text; flag bit 0 or 1 marks an integer.
XQ_EXPORT XQStatus jsonCallbackNumber(JsonParseContext* ctx, const void* text, uint64_t bytes, uint32_t flags);
// Flag bit 0 marks a member name. An empty text makes no node and no name.
XQ_EXPORT XQStatus jsonCallbackString(JsonParseContext* ctx, const void* text, uint64_t bytes, uint32_t flags);

// The member of the chain whose key equals the given key, else the first
// whose key begins with it; null when none does.
XQ_EXPORT JsonNode* jsonGetNode(JsonNode* chain, const char* key);
// A string member's text (inside the tree) and byte length; null and 0 for
// a missing or non-string member.
XQ_EXPORT void jsonGetNodeStringValue(JsonNode* chain, const char* key, const char** text, uint64_t* bytes);
// The same, copied NUL-terminated into the pool.
XQ_EXPORT void jsonCopyNodeStringValue(JsonNode* chain, const char* key, XQPool* pool, char** text,
                                       uint64_t* bytes);
// An integer member's value; 0x803FC003 for a missing or non-integer member.
XQ_EXPORT XQStatus jsonGetNodeInt64Value(JsonNode* chain, const char* key, int64_t* value);

XQ_EXPORT XQStatus jsonWriteCharArray(XQEJsonWriter* writer, const char* const* strings, int32_t count);
XQ_EXPORT XQStatus jsonWriteMap(XQEJsonWriter* writer, const char* const* entries, int32_t count);
}
