// The portable string runtime: comparisons, conversions between XQChar text,
// UTF-8, the session encoding and any encoding the kernel knows, pool
// strings, growable byte and XQChar buffers, a stack, percent-encoding, and
// printf-style formatting into pool memory or a caller buffer.
//
// Plain C functions with no global state. All memory comes from the XQPool
// the caller passes, through the pool's allocate, free and reallocate; the
// runtime never frees what the caller did not hand to it. The pool comes
// first, then the output and the address of its length (may be null), then
// the source and its length.
//
// Conversions. A transcoder that meets ill-formed input (ill-formed UTF-8, a
// lone surrogate or a unit above U+10FFFF in XQChar text) replaces it with
// U+FFFD and answers XQS_UTF8_REPLACED (0x803FE808). That status carries the
// error bit, yet the output is complete: the conversions hand it back
// terminated, with its length stored, and return the status. Any other
// failure leaves the output null and the length 0 (0x803FC002 when the pool
// has no memory). An empty source gives an empty, terminated string of
// length 0. When the kernel cannot make a transcoder for a given encoding the
// call answers 0x803FC004.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "xq/transcoder.h"
#include "xq/types.h"

// A growable byte buffer. The data block is zero-filled and 4 bytes longer
// than the capacity, so a terminator can always follow the used bytes.
struct cpr_mem_buffer {
  XQPool* pool;
  void* data;  // null until the first growth
  uint64_t used;
  uint64_t capacity;
};
static_assert(sizeof(cpr_mem_buffer) == 32);
static_assert(offsetof(cpr_mem_buffer, data) == 8);
static_assert(offsetof(cpr_mem_buffer, used) == 16);
static_assert(offsetof(cpr_mem_buffer, capacity) == 24);

// The same record for XQChar text: used counts bytes (4 per character), and
// one 0 code unit always follows the text. It starts at 64 bytes.
typedef cpr_mem_buffer cpr_string_buffer;

struct cpr_stack;
typedef XQStatus (*cpr_stack_destroy_fn)(cpr_stack* stack);

// A stack of fixed-size elements.
struct cpr_stack {
  uint32_t eyecatcher;  // "nevo"
  uint32_t pad;
  void* reserved;
  cpr_stack_destroy_fn destroy;  // cpr_stack_destroy
  uint64_t count;
  void* data;  // contiguous elements, null until the first push
  XQPool* pool;
  uint64_t capacity;  // in elements
  uint64_t elementSize;
};
static_assert(sizeof(cpr_stack) == 64);
static_assert(offsetof(cpr_stack, destroy) == 16);
static_assert(offsetof(cpr_stack, count) == 24);
static_assert(offsetof(cpr_stack, data) == 32);
static_assert(offsetof(cpr_stack, pool) == 40);
static_assert(offsetof(cpr_stack, capacity) == 48);
static_assert(offsetof(cpr_stack, elementSize) == 56);

// One parsed conversion of the format engine; zero-filled for every call.
struct cpr_format_spec {
  uint32_t length;     // bytes from the "%" through the conversion letter
  uint32_t letter;
  uint32_t flags;      // CPR_FMT_* below
  int32_t width;
  int32_t precision;
  uint32_t reserved[2];
  uint32_t sizeIndex;  // CPR_SIZE_* below
  va_list args;        // the engine's own copy of the caller's arguments
};
// va_list makes the record non-standard-layout to the compiler, yet its
// layout is plain.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(cpr_format_spec, flags) == 8);
static_assert(offsetof(cpr_format_spec, width) == 12);
static_assert(offsetof(cpr_format_spec, precision) == 16);
static_assert(offsetof(cpr_format_spec, sizeIndex) == 28);
static_assert(offsetof(cpr_format_spec, args) == 32);
#pragma GCC diagnostic pop

enum : uint32_t {
  CPR_FMT_SPACE = 0x1000,
  CPR_FMT_LEFT = 0x2000,
  CPR_FMT_PLUS = 0x4000,
  CPR_FMT_ALT = 0x8000,
  CPR_FMT_ZERO = 0x20000,
  CPR_FMT_WIDTH = 0x100000,          // digits, or taken from an argument
  CPR_FMT_WIDTH_STAR = 0x200000,
  CPR_FMT_WIDTH_STAR_POS = 0x400000,  // "*" digits "$": the digits are the width
  CPR_FMT_PREC = 0x1000000,
  CPR_FMT_PREC_STAR = 0x2000000,
  CPR_FMT_PREC_STAR_POS = 0x4000000,
  CPR_FMT_WIDTH_GIVEN = 0x700000,
  CPR_FMT_PREC_GIVEN = 0x7000000,
};
enum : uint32_t {
  CPR_SIZE_NONE, CPR_SIZE_HH, CPR_SIZE_H, CPR_SIZE_L, CPR_SIZE_LL, CPR_SIZE_J, CPR_SIZE_Z, CPR_SIZE_T, CPR_SIZE_BIG_L,
  CPR_SIZE_COUNT,
};

extern "C" {

// Comparisons: -1, 0 or 1. Bytes compare unsigned, XQChar units signed.
XQ_EXPORT int32_t cpr_strcmp(const char* a, const char* b);
XQ_EXPORT int32_t cpr_strncmp(const char* a, const char* b, size_t n);
XQ_EXPORT int32_t cpr_wstrcmp(const XQChar* a, const XQChar* b);
XQ_EXPORT int32_t cpr_wstrncmp(const XQChar* a, const XQChar* b, size_t n);
// The last of the units at index n - 1 down to 1 equal to ch; index 0 is
// never examined.
XQ_EXPORT XQChar* cpr_wcstrrchr(const XQChar* text, int64_t n, XQChar ch);

// Conversions (lengths: XQChar text in characters, other text in bytes).
XQ_EXPORT XQStatus cpr_toWstring_u8(XQPool* pool, XQChar** out, int64_t* outLen, const char* src, int64_t srcLen);
XQ_EXPORT XQStatus cpr_toWstring(XQPool* pool, XQChar** out, int64_t* outLen, const char* src, int64_t srcLen);
XQ_EXPORT XQStatus cpr_toWstring_cei(XQPool* pool, XQChar** out, int64_t* outLen, const char* src, int64_t srcLen,
                                     int32_t encoding);
XQ_EXPORT XQStatus cpr_toNstring_cei(XQPool* pool, char** out, int64_t* outLen, const XQChar* src, int64_t srcLen,
                                     int32_t encoding);
// A source length of 0 means the terminated source is measured.
XQ_EXPORT XQStatus cpr_toNstring(XQPool* pool, char** out, int64_t* outLen, const XQChar* src, int64_t srcLen);
XQ_EXPORT XQStatus cpr_toU8string(XQPool* pool, char** out, int64_t* outLen, const XQChar* src, int64_t srcLen);
// Into a caller buffer: *size is the room in bytes, then the bytes written.
// One transcoding call, no terminator; 0x803FE807 when the room is short.
XQ_EXPORT XQStatus cpr_toNstring2(char* buffer, int64_t* size, const XQChar* src, int64_t srcLen);
// With a transcoder the caller made; lengths in bytes.
XQ_EXPORT XQStatus cpr_transcode(XQPool* pool, XQTranscoder* tp, void** out, int64_t* outLen, const void* src,
                                 int64_t srcLen);
XQ_EXPORT XQStatus cpr_transcodeCei(XQPool* pool, int32_t sourceEncoding, int32_t targetEncoding, void** out,
                                    int64_t* outLen, const void* src, int64_t srcLen);

// Pool strings.
XQ_EXPORT XQStatus cpr_str_ndup(XQPool* pool, char** out, int64_t* outLen, const char* src, int64_t n);
XQ_EXPORT XQStatus cpr_wstr_ndup(XQPool* pool, XQChar** out, int64_t* outLen, const XQChar* src, int64_t n);
// Appends count (16 bits) byte strings, skipping null ones.
XQ_EXPORT char* cpr_str_build(XQPool* pool, char** str, int64_t* len, int count, ...);
// A stored length of 0, or a source length of 0, means the text is measured.
// Null, with the string and its length unchanged, when the pool has no memory.
XQ_EXPORT char* cpr_strcat(XQPool* pool, char** str, int64_t* len, const char* src, int64_t srcLen);
XQ_EXPORT XQChar* cpr_wstrcat(XQPool* pool, XQChar** str, int64_t* len, const XQChar* src, int64_t srcLen);
XQ_EXPORT char* cpr_strtok(char* str, void* unused, const char* delimiters, char** save);

// Buffers.
XQ_EXPORT cpr_mem_buffer* cpr_mem_buffer_create(XQPool* pool);
XQ_EXPORT XQStatus cpr_mem_buffer_resize(cpr_mem_buffer* buf, uint64_t capacity);
XQ_EXPORT XQStatus cpr_mem_buffer_append(cpr_mem_buffer* buf, const void* bytes, uint64_t n);
XQ_EXPORT XQStatus cpr_mem_buffer_destroy(cpr_mem_buffer* buf);
XQ_EXPORT void* cpr_mem_buffer_shallow_destroy(cpr_mem_buffer* buf);
XQ_EXPORT cpr_string_buffer* cpr_string_buffer_create(XQPool* pool);
XQ_EXPORT XQStatus cpr_string_buffer_append(cpr_string_buffer* buf, const XQChar* text, uint64_t n);
XQ_EXPORT int32_t cpr_string_buffer_ends_with(const cpr_string_buffer* buf, const XQChar* text);
// Formats with the kernel's XQChar formatter straight into the free room.
XQ_EXPORT XQStatus cpr_string_buffer_append_fmtV(cpr_string_buffer* buf, const XQChar* format, va_list args);
XQ_EXPORT XQStatus cpr_string_buffer_append_fmtLV(cpr_string_buffer* buf, const XQChar* format, int64_t length,
                                                  va_list args);
XQ_EXPORT XQStatus cpr_string_buffer_destroy(cpr_string_buffer* buf);
XQ_EXPORT void* cpr_string_buffer_shallow_destroy(cpr_string_buffer* buf);

// Extras.
// The process environment variable through the kernel option "OSENV.<name>".
// 0x803FC26A when it is unset, 0x803FC003 for a null, empty or too long name
// (more than CPR_ENV_NAME_MAX characters); the output is null on failure.
enum : int64_t { CPR_ENV_NAME_MAX = 1027 };
XQ_EXPORT XQStatus cpr_getEnv(const XQChar* name, XQPool* pool, XQChar** out, int64_t* outLen);
XQ_EXPORT void cpr_int_to_hex_string(int32_t value, char* buffer, int32_t* len);
// Escapes every byte but the RFC 3986 unreserved ones (and those of the keep
// set) as "%" and two upper-case digits; the output carries no terminator.
XQ_EXPORT XQStatus cpr_url_encode(XQPool* pool, const char* src, int32_t srcLen, const char* keep, int32_t keepLen,
                                  char** out, int32_t* outLen);
// Decodes "%" and two hexadecimal digits in place; returns the new length.
XQ_EXPORT int32_t cpr_url_decode(char* text, int32_t len);
// JSON strings. Each character below 128 that JSON text cannot hold as it
// is, and the quotation mark, slash and backslash, are escaped: backspace,
// tab, line feed, form feed and carriage return as a backslash and b, t, n,
// f or r; '"', '/' and '\' as a backslash and the character; the other
// control characters and DEL as "\u00" and two lower-case hexadecimal
// digits. Everything else is copied. The results carry no terminator.
// Whether any character needs an escape: 1 or 0.
XQ_EXPORT int cpr_json_needs_escape_u8(const char* text, int64_t count);
XQ_EXPORT int cpr_json_needs_escape_xq(const XQChar* text, int64_t count);
// The escaped text in a block of the pool of exactly its length (a copy when
// nothing needs an escape); bytes from 0x80 up are copied as they are.
// 0x803FC003 for a null pool or output, 0x803FC002 when the pool has no memory.
XQ_EXPORT XQStatus cpr_json_escape_u8(XQPool* pool, const char* text, int64_t count, char** out, int64_t* outCount);
XQ_EXPORT XQStatus cpr_json_escape_xq(XQPool* pool, const XQChar* text, int64_t count, XQChar** out,
                                      int64_t* outCount);
// The same into a caller's buffer of at least cpr_json_escape_room(count)
// bytes, for writers of JSON text; returns the bytes written. With repair,
// each ill-formed UTF-8 sequence becomes U+FFFD, so the result is always the
// inside of a JSON string; a caller escaping a text in pieces ends each piece
// before a character's first byte.
XQ_EXPORT int64_t cpr_json_escape_u8_into(char* out, const char* text, int64_t count, int32_t repair);
inline constexpr int64_t cpr_json_escape_room(int64_t count) { return 6 * count + 16; }
XQ_EXPORT cpr_stack* cpr_stack_create(XQPool* pool, uint64_t elementSize);
XQ_EXPORT void* cpr_stack_push(cpr_stack* stack, const void* element);
XQ_EXPORT void* cpr_stack_pop(cpr_stack* stack);
XQ_EXPORT void* cpr_stack_top(cpr_stack* stack);
XQ_EXPORT XQStatus cpr_stack_destroy(cpr_stack* stack);

// Formatted output (8-bit). Floats come from the kernel's number services and
// "%ls"/"%lc" take XQChar text converted to the session encoding. The engine
// keeps counting past a short buffer and answers 0x803FC0C9 with the full
// length; it writes no terminator. "%s" with a precision takes at most that
// many bytes and stops at a terminator.
XQ_EXPORT XQStatus cpr_sprintf(XQPool* pool, const char* format, char** out, int64_t* outLen, ...);
XQ_EXPORT XQStatus cpr_sprintfv(XQPool* pool, const char* format, char** out, int64_t* outLen, va_list args);
XQ_EXPORT XQStatus cpr_sprintf2(const char* format, char* buffer, int64_t* len, ...);
XQ_EXPORT XQStatus cpr_sprintf2v(const char* format, char* buffer, int64_t* len, va_list args);
XQ_EXPORT XQStatus cpr_wsprintf(XQPool* pool, const XQChar* format, XQChar** out, int64_t* outLen, ...);
XQ_EXPORT XQStatus cpr_wsprintfv(XQPool* pool, const XQChar* format, XQChar** out, int64_t* outLen,
                                 va_list args);
XQ_EXPORT XQStatus cpr_format_buff(const char* format, char* buffer, int64_t size, int64_t* resultLen,
                                   va_list args);
XQ_EXPORT XQStatus pcnt_scan(const char* pct, int64_t left, cpr_format_spec* spec);

}  // extern "C"
