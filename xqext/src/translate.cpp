// Pattern translation: the parts of a pattern text, the refusals of code and
// interpolation, and the pre-pass over the body.
#include "translate.h"

#include <algorithm>
#include <cstring>

#include "xq/utf.h"
#include "xq/utf8.h"

namespace {

// Opening delimiters and, five places on, their closing ones.
const char kDelimiters[] = "([{< )]}> )]}>";
// Characters written with a backslash before them between \Q and \E.
const char kQuoted[] = "$()*+.?[\\]^{|}";
// Escape letters after which a brace never makes a quantifier.
const char kBraceEscapes[] = "BNPbgkopx";
// A look-behind: four opening characters and at most 255 bytes of body.
constexpr int64_t kLookBehindOpen = 4;
constexpr int64_t kLookBehindMax = 259;
// The pre-pass writes into this much room on the stack before it allocates.
constexpr int64_t kLocalRoom = 1024;
// Deepest group nesting compiled (see PRX_MAX_GROUP_DEPTH).
constexpr int64_t kMaxGroupDepth = PRX_MAX_GROUP_DEPTH;

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Bytes of the character at p, never past end.
int64_t charLen(const char* p, const char* end) {
  const unsigned char lead = static_cast<unsigned char>(*p);
  int64_t want = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  int64_t n = 1;
  while (n < want && p + n < end && (static_cast<unsigned char>(p[n]) & 0xC0) == 0x80) ++n;
  return n;
}

bool startsWith(const char* p, const char* end, const char* s) {
  const size_t n = std::strlen(s);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, s, n) == 0;
}

struct Emitter {
  char* out;
  int64_t cap;
  int64_t len;
  void put(const char* s, int64_t n) {
    if (len + n <= cap) std::memcpy(out + len, s, static_cast<size_t>(n));
    len += n;
  }
};

// One character in another case; the character itself when it has none.
int64_t mapCase(char mode, const char* src, int64_t n, char* out, int64_t cap) {
  int64_t written = 0;
  const bool upper = mode == 'U' || mode == 'u';
  const XQStatus rc = upper ? xqzsu8Upper2(src, n, out, cap, &written) : xqzsu8Lower2(src, n, out, cap, &written);
  if ((rc != 0 && rc != XQS_UTF8_REPLACED) || written <= 0) {
    std::memcpy(out, src, static_cast<size_t>(n));
    return n;
  }
  return written;
}

char closingOf(char open) {
  const int64_t i = zstrpos(kDelimiters, sizeof kDelimiters - 1, open);
  return i >= 0 ? kDelimiters[i + 5] : open;
}

XQStatus refuse(XQEPrxRequest* req, XQStatus status, const char* detail, int64_t len) {
  if (detail) prxAddInsert(req, PRX_INSERT_DETAIL1, detail, static_cast<size_t>(len));
  return status;
}

// The body up to its closing delimiter, with the checks of code and
// interpolation (none with the single quote as delimiter).
XQStatus copyBody(const char*& p, const char* end, PrxPattern* pat, XQEPrxRequest* req) {
  const char open = pat->open;
  const char close = pat->close;
  const bool single = open == '\'';
  const bool bracketing = open != close;
  int64_t depth = 1;
  char* w = pat->body;
  for (;;) {
    if (p >= end) return refuse(req, PRX_UNTERMINATED, &pat->close, 1);
    const char c = *p;
    if (c == '\\') {
      if (p + 1 >= end) {
        if (!single) return refuse(req, PRX_UNTERMINATED, &pat->close, 1);
        *w++ = c;
        ++p;
        continue;
      }
      const char n = p[1];
      if (open == '\\' && n == '\\') {
        p += 2;
        break;
      }
      if (!single && n == 'N') return refuse(req, PRX_NAMED_CHAR, nullptr, 0);
      *w++ = c;
      *w++ = n;
      p += 2;
      continue;
    }
    if (bracketing) {
      if (c == open) {
        ++depth;
      } else if (c == close && --depth == 0) {
        ++p;
        break;
      }
    } else if (c == close) {
      ++p;
      break;
    }
    if (!single) {
      if (c == '(') {
        if (startsWith(p, end, "(?{")) return refuse(req, PRX_CODE, "(?{})", 5);
        if (startsWith(p, end, "(?p{")) return refuse(req, PRX_CODE, "(?p{})", 6);
        if (startsWith(p, end, "(??{")) return refuse(req, PRX_CODE, "(??{})", 6);
      } else if (c == '$' && p + 1 < end) {
        const char n = p[1];
        if (!(n == '(' || n == ')' || n == '|' || n == ' ' || n == '\n' || n == '\t' || n == close))
          return refuse(req, PRX_DOLLAR, nullptr, 0);
      } else if (c == '@' && p + 1 < end) {
        const char n = p[1];
        if (isAsciiAlnum(n) || (n != '\0' && std::strchr(":'{$", n))) return refuse(req, PRX_AT, nullptr, 0);
      }
    }
    *w++ = c;
    ++p;
  }
  pat->bodyLen = w - pat->body;
  return 0;
}

// The replacement of a substitution: with bracketing delimiters it has its
// own pair after optional white space (s{a} {b}), else the same character
// closes it. A backslash before the delimiter is dropped.
XQStatus copyReplacement(XQPool* pool, const char*& p, const char* end, PrxPattern* pat, XQEPrxRequest* req) {
  char ropen = pat->open;
  char rclose = pat->close;
  if (pat->open != pat->close) {
    while (p < end && isWhite(*p)) ++p;
    if (p >= end) return refuse(req, PRX_REPL_UNTERMINATED, &pat->close, 1);
    ropen = *p;
    if (static_cast<unsigned char>(ropen) >= 0x80) return refuse(req, PRX_BAD_DELIMITER, p, charLen(p, end));
    rclose = closingOf(ropen);
    ++p;
  }
  pat->replDelimiter = ropen;
  pat->replClose = rclose;
  pat->repl = static_cast<char*>(prxAlloc(pool, static_cast<size_t>(end - p) + 1));
  if (!pat->repl) return XQS_NOMEM;
  const bool bracketing = ropen != rclose;
  int64_t depth = 1;
  char* w = pat->repl;
  for (;;) {
    if (p >= end) return refuse(req, PRX_REPL_UNTERMINATED, &pat->replClose, 1);
    const char c = *p;
    if (c == '\\' && p + 1 < end) {
      const char n = p[1];
      if (n != rclose && !(bracketing && n == ropen)) *w++ = c;
      *w++ = n;
      p += 2;
      continue;
    }
    if (bracketing) {
      if (c == ropen) {
        ++depth;
      } else if (c == rclose && --depth == 0) {
        ++p;
        break;
      }
    } else if (c == rclose) {
      ++p;
      break;
    }
    *w++ = c;
    ++p;
  }
  pat->replLen = w - pat->repl;
  return 0;
}

// Modifiers after the closing delimiter, case-insensitively, white space
// skipped. The first refusal decides the status.
XQStatus readModifiers(const char* p, const char* end, PrxPattern* pat, XQEPrxRequest* req, bool acceptCG) {
  XQStatus status = 0;
  const char closing = pat->substitution ? pat->replClose : pat->close;
  for (; p < end; ++p) {
    const char c = *p;
    if (isWhite(c)) continue;
    switch (c | 0x20) {
      case 'i': pat->flags |= PRX_MOD_I; continue;
      case 'm': pat->flags |= PRX_MOD_M; continue;
      case 's': pat->flags |= PRX_MOD_S; continue;
      case 'x': pat->flags |= PRX_MOD_X; continue;
      case 'o': pat->flags |= PRX_MOD_O; continue;
      case 'c':
      case 'g':
        if (acceptCG) {
          pat->global |= (c | 0x20) == 'g';
          continue;
        }
        [[fallthrough]];
      case 'e':
        pat->flags |= (c | 0x20) == 'c' ? PRX_MOD_C : (c | 0x20) == 'e' ? PRX_MOD_E : PRX_MOD_G;
        if (status == 0) status = refuse(req, PRX_MODIFIER_REFUSED, p, 1);
        continue;
      default:
        break;
    }
    if (status == 0) {
      status = p + charLen(p, end) >= end ? PRX_UNKNOWN_MODIFIER : PRX_TRAILING_TEXT;
      prxAddInsert(req, PRX_INSERT_DETAIL1, p, static_cast<size_t>(end - p));
      prxAddInsert(req, PRX_INSERT_DETAIL2, &closing, 1);
    }
    break;
  }
  return status;
}

}  // namespace

int64_t zstrpos(const char* text, int64_t len, char c) {
  for (int64_t i = 0; i < len; ++i)
    if (text[i] == c) return i;
  return -1;
}

bool validBraceQuantifier(const char* p, int64_t left) {
  if (left < 2 || p[0] != '{') return false;
  int digits = 0;
  int commas = 0;
  for (int64_t j = 1; j < left; ++j) {
    const char c = p[j];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == ',') {
      if (++commas > 1) return false;
    } else {
      return c == '}' && (digits > 0 || commas == 1);
    }
  }
  return false;
}

int64_t prxlogmv(const char* trace, int64_t len, char* target) {
  auto lowerHex = [](char c) { return (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1; };
  int64_t w = 0;
  for (int64_t i = 0; i < len;) {
    if (i + 8 <= len && trace[i] == '%' && trace[i + 1] == 'x' && trace[i + 2] == '{' && trace[i + 7] == '}' &&
        lowerHex(trace[i + 3]) >= 0 && lowerHex(trace[i + 4]) >= 0 && lowerHex(trace[i + 5]) >= 0 &&
        lowerHex(trace[i + 6]) >= 0) {
      uint32_t cp = 0;
      for (int k = 3; k < 7; ++k) cp = cp * 16 + static_cast<uint32_t>(lowerHex(trace[i + k]));
      uint8_t utf8[4];
      int64_t n = 0;
      UTF32_UTF8(cp, utf8, sizeof utf8, &n);
      std::memcpy(target + w, utf8, static_cast<size_t>(n));
      w += n;
      i += 8;
    } else {
      target[w++] = trace[i++];
    }
  }
  return w;
}

int64_t prepattern(XQPool* pool, char* text, int64_t len, int64_t cap, int64_t* newLen, XQStatus* status) {
  *status = 0;
  if (cap < 0) cap = 0;
  char local[kLocalRoom];
  char* out = local;
  if (cap > kLocalRoom) {
    out = static_cast<char*>(prxAlloc(pool, static_cast<size_t>(cap)));
    if (!out) {
      *status = XQS_NOMEM;
      return 0;
    }
  }
  Emitter e{out, cap, 0};
  const char* end = text + len;

  bool quoting = false;
  char caseMode = 0;  // L or U until \E
  char pending = 0;   // l or u for the next character
  bool inClass = false;
  int64_t braces = 0;
  int64_t groups = 0;
  bool inLookBehind = false;
  int64_t lookBehindDepth = 0;
  int64_t lookBehindBytes = 0;
  char escapeLetter = 0;  // letter of the escape written just before

  for (int64_t i = 0; i < len && *status == 0;) {
    const int64_t unitStart = i;
    const char previousEscape = escapeLetter;
    escapeLetter = 0;
    bool counts = true;  // whether the unit belongs to an open look-behind's text
    const char c = text[i];
    if (c == '\\' && i + 1 < len) {
      const char n = text[i + 1];
      if (n == 'Q' || n == 'E' || n == 'L' || n == 'U' || n == 'l' || n == 'u') {
        if (n == 'Q') {
          quoting = true;
        } else if (n == 'E') {
          quoting = false;
          caseMode = 0;
          pending = 0;
        } else if (n == 'L' || n == 'U') {
          caseMode = n;
        } else {
          pending = n;
        }
        i += 2;
      } else if (quoting) {
        // Between \Q and \E a backslash is text like any other.
        e.put("\\\\", 2);
        i += 1;
      } else if (n == '\\') {
        e.put("\\\\", 2);
        escapeLetter = n;
        i += 2;
      } else {
        const int64_t m = 1 + charLen(text + i + 1, end);
        e.put(text + i, m);
        escapeLetter = n;
        i += m;
      }
    } else if (!quoting && !inClass && c == '(' && i + kLookBehindOpen < len && text[i + 1] == '?' &&
               text[i + 2] == '<' && (text[i + 3] == '=' || text[i + 3] == '!')) {
      // A look-behind opens; nested ones count as one.
      if (!inLookBehind) {
        inLookBehind = true;
        lookBehindDepth = groups;
        lookBehindBytes = 0;
      }
      if (++groups > kMaxGroupDepth) *status = PRX_NESTING_DEEP;
      e.put(text + i, kLookBehindOpen);
      i += kLookBehindOpen;
    } else {
      const int64_t m = charLen(text + i, end);
      char mapped[16];
      const char* src = text + i;
      int64_t mlen = m;
      const char mode = pending ? pending : caseMode;
      if (mode) {
        mlen = mapCase(mode, src, m, mapped, sizeof mapped);
        src = mapped;
      }
      pending = 0;
      if (quoting) {
        if (mlen == 1 && src[0] != '\0' && std::strchr(kQuoted, src[0])) e.put("\\", 1);
      } else if (inClass) {
        if (c == ']') inClass = false;
      } else {
        switch (c) {
          case '[':
            inClass = true;
            break;
          case '{':
            ++braces;
            if (inLookBehind && braces == 1 && validBraceQuantifier(text + i, len - i) &&
                !(previousEscape && std::strchr(kBraceEscapes, previousEscape)))
              *status = PRX_LOOKBEHIND_VARIABLE;
            break;
          case '}':
            if (braces > 0) --braces;
            break;
          case '(':
            if (++groups > kMaxGroupDepth) *status = PRX_NESTING_DEEP;
            break;
          case ')':
            if (groups > 0) --groups;
            if (inLookBehind && groups == lookBehindDepth) {
              inLookBehind = false;
              counts = false;
            }
            break;
          case '*':
          case '+':
          case '?':
            if (inLookBehind) *status = PRX_LOOKBEHIND_VARIABLE;
            break;
          default:
            break;
        }
      }
      e.put(src, mlen);
      i += m;
    }
    if (inLookBehind && counts) {
      lookBehindBytes += i - unitStart;
      if (lookBehindBytes > kLookBehindMax && *status == 0) *status = PRX_LOOKBEHIND_LONG;
    }
  }

  int64_t result = 0;
  if (*status == 0) {
    if (e.len <= cap) {
      std::memcpy(text, out, static_cast<size_t>(e.len));
      if (newLen) *newLen = e.len;
    } else {
      result = e.len;
    }
  }
  if (out != local) prxFree(pool, out);
  return result;
}

XQStatus prxSplitPattern(XQPool* pool, const char* text, int64_t len, PrxPattern* pat, XQEPrxRequest* req,
                         bool acceptCG) {
  std::memset(pat, 0, sizeof *pat);
  if (!text || len <= 0) return PRX_NO_PATTERN;
  const char* end = text + len;
  while (end > text && end[-1] == ' ') --end;
  const char* p = text;
  while (p < end && isWhite(*p)) ++p;
  pat->text = p;
  pat->textLen = end - p;
  if (p == end) return PRX_NO_PATTERN;
  // Outside text reaches case mapping and Perl only as well-formed UTF-8.
  if (!prxWellFormed(p, end - p)) return XQS_INVALID;

  if (*p == 'm' || *p == 'M' || *p == 's' || *p == 'S') {
    pat->substitution = *p == 's' || *p == 'S';
    ++p;
    while (p < end && isWhite(*p)) ++p;
    if (p == end) return PRX_NO_PATTERN;
  }
  pat->open = *p;
  // A delimiter is one ASCII character that is no letter, digit or white space.
  if (isAsciiAlnum(*p) || isWhite(*p) || static_cast<unsigned char>(*p) >= 0x80)
    return refuse(req, PRX_BAD_DELIMITER, p, charLen(p, end));
  pat->close = closingOf(pat->open);
  ++p;

  pat->body = static_cast<char*>(prxAlloc(pool, static_cast<size_t>(len) + 2));
  if (!pat->body) return XQS_NOMEM;
  XQStatus status = copyBody(p, end, pat, req);
  if (status == 0 && pat->substitution) status = copyReplacement(pool, p, end, pat, req);
  if (status != 0) return status;

  status = readModifiers(p, end, pat, req, acceptCG);
  if (pat->flags & PRX_MOD_M) pat->perlFlags |= PRX_PERL_MULTILINE;
  if (pat->flags & PRX_MOD_S) pat->perlFlags |= PRX_PERL_SINGLELINE;
  if (pat->flags & PRX_MOD_I) pat->perlFlags |= PRX_PERL_FOLD;
  if (pat->flags & PRX_MOD_X) pat->perlFlags |= PRX_PERL_EXTENDED;
  return status;
}

XQStatus prxPrepareBody(XQPool* pool, char* body, int64_t len, char** text, int64_t* newLen, char** doubled) {
  XQStatus status = 0;
  *text = body;
  *newLen = len;
  *doubled = nullptr;
  int64_t needed = prepattern(pool, body, len, len, newLen, &status);
  if (status == 0 && needed > 0) {
    const int64_t cap = std::max(2 * len, needed);
    *doubled = static_cast<char*>(prxAlloc(pool, static_cast<size_t>(cap)));
    if (!*doubled) return XQS_NOMEM;
    std::memcpy(*doubled, body, static_cast<size_t>(len));
    *text = *doubled;
    needed = prepattern(pool, *doubled, len, cap, newLen, &status);
    if (status == 0 && needed > 0) status = XQS_NOMEM;
  }
  if (status == 0 && !prxWellFormed(*text, *newLen)) status = XQS_INVALID;
  return status;
}

void prxReleasePattern(XQPool* pool, PrxPattern* pat) {
  prxFree(pool, pat->body);
  prxFree(pool, pat->repl);
  pat->body = nullptr;
  pat->repl = nullptr;
}
