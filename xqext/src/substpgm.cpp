// Substitution programs: the tokenizer of a replacement text and the tree
// builder.
#include "substpgm.h"

#include <cstring>

#include "xq/status.h"
#include "xq/utf.h"
#include "xqeprx.h"

namespace {

// Deepest nesting of \U, \L, \Q, \u and \l levels a replacement may open;
// each level is one frame of the builder and of the freeing.
constexpr int kMaxLevels = 256;
// Error of the builder beyond the four of the syntax: nesting too deep.
constexpr int kTooDeep = 5;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

SubstNode* newNode(XQPool* pool, int32_t type, int32_t value) {
  SubstNode* n = static_cast<SubstNode*>(prxAlloc(pool, sizeof(SubstNode)));
  if (n) {
    n->type = type;
    n->value = value;
  }
  return n;
}

// A literal node holding len bytes (a copy, NUL-terminated for readers).
SubstNode* newLiteral(XQPool* pool, const char* text, int64_t len, bool dropBackslashes) {
  SubstNode* n = newNode(pool, SUBST_LITERAL, 0);
  if (!n || len == 0) return n;
  n->text = static_cast<char*>(prxAlloc(pool, static_cast<size_t>(len) + 1));
  if (!n->text) {
    prxFree(pool, n);
    return nullptr;
  }
  if (dropBackslashes) {
    len = remove_backslash(text, text + len, n->text);
  } else {
    std::memcpy(n->text, text, static_cast<size_t>(len));
  }
  n->text[len] = '\0';
  n->value = static_cast<int32_t>(len);
  return n;
}

bool stackHas(const SubstTok* t, char a, char b) {
  for (int64_t i = 0; i < t->depth; ++i)
    if (t->stack[i] == a || t->stack[i] == b) return true;
  return false;
}

bool push(SubstTok* t, char letter) {
  // Grows before the letter and its NUL could run out of room: a 16-byte stack doubles on the
  // fifteenth push, when depth + 1 is 15. If that fails, stack and depth stay as they were.
  if (t->depth + 1 > t->stackCap - 2) {
    const int64_t cap = t->stackCap * 2;
    char* grown = static_cast<char*>(prxRealloc(t->pool, t->stack, static_cast<size_t>(cap)));
    if (!grown) return false;
    t->stack = grown;
    t->stackCap = cap;
  }
  t->stack[t->depth++] = letter;
  t->stack[t->depth] = '\0';
  return true;
}

char pop(SubstTok* t) {
  if (t->depth == 0) return '\0';
  const char letter = t->stack[--t->depth];
  t->stack[t->depth] = '\0';
  return letter;
}

int finish(SubstTok* t, int type, char* tokEnd, int64_t value = 0) {
  t->type = type;
  t->tokEnd = tokEnd;
  t->value = value;
  return type;
}

// Literal text from p: up to the next dollar or at sign that is not the
// last character, or a backslash before a digit or one of E L Q U l u x. A
// run that starts with backslash-x (no code point) or backslash-0 takes
// that pair first. The value says whether the run holds \$, \@ or \\.
int literalRun(SubstTok* t, char* p) {
  char* end = t->end;
  char* q = p;
  bool escapes = false;
  if (q[0] == '\\' && q + 1 < end && (q[1] == 'x' || q[1] == '0')) q += 2;
  while (q < end) {
    const char c = *q;
    if ((c == '$' || c == '@') && q + 1 < end) break;
    if (c == '\\' && q + 1 < end) {
      const char n = q[1];
      // strchr also finds the NUL that ends its string, so a backslash before a zero byte stops
      // the run as well. If it is the run's first byte, the step after the loop takes it alone, so
      // that the token is not empty and the tokenizer moves on.
      if (isDigit(n) || std::strchr("ELQUlux", n)) break;
      if (n == '$' || n == '@' || n == '\\') escapes = true;
      // Both bytes are taken together, so in \\U the second backslash cannot open a level and U is
      // plain text.
      q += 2;
      continue;
    }
    ++q;
  }
  if (q == p) ++q;
  return finish(t, TOK_LITERAL, q, escapes ? 1 : 0);
}

// A number beyond 32 bits becomes -1, for which xqeprxExeTree writes nothing, rather than being
// cut to some other group's number.
int groupValue(int64_t v, XQStatus rc) {
  return rc != 0 || v > INT32_MAX ? -1 : static_cast<int>(v);
}

}  // namespace

XQStatus zstol(const char* text, int64_t len, bool signAllowed, int64_t* used, int64_t* value) {
  int64_t i = 0;
  bool negative = false;
  if (signAllowed && i < len && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const int64_t first = i;
  uint64_t v = 0;
  bool tooLarge = false;
  for (; i < len && isDigit(text[i]); ++i) {
    const uint64_t d = static_cast<uint64_t>(text[i] - '0');
    // Tested before multiplying, so v stays within INT64_MAX and can be negated. With v
    // 922337203685477580, a 7 gives exactly INT64_MAX, while an 8 lowers the limit to
    // 922337203685477579 and is too large. Later digits are still consumed, so that getnexttok
    // finds the brace after the number.
    if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) tooLarge = true;
    if (!tooLarge) v = v * 10 + d;
  }
  if (i == first) {
    if (used) *used = 0;
    if (value) *value = 0;
    return XQS_NO_NUMBER;
  }
  if (used) *used = i;
  if (value) *value = tooLarge ? 0 : (negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
  return tooLarge ? XQS_NUMBER_TOO_LARGE : 0;
}

int64_t getCodePoint(const char* text, const char* end, uint32_t* cp) {
  if (end - text < 3 || text[0] != '\\' || text[1] != 'x') return 0;
  if (text[2] == '{') {
    const char* q = text + 3;
    int zeros = 0;
    for (; q < end && *q == '0'; ++q) ++zeros;
    int digits = 0;
    uint32_t v = 0;
    for (; q < end && hexValue(*q) >= 0; ++q) {
      // Only four digits enter v, which thus stays within 0xFFFF; further ones are just counted,
      // for the test below to refuse. \x{0041} has two zeros and two digits, gives 65 and returns
      // 8; \x{0} passes through its zero, while \x{} does not.
      if (++digits <= 4) v = v * 16 + static_cast<uint32_t>(hexValue(*q));
    }
    if (digits > 4 || (digits == 0 && zeros == 0) || q >= end || *q != '}') return 0;
    *cp = v;
    return q + 1 - text;
  }
  if (end - text >= 4 && hexValue(text[2]) >= 0 && hexValue(text[3]) >= 0) {
    *cp = static_cast<uint32_t>(hexValue(text[2]) * 16 + hexValue(text[3]));
    return 4;
  }
  return 0;
}

int64_t remove_backslash(const char* start, const char* end, char* target) {
  int64_t w = 0;
  for (const char* p = start; p < end; ++p) {
    if (*p == '\\' && ++p == end) break;
    target[w++] = *p;
  }
  return w;
}

int setup_tok(XQPool* pool, SubstTok* tok, char* text, char* end) {
  std::memset(tok, 0, sizeof *tok);
  tok->pool = pool;
  tok->start = text;
  tok->end = end;
  tok->tokStart = tok->tokEnd = text;
  tok->stackCap = 16;
  tok->stack = static_cast<char*>(prxAlloc(pool, static_cast<size_t>(tok->stackCap)));
  return tok->stack ? 0 : SUBST_NOMEM;
}

void free_tok(SubstTok* tok) {
  prxFree(tok->pool, tok->stack);
  tok->stack = nullptr;
  tok->depth = 0;
}

int getnexttok(SubstTok* t) {
  char* p = t->tokEnd;
  char* end = t->end;
  t->tokStart = p;
  if (p >= end) return finish(t, TOK_END, p);

  const char c = *p;
  if (c == '\\' && p + 1 < end) {
    const char n = p[1];
    if (n >= '1' && n <= '9') return finish(t, TOK_GROUP_BS, p + 2, n - '0');
    switch (n) {
      case 'L':
      case 'U':
        // A new \L or \U closes the open \L or \U levels one by one first.
        if (stackHas(t, 'L', 'U')) {
          // The close is empty, so the next call reads the same escape with one level fewer open.
          // \Ua\Lb gives an upper level, a, a close that pops U, then a lower level and b.
          pop(t);
          return finish(t, TOK_CLOSE, p);
        }
        // \L\u and \U\l are read as \u\L and \l\U.
        if (p + 3 < end && p[2] == '\\' && p[3] == (n == 'L' ? 'u' : 'l')) {
          p[3] = n;
          p[1] = n == 'L' ? 'u' : 'l';
          return getnexttok(t);
        }
        if (!push(t, n)) return finish(t, TOK_ERROR, p, SUBST_NOMEM);
        return finish(t, n == 'L' ? TOK_LOWER : TOK_UPPER, p + 2);
      case 'Q':
      case 'l':
      case 'u':
        if (!push(t, n)) return finish(t, TOK_ERROR, p, SUBST_NOMEM);
        return finish(t, n == 'Q' ? TOK_QUOTE : n == 'l' ? TOK_LOWER_FIRST : TOK_UPPER_FIRST, p + 2);
      case 'E': {
        // Closing a \l or \u level does not use up the \E: it closes the
        // level around it too.
        const char letter = pop(t);
        return finish(t, TOK_CLOSE, letter == 'l' || letter == 'u' ? p : p + 2);
      }
      case 'x': {
        uint32_t cp = 0;
        const int64_t len = getCodePoint(p, end, &cp);
        if (len > 0) return finish(t, TOK_CODEPOINT, p + len, cp);
        return literalRun(t, p);
      }
      default:
        return literalRun(t, p);
    }
  }
  if (c == '$' && p + 1 < end) {
    int64_t used = 0;
    int64_t v = 0;
    if (isDigit(p[1])) {
      // All digits belong to the number, so $12 is group 12, while \12 is group 1 followed by the
      // text 2.
      const XQStatus rc = zstol(p + 1, end - p - 1, false, &used, &v);
      return finish(t, TOK_GROUP, p + 1 + used, groupValue(v, rc));
    }
    if (p[1] == '{') {
      if (p + 2 < end && isDigit(p[2])) {
        const XQStatus rc = zstol(p + 2, end - p - 2, false, &used, &v);
        char* q = p + 2 + used;
        if (q < end && *q == '}') return finish(t, TOK_GROUP, q + 1, groupValue(v, rc));
      }
      return finish(t, TOK_ERROR, p, SUBST_BAD_BRACE);
    }
    return finish(t, TOK_ERROR, p, SUBST_BAD_DOLLAR);
  }
  if (c == '@' && p + 1 < end) return finish(t, TOK_ERROR, p, SUBST_BAD_AT);
  return literalRun(t, p);
}

// Builds one level: tokens become linked siblings until the level closes, and a token that opens a
// level recurses for its child. Each recursion matches one push on the tokenizer's stack, and each
// close above level 0 one pop. On a token error the nodes linked so far are still returned, for
// the caller to free.
SubstNode* concat(SubstTok* t, int* err, int level) {
  XQPool* pool = t->pool;
  SubstNode* first = nullptr;
  SubstNode* last = nullptr;
  int count = 0;
  for (;;) {
    const int type = getnexttok(t);
    SubstNode* node = nullptr;
    // At the end of the text each further call gives TOK_END again, so levels left open without \E
    // all end here.
    if (type == TOK_END) break;
    if (type == TOK_CLOSE) {
      if (level > 0) break;
      // A \E that closes no level is empty: the text after it stays.
      if (t->tokEnd == t->tokStart) t->tokEnd += 2;
      continue;
    }
    if (type == TOK_ERROR) {
      *err = static_cast<int>(t->value);
      break;
    }
    switch (type) {
      case TOK_UPPER_FIRST:
      case TOK_LOWER_FIRST:
      case TOK_UPPER:
      case TOK_LOWER:
      case TOK_QUOTE:
        // Level 255 may not open another, which bounds the recursion. The break leaves only the
        // switch; the err test at the loop's end stops the level, and build_substpgm returns 5.
        if (level + 1 >= kMaxLevels) {
          *err = kTooDeep;
          break;
        }
        // The token type is stored as the node type, so the TOK_ and SUBST_ values from 1 to 7
        // have to stay equal.
        node = newNode(pool, type, 0);
        if (!node) {
          *err = SUBST_NOMEM;
          break;
        }
        node->child = concat(t, err, level + 1);
        // A level with nothing in it, such as \Q\E, leaves no node. After an error the node is
        // kept even without a child, and is linked and freed with the rest.
        if (!node->child && *err == 0) {
          prxFree(pool, node);
          node = nullptr;
        }
        break;
      case TOK_GROUP:
      case TOK_GROUP_BS:
        node = newNode(pool, type, static_cast<int32_t>(t->value));
        if (!node) *err = SUBST_NOMEM;
        break;
      case TOK_LITERAL:
        node = newLiteral(pool, t->tokStart, t->tokEnd - t->tokStart, t->value != 0);
        if (!node) *err = SUBST_NOMEM;
        break;
      case TOK_CODEPOINT: {
        uint8_t utf8[4];
        int64_t written = 0;
        UTF32_UTF8(static_cast<uint32_t>(t->value), utf8, sizeof utf8, &written);
        node = newLiteral(pool, reinterpret_cast<const char*>(utf8), written, false);
        if (!node) *err = SUBST_NOMEM;
        break;
      }
      default:
        break;
    }
    if (node) {
      if (last) {
        last->next = node;
      } else {
        first = node;
      }
      last = node;
      ++count;
    }
    if (*err != 0) break;
  }
  if (count <= 1) return first;
  SubstNode* seq = newNode(pool, SUBST_SEQUENCE, count);
  if (!seq) {
    *err = SUBST_NOMEM;
    // The children are linked: free them as one sequence would be.
    while (first) {
      SubstNode* next = first->next;
      first->next = nullptr;
      free_substpgm(pool, first);
      first = next;
    }
    return nullptr;
  }
  seq->child = first;
  return seq;
}

int build_substpgm(XQPool* pool, char* text, char* end, char delimiter, SubstNode** root) {
  *root = nullptr;
  if (delimiter == '\'') {
    *root = newLiteral(pool, text, end - text, false);
    return *root ? SUBST_OK : SUBST_NOMEM;
  }
  SubstTok tok;
  if (setup_tok(pool, &tok, text, end) != 0) return SUBST_NOMEM;
  int err = 0;
  SubstNode* program = concat(&tok, &err, 0);
  free_tok(&tok);
  // Empty text or only empty levels, as in \U\E, build nothing. An empty literal takes the place
  // of the null root, because xqeprxSubstitute ends its loop on a null program before it replaces
  // anything.
  if (!program && err == 0) {
    program = newNode(pool, SUBST_LITERAL, 0);
    if (!program) err = SUBST_NOMEM;
  }
  *root = program;
  return err;
}

// Frees the node and what lies below it but not its own siblings; a sequence walks those itself,
// reading next before each child is freed. Null is accepted, as a level kept after an error may
// have no child.
void free_substpgm(XQPool* pool, SubstNode* node) {
  if (!node) return;
  switch (node->type) {
    case SUBST_UPPER_FIRST:
    case SUBST_LOWER_FIRST:
    case SUBST_UPPER:
    case SUBST_LOWER:
    case SUBST_QUOTE:
      free_substpgm(pool, node->child);
      break;
    case SUBST_LITERAL:
      prxFree(pool, node->text);
      break;
    case SUBST_SEQUENCE:
      for (SubstNode* c = node->child; c;) {
        SubstNode* next = c->next;
        free_substpgm(pool, c);
        c = next;
      }
      break;
    default:
      break;
  }
  prxFree(pool, node);
}
