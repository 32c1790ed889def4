// The kernel's JSON extension "xqejson" as modules call it: the extension
// record's operations, the parse object that reads a JSON text and answers
// "$." path queries, and the writer that builds a JSON text.
//
// Paths: "$" is the root; ".name" selects an object member, "[n]" an array
// element, as in "$.secrets.token" or "$.hosts[0]". Paths are NUL-terminated
// XQChar text. Texts found are handed out as XQChar text with a length in
// characters; they belong to the parse object and live until it is destroyed.
#pragma once

#include <cstddef>

#include "xq/ext.h"
#include "xq/status.h"

// Statuses of the extension.
inline constexpr XQStatus XQEJSON_SYNTAX = 0x85FFC80D;      // the text is no JSON
inline constexpr XQStatus XQEJSON_ABSENT = 0x85FFC82B;      // no value at the path
inline constexpr XQStatus XQEJSON_WRONG_KIND = 0x85FFC82C;  // the value at the path is of another kind
inline constexpr XQStatus XQEJSON_BAD_PATH = 0x85FFC82D;    // the path is not of the form above
inline constexpr XQStatus XQEJSON_NESTING = 0x85FFC830;     // the writer has no container to end or write into

struct XQEJsonParser;
struct XQEJsonWriter;

// Attributes of a parse object: the encoding of the texts it parses (20,
// UTF-8, or 28, ISO-8859-1), a size hint in bytes (0: none), and flags
// (0x100 is what callers pass; the extension reads no flag).
struct XQEJsonParseAttrs {
  int64_t encoding;
  int64_t sizeHint;
  uint64_t flags;
  uint64_t reserved;
};
static_assert(sizeof(XQEJsonParseAttrs) == 32);
static_assert(offsetof(XQEJsonParseAttrs, flags) == 16);

// Parameters of a writer, seven words: the encoding of the texts it is given
// and of the text it makes (only 20), an initial capacity in bytes, the
// caller's journal, and flags (0x100, or 0x10100 for a small document; the
// extension reads no flag). The rest is zero.
struct XQEJsonWriterParms {
  int64_t inputEncoding;
  int64_t outputEncoding;
  int64_t capacity;
  XQJnl* jnl;
  uint32_t flags;
  uint32_t reserved0;
  uint64_t reserved[2];
};
static_assert(sizeof(XQEJsonWriterParms) == 56);
static_assert(offsetof(XQEJsonWriterParms, jnl) == 24 && offsetof(XQEJsonWriterParms, flags) == 32);

// The extension record: the common header, then the operations.
struct XQEJsonExt {
  XQ_EXT_S hdr;
  // Makes a parse object. Null attributes, or an encoding other than 20 or 28: 0x803FC003.
  XQStatus (*createParseObject)(XQEJsonExt* ext, const XQEJsonParseAttrs* attrs, XQEJsonParser** out, XQJnl* jnl);
  // Makes a writer whose top level is empty; the first container begun is the top level.
  XQStatus (*createWriter)(XQEJsonExt* ext, const XQEJsonWriterParms* parms, XQEJsonWriter** out, XQJnl* jnl);
};
static_assert(offsetof(XQEJsonExt, createParseObject) == 72 && offsetof(XQEJsonExt, createWriter) == 80);

// A parse object: word 2 destroys it (with every root, node and text it
// handed out). Every query takes a node it handed out (a root from parse or a
// node from findNode) and a path relative to that node; it answers 0 only
// when the path leads to a value of its kind, and finds a member or an
// element without walking the document from its top again.
struct XQEJsonParser {
  uint64_t eyecatcher;
  const char* name;
  XQStatus (*destroy)(void* parser);
  // Parses bytes of text; *root receives a handle to its top value. Flags are 1.
  XQStatus (*parse)(XQEJsonParser* p, const char* text, int64_t bytes, int64_t flags, void** root);
  XQStatus (*findString)(XQEJsonParser* p, void* root, const XQChar* path, const XQChar** text, int64_t* length);
  // An integer, or a number with no fraction within 64 bits; other numbers
  // are of another kind. An integer above 2^63 - 1 comes as its 64 bits.
  XQStatus (*findInteger)(XQEJsonParser* p, void* root, const XQChar* path, int64_t* value);
  XQStatus (*findBoolean)(XQEJsonParser* p, void* root, const XQChar* path, uint8_t* value);
  // Any number, as the double nearest to it.
  XQStatus (*findDouble)(XQEJsonParser* p, void* node, const XQChar* path, double* value);
  // Any value (null included), as a node for further queries.
  XQStatus (*findNode)(XQEJsonParser* p, void* node, const XQChar* path, void** out);
};
static_assert(offsetof(XQEJsonParser, destroy) == 16 && offsetof(XQEJsonParser, parse) == 24 &&
              offsetof(XQEJsonParser, findString) == 32 && offsetof(XQEJsonParser, findInteger) == 40 &&
              offsetof(XQEJsonParser, findBoolean) == 48 && offsetof(XQEJsonParser, findDouble) == 56 &&
              offsetof(XQEJsonParser, findNode) == 64);

enum : int32_t { XQEJSON_OBJECT = 1, XQEJSON_ARRAY = 2 };
// The literals of writeLiteral.
enum : int32_t { XQEJSON_TRUE = 4, XQEJSON_FALSE = 8 };

// A writer: word 2 destroys it. Inside an object, strings alternate between
// member names and values; any other value or a container takes the place of
// a value. The text is UTF-8 and stays the writer's. It is written into one
// buffer as the calls come, by these rules:
// - strings (names and values alike) escape only what JSON requires: the
//   quotation mark and the backslash, and the control characters U+0000 to
//   U+001F (as \b, \f, \n, \r, \t, else \u00XX, hexadecimal digits in lower
//   case); "/" and everything else stays as it is;
// - non-ASCII text passes through as UTF-8; each maximal ill-formed part of
//   the bytes given becomes U+FFFD, so that the text is always valid JSON;
// - integers in decimal; a double in the shortest form that reads back as
//   the same double ("1" for 1.0, "1e+300"), a double that is not finite as
//   null;
// - no white space between the parts.
struct XQEJsonWriter {
  uint64_t eyecatcher;
  const char* name;
  XQStatus (*destroy)(void* writer);
  XQStatus (*begin)(XQEJsonWriter* w, int32_t kind);
  XQStatus (*end)(XQEJsonWriter* w);
  XQStatus (*writeString)(XQEJsonWriter* w, const char* text, int64_t bytes, int64_t flags);
  XQStatus (*writeInteger)(XQEJsonWriter* w, int64_t value, int64_t flags);
  XQStatus (*text)(XQEJsonWriter* w, const char** text, int64_t* bytes);
  XQStatus (*writeNull)(XQEJsonWriter* w);
  // XQEJSON_TRUE or XQEJSON_FALSE; another value: 0x803FC003.
  XQStatus (*writeLiteral)(XQEJsonWriter* w, int32_t literal);
  XQStatus (*writeDouble)(XQEJsonWriter* w, double value);
};
static_assert(offsetof(XQEJsonWriter, begin) == 24 && offsetof(XQEJsonWriter, text) == 56 &&
              offsetof(XQEJsonWriter, writeNull) == 64 && offsetof(XQEJsonWriter, writeLiteral) == 72 &&
              offsetof(XQEJsonWriter, writeDouble) == 80);

// Faults and notes that tests ask of the stand-in through the kernel's
// name-value store (32-bit integers):
// - "XQEJSON.FAIL_WRITER", "XQEJSON.FAIL_READER": a countdown; the n-th
//   writer or parse object made from then on is not made (0x803FC002);
// - "XQEJSON.FAIL_BEGIN", "XQEJSON.FAIL_END", "XQEJSON.FAIL_TEXT": n; every
//   writer made while it is set fails its n-th begin, end or taking of the
//   text with 0x803FC002;
// - "XQEJSON.NOTE_PARMS" 1: each writer and parse object made notes the
//   flags it was given in "XQEJSON.WRITER_FLAGS" or "XQEJSON.READER_FLAGS"
//   and the writer's journal word in "XQEJSON.WRITER_JNL" (a pointer).
// The stand-in also exports xqejsonLiveObjects(), the number of its writers
// and parse objects not yet destroyed.

// ---------------------------------------------------------------------------
// The event parser: reads a JSON text fed in pieces and drives a table of
// eight callbacks that sits at the start of the caller's context, in this
// order: array start, array end, object start, object end, null, boolean,
// number, string. Every callback takes the context first and answers 0 or a
// status that ends the parse and becomes the feed's answer.
//
// Strings and numbers reach the callbacks as text in the option block's
// encoding (20 UTF-8, 27 XQChar, 28 ISO-8859-1; characters 28 cannot hold
// become "?"), with the length in bytes. String flag bit 0 marks a member
// name. Number flag bit 1 marks an integer of 0 or more, bit 0 a negative one; an
// integer too large for 64 bits keeps bit 0 and its full text; other numbers
// carry no flag. Option flags are accepted and not read.
//
// Feeding with final 0 keeps the text and answers 0; the feed with final 1
// (its own text may be empty) parses all that was fed and answers 0, a
// callback's status, or XQEJSON_EVENT_SYNTAX. A parser reads one text; a feed
// after the final one answers 0x803FC003. A feed may also answer
// XQEJSON_FEED_AGAIN without taking its text: the caller repeats the same
// feed.
//
// Number texts are NUL-terminated in the UTF-8 and ISO-8859-1 encodings (the
// terminator is not counted), so that a callback may read them with atol or
// strtod.
inline constexpr XQStatus XQEJSON_FEED_MORE = 0x85FFC80D;  // an answer older callers still accept
inline constexpr XQStatus XQEJSON_FEED_AGAIN = 0x803FE810;
inline constexpr XQStatus XQEJSON_EVENT_SYNTAX = 0x85FFC80E;  // what was fed is no JSON text

// The option block, 56 bytes, zero except: the encoding (i32 at 4), flags
// (i32 at 8; accepted, not read), the pool (16), the journal (24) and the
// callbacks' context (32).
struct XQEJsonEventOptions {
  int32_t reserved0;
  int32_t encoding;
  uint32_t flags;
  uint32_t reserved1;
  XQPool* pool;
  XQJnl* jnl;
  void* context;  // begins with XQEJsonEventCallbacks
  uint64_t reserved2[2];
};
static_assert(sizeof(XQEJsonEventOptions) == 56);
static_assert(offsetof(XQEJsonEventOptions, encoding) == 4 && offsetof(XQEJsonEventOptions, flags) == 8 &&
              offsetof(XQEJsonEventOptions, pool) == 16 && offsetof(XQEJsonEventOptions, jnl) == 24 &&
              offsetof(XQEJsonEventOptions, context) == 32);

struct XQEJsonEventCallbacks {
  XQStatus (*arrayStart)(void* ctx);
  XQStatus (*arrayEnd)(void* ctx);
  XQStatus (*objectStart)(void* ctx);
  XQStatus (*objectEnd)(void* ctx);
  XQStatus (*null)(void* ctx);
  XQStatus (*boolean)(void* ctx, uint32_t value);
  XQStatus (*number)(void* ctx, const void* text, uint64_t bytes, uint32_t flags);
  XQStatus (*string)(void* ctx, const void* text, uint64_t bytes, uint32_t flags);
};
static_assert(sizeof(XQEJsonEventCallbacks) == 64);

// Word 2 destroys it.
struct XQEJsonEventParser {
  uint64_t eyecatcher;
  const char* name;
  XQStatus (*destroy)(void* parser);
  XQStatus (*feed)(XQEJsonEventParser* p, const void* text, int64_t bytes, int32_t final);
};
static_assert(offsetof(XQEJsonEventParser, feed) == 24);

// The extension's third operation, after the record's first two: an event
// parser, or null for a null option block, a null context or another
// encoding. The name (may be null) is the caller's label for the parser.
//
// Test controls through the kernel's name-value store (32-bit integers):
// "XQEJSON.FAIL_EVENT_PARSER", a countdown: the n-th event parser from then
// on is not made; "XQEJSON.FEED_AGAIN" n: each parser made while it is set
// answers its first n feeds with XQEJSON_FEED_AGAIN.
typedef XQEJsonEventParser* (*XQEJsonCreateEventParserFn)(XQEJsonExt* ext, const XQEJsonEventOptions* options,
                                                          XQJnl* jnl, const char* name);
struct XQEJsonEventExt {
  XQEJsonExt base;
  XQEJsonCreateEventParserFn createEventParser;
};
static_assert(offsetof(XQEJsonEventExt, createEventParser) == 88);
