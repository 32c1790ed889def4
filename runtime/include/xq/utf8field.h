// The UTF-8 string library, continued: fixed-length fields (copy,
// concatenation, justification, trailing white space, fills and squeezes),
// searching, translation, and pattern matching with the kernel's LIKE.
//
// A field is a pointer and a byte length, padded with blanks (0x20) and not
// NUL-terminated. Texts are a pointer and a byte length; nothing past a
// length is read or written. A "character" argument points to one UTF-8
// character, read by its extent (xq/utf8.h): its first byte and the
// continuation bytes that follow it, at most one less than its sequence
// length.
//
// Whole characters: copies and concatenations into a field, and translations
// into a target that is too small, end on a whole character; a character
// that does not fit is left out entirely, never split.
//
// Searches give 0-based byte offsets, -1 for "not found". Translations give
// 0 or 0x803FE807 (the target is too small; *written receives the bytes that
// were written, which are whole characters), 0x803FC003 for a null text of
// non-zero length.
#pragma once

#include "xq/kernel.h"

extern "C" {

// ---------------------------------------------------------------------------
// Fields

// Copies the source into the field, as much of it as fits cut back to a whole
// last character (UTF8_BLENB), and pads the rest of the field with blanks.
// A null source gives a field of blanks. The two may overlap. Returns the
// bytes copied.
XQ_EXPORT int64_t xqzsu8Copy(const char* src, int64_t n, char* field, int64_t fieldBytes);
// The same; the encoding id is not read.
XQ_EXPORT int64_t xqzsu8CopyText(const char* src, int64_t n, int32_t encoding, char* field, int64_t fieldBytes);

// Writes count pieces, given as (const char* text, int64_t bytes) pairs, one
// after another into the field, with the separator character (null: none)
// before every piece but the first. A separator that does not fit, or one
// that exactly fills the field, ends the work; a piece that does not fit is
// written as far as its whole characters fit and ends the work. Returns the
// bytes written. xqzsu8Concat pads the rest of the field with blanks,
// xqzsu8Concat2 leaves it as it is.
XQ_EXPORT int64_t xqzsu8Concat(char* field, int64_t fieldBytes, const char* separator, int64_t count, ...);
XQ_EXPORT int64_t xqzsu8Concat2(char* field, int64_t fieldBytes, const char* separator, int64_t count, ...);
// Does nothing and returns 0.
XQ_EXPORT int64_t xqzsu8ConcatText(...);

// Justification letters (the low byte of the argument), either case.
enum : int32_t {
  XQ_JUSTIFY_CENTRE = 'C',  // an odd blank goes to the right
  XQ_JUSTIFY_LEFT = 'L',
  XQ_JUSTIFY_RIGHT = 'R',
  XQ_JUSTIFY_NONE = 'N',    // the text stays where it is
};
// Moves the text between the first and the last non-blank byte of the field
// to where the letter puts it and blanks the rest. *textLength and
// *textOffset (either may be null) receive its length and new offset (0 and 0
// for a field of blanks). Another letter gives 0x803FE835, moves nothing and
// reports the text where it is.
XQ_EXPORT XQStatus xqzsu8Justify(char* field, int64_t fieldBytes, int32_t letter, int64_t* textLength,
                                 int64_t* textOffset);

// White-space sets of xqzsu8StripBlanks.
enum : int32_t {
  XQ_STRIP_BLANKS = 0,  // U+0020
  XQ_STRIP_SPACES = 2,  // U+0020, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
  XQ_STRIP_WHITE = 1,   // (any other mode) those and U+0009-U+000D, U+0085
};
// The byte length of the text without the trailing characters of the mode's set.
XQ_EXPORT int64_t xqzsu8StripBlanks(const char* text, int64_t n, int32_t mode);

// Writes the character into the field as many times as a whole copy fits;
// the bytes after the last copy are left as they are. Returns the bytes
// filled (0 when the character is longer than the field).
XQ_EXPORT int64_t xqzsu8FillChars(char* field, int64_t fieldBytes, const char* character);
XQ_EXPORT int64_t xqszu8FillCharsText(char* field, int64_t fieldBytes, const char* character);

// Collapses each run of the character in the field into one, in place, and
// pads the field's end with blanks. Returns the field length.
XQ_EXPORT int64_t xqzsu8Squeeze(char* field, int64_t fieldBytes, const char* character);
XQ_EXPORT int64_t xqzsu8SqueezeText(char* field, int64_t fieldBytes, const char* character);

// ---------------------------------------------------------------------------
// Searching

// Offset of the first occurrence of the needle (bytewise); 0 for an empty
// needle. The encoding id is not read.
XQ_EXPORT int64_t xqzsu8IndexText(const char* text, int64_t n, const char* needle, int64_t m, int32_t encoding);
// Offset of the first occurrence of the character of chBytes bytes; 0 for
// an empty one.
XQ_EXPORT int64_t xqzsu8FindCharText(const char* text, int64_t n, const char* ch, int64_t chBytes,
                                     int32_t encoding);
// Offset of the first character of the text that is (FindChars) or is not
// (Verify) one of the characters of the set. An empty set holds nothing:
// FindChars gives -1, Verify 0.
XQ_EXPORT int64_t xqzsu8FindChars(const char* text, int64_t n, const char* set, int64_t setBytes);
XQ_EXPORT int64_t xqzsu8FindCharsText(const char* text, int64_t n, const char* set, int64_t setBytes);
XQ_EXPORT int64_t xqzsu8Verify(const char* text, int64_t n, const char* set, int64_t setBytes);
XQ_EXPORT int64_t xqzsu8VerifyText(const char* text, int64_t n, const char* set, int64_t setBytes);

// ---------------------------------------------------------------------------
// Translation

// Copies the source into the target with each character found in fromList
// replaced by the character at the same place in toList (the first match
// counts); each list holds `count` characters. Lists of ASCII only take the
// bytewise form, xqzsu8TransliterateLit.
XQ_EXPORT XQStatus xqzsu8Transliterate(const char* src, int64_t n, const char* toList, const char* fromList,
                                       int64_t count, char* target, int64_t capacity, int64_t* written);
XQ_EXPORT XQStatus xqzsu8TransliterateText(const char* src, int64_t n, const char* toList, const char* fromList,
                                           int64_t count, char* target, int64_t capacity, int64_t* written);
// The same for lists of `count` single bytes.
XQ_EXPORT XQStatus xqzsu8TransliterateLit(const char* src, int64_t n, const char* toList, const char* fromList,
                                          int64_t count, char* target, int64_t capacity, int64_t* written);
// Copies the source into the target with every occurrence of the word
// replaced by the replacement; an empty word copies the source unchanged.
XQ_EXPORT XQStatus xqzsu8Tranword(const char* src, int64_t n, const char* replacement, int64_t replacementBytes,
                                  const char* word, int64_t wordBytes, char* target, int64_t capacity,
                                  int64_t* written);

// ---------------------------------------------------------------------------
// LIKE

// Matches the text against the LIKE pattern with the kernel's UTF-8 services
// (xq/nlsutf8.h): '%' any run of characters, '_' one character, the escape
// character (a code point, 0 for none) before '%', '_' or itself that
// character literally. The five values after the pattern are handed to the
// kernel as they are: options (0), journal (or null), escape, out matched
// (1 or 0), reserved (0). Returns the kernel's status: 0 with *matched set;
// 0x803FC003 for a pattern with a dangling escape or a null text;
// 0x803FC32B without the kernel's national-language services, 0x803FC009
// without a kernel handle (*matched is then 0).
XQ_EXPORT XQStatus xqzsu8Like(const char* text, int64_t n, const char* pattern, int64_t m, uint32_t options,
                              XQJnl* jnl, XQChar escape, int32_t* matched, uint64_t reserved);

}  // extern "C"
