// The JSON document writer: the extension object, documents, buffer
// streams and the escaping operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpr/cpr.h"
#include "xq/ext.h"
#include "xqdictionary.h"
#include "xqinstance.h"
#include "xqstring.h"

// Declared ahead because the structures point at each other: a document keeps its extension, and
// the extension's first operation hands out documents.
struct XQCJsonExt;
struct JsonDoc;
struct JsonBufferStream;

// Single bits, to be combined with OR: pretty output that skips empty values is 1 | 8 = 9.
enum : uint32_t {
  JSONDOC_PRETTY = 1,
  JSONDOC_READ_ONLY = 2,
  JSONDOC_CONVERT_MEMBERS = 4,
  JSONDOC_SKIP_EMPTY = 8,
};

// Encodings of jsonDocGetBuffer.
enum : int32_t { JSONDOC_ENC_UTF8 = 20, JSONDOC_ENC_XQCHAR = 27 };

// The stream's "buffer full" status, which counts as success.
inline constexpr XQStatus JSON_BUFFER_FULL = 0x803FC2F1;

extern "C" {

// Both converters return a status and deliver the result through the last argument. Only the
// member converter is handed the userData given in JsonDocParms.
typedef XQStatus (*JsonValueConverter)(void* value, void** converted);
typedef XQStatus (*JsonMemberConverter)(void* userData, void* value, void** converted);

// What a caller fills in to open a document. With 8-byte pointers, flags ends at byte 12 and the
// compiler pads to 16 before valueConverter.
struct JsonDocParms {
  XQDictionaryObj* root;
  uint32_t flags;
  JsonValueConverter valueConverter;
  JsonMemberConverter memberConverter;
  void* userData;
};
static_assert(offsetof(JsonDocParms, flags) == 8 && offsetof(JsonDocParms, valueConverter) == 16 &&
              offsetof(JsonDocParms, memberConverter) == 24 && offsetof(JsonDocParms, userData) == 32);

// Callers work through the function pointers and pass the document itself as the first argument.
// The pointers sit at fixed offsets, so a new field in the middle would make callers built earlier
// jump through the wrong slot.
struct JsonDoc {
  uint32_t eyecatcher;
  uint32_t pad;
  void* null1;
  XQStatus (*destroy)(JsonDoc* doc);
  // (document, key, key length in bytes (-1: NUL-terminated), XQChar text, length in characters)
  XQStatus (*addXQText)(JsonDoc* doc, const char* key, int64_t keyLength, const XQChar* text, int64_t length);
  // (document, key, key length, value object): the root takes its own reference.
  XQStatus (*addValue)(JsonDoc* doc, const char* key, int64_t keyLength, void* value);
  // out is untyped because the kind of string depends on the encoding. The caller releases the
  // string it receives.
  XQStatus (*getBuffer)(JsonDoc* doc, XQPool* pool, int32_t encoding, void** out);
  JsonBufferStream* (*getBufferStream)(JsonDoc* doc, int32_t value);
  XQCJsonExt* ext;
  XQDictionaryObj* root;
  XQStringObj* output;
  int32_t depth;
  uint32_t flags;
  // One byte plus seven of padding takes offset 88 to 96, where the next pointer is aligned.
  uint8_t readOnly;
  uint8_t pad2[7];
  JsonValueConverter valueConverter;
  JsonMemberConverter memberConverter;
  void* userData;
};
static_assert(offsetof(JsonDoc, destroy) == 16 && offsetof(JsonDoc, getBufferStream) == 48 &&
              offsetof(JsonDoc, ext) == 56 && offsetof(JsonDoc, root) == 64 && offsetof(JsonDoc, output) == 72 &&
              offsetof(JsonDoc, depth) == 80 && offsetof(JsonDoc, flags) == 84 && offsetof(JsonDoc, readOnly) == 88 &&
              offsetof(JsonDoc, valueConverter) == 96 && offsetof(JsonDoc, userData) == 112);

// One level of nesting. The dictionary field tells the two meanings of container apart, so it has
// to be tested before container is cast.
struct JsonStreamFrame {
  void* container;  // the key list of an open dictionary, or the open array
  int64_t index;
  XQDictionaryObj* dictionary;  // null for an array
  void* reserved;
};
static_assert(sizeof(JsonStreamFrame) == 32);

// Hands out the document piece by piece. getBuffer overwrites size with the count written, so the
// caller has to set it back to the buffer's capacity before the next call.
struct JsonBufferStream {
  uint32_t eyecatcher;
  uint32_t pad;
  void* null1;
  XQStatus (*destroy)(JsonBufferStream* stream);
  // (stream, buffer, in: its size, out: the bytes written)
  XQStatus (*getBuffer)(JsonBufferStream* stream, char* buffer, int64_t* size);
  JsonDoc* doc;
  int32_t value;
  uint32_t pad2;
  cpr_stack* frames;
  cpr_mem_buffer* pending;
  uint64_t pendingOffset;
  uint8_t started;
  uint8_t finished;
};
static_assert(offsetof(JsonBufferStream, doc) == 32 && offsetof(JsonBufferStream, frames) == 48 &&
              offsetof(JsonBufferStream, pendingOffset) == 64 && offsetof(JsonBufferStream, started) == 72);

// The operations start at byte 72, right after the header, and take 8 bytes each: five of them end
// at 112, where pool begins. The fields from pool on are the extension's own state, filled in by
// xqcjson().
struct XQCJsonExt {
  XQ_EXT_S hdr;
  XQStatus (*jsonDocInitialize)(XQCJsonExt* ext, const JsonDocParms* parms, JsonDoc** out);
  XQStatus (*jsonEscapeStringXQ)(XQCJsonExt* ext, XQPool* pool, const XQChar* text, int64_t count, XQChar** out,
                                 int64_t* outCount);
  XQStatus (*jsonEscapeStringU8)(XQCJsonExt* ext, XQPool* pool, const char* bytes, int64_t count, char** out,
                                 int64_t* outCount);
  int (*jsonNeedsEscapeXQ)(XQCJsonExt* ext, const XQChar* text, int64_t count);
  int (*jsonNeedsEscapeU8)(XQCJsonExt* ext, const char* bytes, int64_t count);
  XQPool* pool;
  XQLogger* logger;
  XQDictionaryExt* dictionaryExt;
  XQStringExt* stringExt;
  XQInstanceExt* instanceExt;
};
// Fails the build when a change moves an operation or the state behind it.
static_assert(offsetof(XQCJsonExt, jsonDocInitialize) == 72 && offsetof(XQCJsonExt, jsonNeedsEscapeU8) == 104 &&
              offsetof(XQCJsonExt, pool) == 112 && offsetof(XQCJsonExt, logger) == 120 &&
              offsetof(XQCJsonExt, instanceExt) == 144);

}  // extern "C"

namespace cjson {
// The implementations that xqcjson() stores in the extension's slots, so each signature has to
// match its pointer type above. The escaping functions leave the extension argument unused and
// take it only for that match.
XQStatus docInitialize(XQCJsonExt* ext, const JsonDocParms* parms, JsonDoc** out);
XQStatus escapeStringXQ(XQCJsonExt*, XQPool* pool, const XQChar* text, int64_t count, XQChar** out, int64_t* outCount);
XQStatus escapeStringU8(XQCJsonExt*, XQPool* pool, const char* bytes, int64_t count, char** out, int64_t* outCount);
int needsEscapeXQ(XQCJsonExt*, const XQChar* text, int64_t count);
int needsEscapeU8(XQCJsonExt*, const char* bytes, int64_t count);
}  // namespace cjson
