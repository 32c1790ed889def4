// Pattern translation: taking a pattern text apart (operator, delimiters,
// body, replacement, modifiers) with its refusals, and the pre-pass that
// rewrites quoting and case escapes and checks look-behind assertions.
// Needs no Perl.
#pragma once

#include <cstdint>

#include "xq/utf8.h"
#include "xqeprx.h"

// A pattern text taken apart. The body and the replacement are copies in
// pool blocks that prxReleasePattern frees.
struct PrxPattern {
  const char* text;     // from the first non-white character
  int64_t textLen;      // to the last non-blank one
  bool substitution;
  char open;            // delimiters of the body
  char close;
  char* body;           // work buffer of the text length + 2 bytes
  int64_t bodyLen;
  char* repl;           // replacement of a substitution
  int64_t replLen;
  char replDelimiter;   // the replacement's opening delimiter
  char replClose;
  uint32_t flags;       // modifier flags
  uint32_t perlFlags;   // flags for Perl's compiler
  bool global;          // modifier g, where it is accepted
};

// Takes the pattern text apart. 0, a refusal with its detail inserts in the
// request, 0x803FC002, or 0x803FC003 when the text is not well-formed UTF-8.
// The modifier flags read are in pat->flags whatever the result. With
// acceptCG the modifiers c and g are taken with their Perl meaning (g sets
// pat->global) and only e is refused.
XQStatus prxSplitPattern(XQPool* pool, const char* text, int64_t len, PrxPattern* pat, XQEPrxRequest* req,
                         bool acceptCG = false);
void prxReleasePattern(XQPool* pool, PrxPattern* pat);

// The pre-pass over a body of len bytes in a buffer of cap bytes: 0 when the
// rewritten body fitted and replaced the text (*newLen its length), else the
// length it needs (the text unchanged). *status: 0, a look-behind refusal
// (0x9A3FF018, 0x9A3FF019), 0x9A3FF01A for groups nested deeper than
// PRX_MAX_GROUP_DEPTH, or 0x803FC002.
int64_t prepattern(XQPool* pool, char* text, int64_t len, int64_t cap, int64_t* newLen, XQStatus* status);
// The pre-pass as compiling runs it: first in the body's own buffer, then,
// when the result needs more room, in a copy of at least twice the length.
// 0 with *text and *newLen the rewritten body (in body or in *doubled,
// which the caller frees), a look-behind refusal, 0x803FC002, or 0x803FC003
// when the result is not well-formed UTF-8.
XQStatus prxPrepareBody(XQPool* pool, char* body, int64_t len, char** text, int64_t* newLen, char** doubled);
// Whether a quantifier in braces starts at p ("{"): digits and at most one
// comma, then "}", with at least one digit or the comma.
bool validBraceQuantifier(const char* p, int64_t left);
// Index of the first occurrence of c, or -1 (also for a length of 0).
int64_t zstrpos(const char* text, int64_t len, char c);
// Copies trace text, each %x{hhhh} (four lower-case hexadecimal digits)
// replaced by that code point in UTF-8. Bytes written; target may be the
// trace itself (the text never grows).
int64_t prxlogmv(const char* trace, int64_t len, char* target);
// Whether text is well-formed UTF-8.
inline bool prxWellFormed(const char* text, int64_t len) {
  return len <= 0 || xqzsu8ValidChars(text, len, nullptr) == 0;
}
