// Substitution programs: the replacement of a substitution pattern compiled
// into a small tree of nodes. Needs no Perl.
#pragma once

#include <cstdint>

#include "xq/kernel.h"

// Node types.
enum SubstNodeType : int32_t {
  SUBST_UPPER_FIRST = 1,  // \u: the child's output, first byte upper-cased
  SUBST_LOWER_FIRST = 2,  // \l: first byte lower-cased
  SUBST_UPPER = 3,        // \U: the child's output upper-cased
  SUBST_LOWER = 4,        // \L: lower-cased
  SUBST_QUOTE = 5,        // \Q: quoted
  SUBST_GROUP = 6,        // $n or ${n}: the text of group n
  SUBST_GROUP_BS = 7,     // backslash and a digit 1-9
  SUBST_LITERAL = 8,      // text
  SUBST_SEQUENCE = 9,     // the children's outputs in order
};

// A program node, from the extension pool, zero-filled.
struct SubstNode {
  SubstNode* child;  // first child (types 1-5 and 9)
  SubstNode* next;   // next sibling
  char* text;        // a literal's text (owned), null when empty
  int32_t type;
  int32_t value;     // a literal's length, or the group number (-1 refers to no group)
};

// Errors of the builder.
enum SubstError : int {
  SUBST_OK = 0,
  SUBST_NOMEM = 1,       // a node or the mode stack could not be allocated
  SUBST_BAD_DOLLAR = 2,  // a dollar sign not followed by a digit or "{"
  SUBST_BAD_AT = 3,      // an at sign followed by a character
  SUBST_BAD_BRACE = 4,   // "${" not followed by digits and "}"
};

// Token types of the tokenizer.
enum SubstTokenType : int {
  TOK_UPPER_FIRST = 1,
  TOK_LOWER_FIRST = 2,
  TOK_UPPER = 3,
  TOK_LOWER = 4,
  TOK_QUOTE = 5,
  TOK_GROUP = 6,
  TOK_GROUP_BS = 7,
  TOK_LITERAL = 8,
  TOK_END = 10,
  TOK_CLOSE = 11,      // \E
  TOK_CODEPOINT = 12,
  TOK_ERROR = 13,
};

// Tokenizer state.
struct SubstTok {
  XQPool* pool;
  char* start;      // the replacement (the tokenizer may swap letters in place)
  char* end;
  char* tokStart;   // current token
  char* tokEnd;
  int type;
  int64_t value;    // group number, code point or error code
  char* stack;      // open levels: a NUL-terminated text of L, U, Q, l, u
  int64_t stackCap;
  int64_t depth;
};

// Compiles the replacement [text, end). delimiter is the replacement's
// delimiter: with a single quote the whole text is one literal. *root
// receives the program, or on an error what was built of it (the caller
// frees it with free_substpgm). 0 or an error 1 to 4.
int build_substpgm(XQPool* pool, char* text, char* end, char delimiter, SubstNode** root);
void free_substpgm(XQPool* pool, SubstNode* node);

int setup_tok(XQPool* pool, SubstTok* tok, char* text, char* end);
int getnexttok(SubstTok* tok);
SubstNode* concat(SubstTok* tok, int* err, int level);
void free_tok(SubstTok* tok);

// A decimal number at the start of text: 0, 0x803FE810 (no number) or
// 0x803FE811 (too large for 64 bits).
XQStatus zstol(const char* text, int64_t len, bool signAllowed, int64_t* used, int64_t* value);
// A code point escape at a backslash: \xHH or \x{...} with one to four
// hexadecimal digits after leading zeros. The escape's bytes, 0 when there
// is none.
int64_t getCodePoint(const char* text, const char* end, uint32_t* cp);
// Copies [start, end) dropping each backslash and keeping the character
// after it. Bytes written.
int64_t remove_backslash(const char* start, const char* end, char* target);
