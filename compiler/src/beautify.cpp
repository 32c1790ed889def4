// The beautifier: re-indents generated C source. A first pass gives each byte
// a class (code, comment, literal, number, keyword, identifier, preprocessor
// line); a second pass lays the code out by braces and single statements,
// changing only blanks and tabs.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "broker.h"
#include "xq/kernel.h"

using namespace xq;

namespace imc {

namespace {

enum Cls : uint8_t {
  C_CODE = 0,
  C_BLOCK = 1,
  C_LINE = 2,
  C_STRING = 3,
  C_CHAR = 4,
  C_NUMBER = 5,
  C_KEYWORD = 6,
  C_IDENT = 7,
  C_PREPRO = 8,
  C_SLASH = 9,
  C_STAR = 10,
  C_ESCAPE = 11,
  STATES = 12,
};

enum : int {
  INDENT_STEP = 4,
  INDENT_MAX = 76,
  STACK_DEPTH = 10,
  KEYWORD_MAX = 19,  // identifiers this long or longer are never keywords
};
enum : size_t { OUT_GROWTH = 131072, OUT_MARGIN = 82 };

bool isDigit(unsigned b) { return b >= '0' && b <= '9'; }
bool isIdent(unsigned b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || (b >= 192 && b <= 214) || b >= 216;
}
bool isHexOrX(unsigned b) { return (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F') || b == 'x' || b == 'X'; }

struct StateTable {
  uint8_t next[STATES][256];
};

StateTable makeTable() {
  StateTable t{};
  for (unsigned b = 0; b < 256; ++b) {
    // Transitions shared by the states inside code: literals and slashes.
    auto afterToken = [b](uint8_t stay, bool stays) -> uint8_t {
      if (stays) return stay;
      if (b == '"') return C_STRING;
      if (b == '\'') return C_CHAR;
      if (b == '/') return C_SLASH;
      return C_CODE;
    };
    uint8_t code = C_CODE;
    if (b == '"') code = C_STRING;
    else if (b == '#') code = C_PREPRO;
    else if (b == '\'') code = C_CHAR;
    else if (b == '/') code = C_SLASH;
    else if (isDigit(b)) code = C_NUMBER;
    else if (isIdent(b)) code = C_IDENT;
    t.next[C_CODE][b] = code;
    t.next[C_BLOCK][b] = b == '*' ? C_STAR : C_BLOCK;
    t.next[C_LINE][b] = b == '\n' || b == 0 ? C_CODE : C_LINE;
    t.next[C_STRING][b] = b == '"' ? C_CODE : b == '\\' ? C_ESCAPE : C_STRING;
    t.next[C_CHAR][b] = b == '\'' ? C_CODE : b == '\\' ? C_ESCAPE : C_CHAR;
    uint8_t number = afterToken(C_NUMBER, isDigit(b) || b == '.' || isHexOrX(b));
    if (number == C_CODE && isIdent(b)) number = C_IDENT;
    t.next[C_NUMBER][b] = number;
    t.next[C_KEYWORD][b] = afterToken(C_KEYWORD, isIdent(b) || isDigit(b));
    t.next[C_IDENT][b] = afterToken(C_IDENT, isIdent(b) || isDigit(b));
    t.next[C_PREPRO][b] = b == 0 ? C_CODE : C_PREPRO;
    uint8_t slash = afterToken(C_CODE, false);
    if (b == '*') slash = C_BLOCK;
    else if (b == '/') slash = C_LINE;
    else if (isDigit(b)) slash = C_NUMBER;
    else if (isIdent(b)) slash = C_IDENT;
    t.next[C_SLASH][b] = slash;
    t.next[C_STAR][b] = b == '/' ? C_CODE : b == '*' ? C_STAR : C_BLOCK;
    t.next[C_ESCAPE][b] = C_CODE;
  }
  return t;
}

const StateTable& table() {
  static const StateTable t = makeTable();
  return t;
}

// Sorted by byte value.
const char* const kKeywords[] = {
    "__aligned", "__asm",     "__chip",   "__far",      "__inline", "__interrupt", "__near",   "__regargs",
    "__saveds",  "__stackext", "__stdargs", "asm",      "auto",     "break",       "case",     "catch",
    "char",      "class",     "const",    "continue",   "default",  "delete",      "do",       "double",
    "else",      "enum",      "extern",   "float",      "for",      "friend",      "goto",     "if",
    "inline",    "int",       "long",     "new",        "operator", "private",     "protected", "public",
    "register",  "return",    "short",    "signed",     "sizeof",   "static",      "struct",   "switch",
    "template",  "this",      "try",      "typedef",    "union",    "unsigned",    "virtual",  "void",
    "volatile",  "while",
};
static_assert(sizeof(kKeywords) / sizeof(kKeywords[0]) == 58);

bool isKeyword(const unsigned char* text, size_t n) {
  if (n >= KEYWORD_MAX) return false;
  char word[KEYWORD_MAX];
  std::memcpy(word, text, n);
  word[n] = '\0';
  const char* key = word;
  return std::bsearch(&key, kKeywords, sizeof(kKeywords) / sizeof(kKeywords[0]), sizeof(kKeywords[0]), astrcmp) !=
         nullptr;
}

// A preprocessor line from its "#": class 8 up to the line feed, with the
// comments inside it classed as comments. Returns where classing goes on,
// past the end when the text ended (or a block comment was left open).
size_t classifyPreprocessorLine(const unsigned char* s, size_t n, uint8_t* cls, size_t i) {
  while (i < n) {
    if (s[i] == '\n') {
      cls[i] = C_CODE;
      return i + 1;
    }
    if (s[i] == '/' && s[i + 1] == '/') {
      while (i < n && s[i] != '\n') cls[i++] = C_LINE;
      continue;
    }
    if (s[i] == '/' && s[i + 1] == '*') {
      cls[i] = cls[i + 1] = C_BLOCK;
      i += 2;
      while (i < n && !(s[i] == '*' && s[i + 1] == '/')) cls[i++] = C_BLOCK;
      if (i >= n) return n + 1;
      cls[i] = cls[i + 1] = C_BLOCK;
      i += 2;
      continue;
    }
    cls[i++] = C_PREPRO;
  }
  return n + 1;
}

// First pass: s holds n bytes and a NUL, cls n + 1 entries.
void classify(const unsigned char* s, size_t n, uint8_t* cls) {
  const StateTable& t = table();
  uint8_t state = C_CODE;
  uint8_t literal = C_STRING;
  size_t identStart = 0;
  size_t i = 0;
  while (i <= n) {
    const unsigned b = s[i];
    if (state == C_ESCAPE) {
      // The backslash and the escaped byte belong to the literal, which goes on.
      cls[i - 1] = literal;
      cls[i] = literal;
      state = literal;
      ++i;
      continue;
    }
    const uint8_t next = t.next[state][b];
    if (state == C_CODE && next == C_PREPRO) {
      i = classifyPreprocessorLine(s, n, cls, i);
      state = C_CODE;
      continue;
    }
    cls[i] = next;
    if (next != state) {
      switch (state) {
        case C_STRING:
        case C_CHAR:
          if (next == C_CODE) cls[i] = state;  // the closing quote
          else if (next == C_ESCAPE) literal = state;
          break;
        case C_IDENT:
          if (isKeyword(s + identStart, i - identStart)) std::memset(cls + identStart, C_KEYWORD, i - identStart);
          break;
        case C_SLASH:
          cls[i - 1] = next == C_BLOCK || next == C_LINE ? next : uint8_t{C_CODE};
          break;
        case C_STAR:
          if (next == C_CODE) cls[i - 1] = cls[i] = C_BLOCK;
          break;
        default:
          break;
      }
      if (next == C_IDENT) identStart = i;
    }
    state = next;
    ++i;
  }
}

struct Output {
  XQPool* pool;
  char* buf = nullptr;
  size_t cap = 0;
  size_t len = 0;

  bool reserve() {
    if (cap - len >= OUT_MARGIN) return true;
    void* grown = slotFn<PoolReallocFn>(pool, POOL_REALLOC)(pool, buf, cap + OUT_GROWTH, 0);
    if (!grown) return false;
    buf = static_cast<char*>(grown);
    cap += OUT_GROWTH;
    return true;
  }
  void put(char ch) { buf[len++] = ch; }
  void spaces(int n) {
    for (int k = 0; k < n; ++k) put(' ');
  }
};

bool beginsSingleStatementWord(const unsigned char* p) {
  return std::strncmp(reinterpret_cast<const char*>(p), "if", 2) == 0 ||
         std::strncmp(reinterpret_cast<const char*>(p), "else", 4) == 0 ||
         std::strncmp(reinterpret_cast<const char*>(p), "while", 5) == 0;
}

// The first position at or after i holding ch, or n; kept as a cursor so
// the whole pass stays linear.
struct NextOf {
  const unsigned char* s;
  size_t n;
  char ch;
  size_t at = 0;
  bool found = false;  // at holds the answer for every position up to it
  size_t from(size_t i) {
    if (!found || at < i) {
      at = std::max(at, i);
      while (at < n && s[at] != static_cast<unsigned char>(ch)) ++at;
      found = true;
    }
    return at;
  }
};

// Second pass. False when the output buffer could not grow.
bool layout(const unsigned char* s, size_t n, const uint8_t* cls, Output& out) {
  int indent = 0;
  int braceSaved[STACK_DEPTH] = {};
  int braces = 0;
  uint8_t pending[STACK_DEPTH] = {};  // 0 an open brace, 1 a pending single statement
  int depth = 0;
  bool lineStart = true;
  NextOf semicolon{s, n, ';'};
  NextOf brace{s, n, '{'};

  auto popPending = [&] {
    if (depth > 0 && pending[depth - 1] == 1) {
      --depth;
      indent = std::max(indent - INDENT_STEP, 0);
    }
  };

  for (size_t i = 0; i < n; ++i) {
    if (!out.reserve()) return false;
    const char b = static_cast<char>(s[i]);
    const uint8_t c = cls[i];
    if (c == C_PREPRO) {
      out.put(b);
      lineStart = b == '\n';
      continue;
    }
    if (c == C_CODE) {
      if (lineStart && (b == ' ' || b == '\t')) continue;
      if (b == '}') {
        indent = braces > 0 ? braceSaved[--braces] : braceSaved[0];
        if (depth > 0 && pending[depth - 1] == 0) --depth;
      }
      if (lineStart && b != '\n') out.spaces(indent);
      out.put(b);
      lineStart = false;
      if (b == '{' && braces < STACK_DEPTH) {
        braceSaved[braces++] = indent;
        indent = std::min(indent + INDENT_STEP, static_cast<int>(INDENT_MAX));
        if (depth < STACK_DEPTH) pending[depth++] = 0;
      }
      if (b == '\n') lineStart = true;
      if (b == ';' || b == '}') popPending();
      continue;
    }
    if (lineStart && b != '\n') out.spaces(indent);
    out.put(b);
    lineStart = false;
    if (beginsSingleStatementWord(s + i) && indent < INDENT_MAX && depth < STACK_DEPTH &&
        semicolon.from(i) < brace.from(i)) {
      pending[depth++] = 1;
      indent += INDENT_STEP;
    } else {
      if (b == '\n') lineStart = true;
      if (b == ';' || b == '}') popPending();
    }
  }
  return true;
}

}  // namespace

void beautify(xqimc_compiler_private* c) {
  if (!c || !c->source || !c->pool) return;
  const size_t n = c->source->size();
  auto* work = static_cast<unsigned char*>(poolAlloc(c->pool, n + 1, false));
  auto* cls = static_cast<uint8_t*>(poolAlloc(c->pool, n + 1, true));
  Output out{c->pool};
  out.cap = n + OUT_GROWTH;
  out.buf = static_cast<char*>(poolAlloc(c->pool, out.cap, false));
  if (work && cls && out.buf) {
    std::memcpy(work, c->source->data(), n);
    work[n] = 0;
    classify(work, n, cls);
    if (layout(work, n, cls, out)) {
      try {
        c->source->assign(out.buf, out.len);
      } catch (const std::bad_alloc&) {
        // The source stays as it was.
      }
    }
  }
  poolFree(c->pool, out.buf);
  poolFree(c->pool, cls);
  poolFree(c->pool, work);
}

}  // namespace imc
