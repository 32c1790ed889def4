// The kernel's string extension "xqstring" as modules call it: string
// objects of both kinds, option reads, the XQChar builder, split, format,
// splitting of plain UTF-8 text and the base-object services (xqobject.h).
#pragma once

#include "xq/ext.h"
#include "xqobject.h"

// A piece of a split plain text: it points into that text.
struct XQStringPiece {
  const char* text;
  int64_t len;
};

struct XQStringExt {
  XQ_EXT_S hdr;
  const XQBaseServices* base;
  // A UTF-8 string object from XQChar text (converted), length in characters.
  XQStatus (*u8FromXQChar)(XQStringExt* ext, void** out, XQPool* pool, const XQChar* text, int64_t length);
  // A UTF-8 string object from UTF-8 text; copy 1 copies the bytes, 0 keeps
  // the caller's text, which must outlive the object.
  XQStatus (*u8FromU8)(XQStringExt* ext, void** out, XQPool* pool, const char* text, int64_t bytes, int64_t copy);
  // An XQChar string object from XQChar text.
  XQStatus (*xqFromXQChar)(XQStringExt* ext, void** out, XQPool* pool, const XQChar* text, int64_t length);
  // An XQChar string object with the text of a string object of either kind.
  XQStatus (*toXQString)(XQStringExt* ext, const void* str, XQPool* pool, void** out);
  // An option of the kernel's name-value store as a UTF-8 or an XQChar
  // string object. A name beginning "OSENV." whose variable is unset reads as
  // the empty text with status 0; any other absent name answers 0x803FC26A.
  XQStatus (*optionU8)(XQStringExt* ext, XQPool* pool, const XQChar* name, int64_t nameLength, void** out);
  XQStatus (*optionXQ)(XQStringExt* ext, XQPool* pool, const XQChar* name, int64_t nameLength, void** out);
  // An XQChar string object from the kernel's native text (UTF-8 here).
  XQStatus (*fromNative)(XQStringExt* ext, void** out, XQPool* pool, const char* text, int64_t length);
  // An XQChar string that grows through append and appendObject; flag is 1.
  XQStatus (*builderCreate)(XQStringExt* ext, XQPool* pool, const XQChar* text, int64_t length, int64_t flag,
                            XQStringObj** out);
  // Splits a string object at every occurrence of the separator into an
  // array of string objects of the same kind (an empty separator: 0x803FC003).
  XQStatus (*split)(XQStringExt* ext, XQPool* pool, const void* str, const XQChar* separator, int64_t sepLength,
                    XQArrayObj** out);
  // Formats into a new XQChar string object. The format is XQChar text with
  // the C conversions for integers, floating-point numbers, characters and
  // "%%"; numberServices are the kernel's number services (required).
  XQStatus (*format)(XQStringExt* ext, XQPool* pool, void** out, const XQChar* format, int64_t formatLength,
                     const void* numberServices, ...);
  // Splits len bytes of plain text at every occurrence of any of the count
  // NUL-terminated delimiters (the first that matches at a position wins;
  // empty delimiters never match); empty pieces are kept, so n delimiters
  // found give n + 1 pieces. The piece array comes from pool and the caller
  // frees it there; the pieces point into text. Bad arguments: 0x803FC003.
  XQStatus (*splitText)(XQStringExt* ext, XQPool* pool, const char* text, int64_t len, const char* const* delimiters,
                        int32_t count, XQStringPiece** pieces, int64_t* pieceCount);
  // The formatter's string: a conversion string object (XQConvString) of
  // XQChar text in pool (extension, pool, text, length in characters, 0);
  // null when it cannot be made.
  void* (*makeString)(XQStringExt* ext, XQPool* pool, const XQChar* text, int64_t length, int64_t zero);
};
static_assert(offsetof(XQStringExt, base) == 72 && offsetof(XQStringExt, u8FromXQChar) == 80);
static_assert(offsetof(XQStringExt, splitText) == 160);
static_assert(offsetof(XQStringExt, makeString) == 168);

// Conversion strings ("XQConvString"): the object header, then the table of
// the string's operations; operation 19 converts the text into an encoding
// (string, out converted object, pool, encoding) and returns 0 on success.
// Encoding 20 is UTF-8. The converted object ("XQConvertedText") holds the
// bytes and their length; a negative length means the bytes end at a NUL.
// Both objects go through their destroy word (the header's release).
inline constexpr int32_t XQSTRING_ENCODING_UTF8 = 20;
typedef XQStatus (*XQStringConvertFn)(void* string, void** out, XQPool* pool, int32_t encoding);
struct XQStringOps {
  void* reserved[19];
  XQStringConvertFn convert;  // operation 19
};
static_assert(offsetof(XQStringOps, convert) == 19 * 8);
struct XQConvString {
  XQObjectHeader hdr;
  const XQStringOps* ops;
  XQPool* pool;
  XQChar* text;
  int64_t length;
};
struct XQConvertedText {
  XQObjectHeader hdr;
  XQPool* pool;
  const char* bytes;
  int64_t length;
};
