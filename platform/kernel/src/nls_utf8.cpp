// The UTF-8 services object (XQNLS slot 79) and its LIKE (slot 27), as
// xq/nlsutf8.h describes them.
#include <unicode/utf8.h>

#include <cstring>
#include <vector>

#include "internal.h"
#include "xq/nlsutf8.h"

using namespace xq;

namespace xqk {

namespace {

// A character of text or pattern: its bytes. Ill-formed sequences are
// characters of their own, as ICU delimits them.
struct Span {
  int64_t at, len;
};

struct Token {
  enum Kind { LITERAL, ONE, ANY } kind;
  Span chars;
};

// The characters of a UTF-8 text; each one's code point, negative for an
// ill-formed sequence, goes to *cps when given.
std::vector<Span> characters(const char* text, int64_t n, std::vector<UChar32>* cps = nullptr) {
  std::vector<Span> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  for (int64_t i = 0; i < n;) {
    const int64_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    out.push_back({start, i - start});
    if (cps) cps->push_back(c);
  }
  return out;
}

// The pattern as tokens; false for a dangling escape.
bool compile(const char* pattern, int64_t m, XQChar escape, std::vector<Token>& tokens) {
  std::vector<UChar32> cps;
  const std::vector<Span> chars = characters(pattern, m, &cps);
  for (size_t k = 0; k < chars.size(); ++k) {
    const UChar32 c = cps[k];
    if (escape != 0 && c == static_cast<UChar32>(escape)) {
      if (++k == chars.size()) return false;
      const UChar32 next = cps[k];
      if (next != '%' && next != '_' && next != static_cast<UChar32>(escape)) return false;
      tokens.push_back({Token::LITERAL, chars[k]});
    } else if (c == '%') {
      // Runs of '%' match as one.
      if (tokens.empty() || tokens.back().kind != Token::ANY) tokens.push_back({Token::ANY, chars[k]});
    } else if (c == '_') {
      tokens.push_back({Token::ONE, chars[k]});
    } else {
      tokens.push_back({Token::LITERAL, chars[k]});
    }
  }
  return true;
}

// Greedy matching that returns to the last '%' on a mismatch: at most
// text characters times pattern tokens steps, never exponential.
bool matches(const char* text, const std::vector<Span>& chars, const char* pattern, const std::vector<Token>& tokens) {
  const auto fits = [&](const Token& t, const Span& c) {
    return t.kind == Token::ONE ||
           (t.kind == Token::LITERAL && t.chars.len == c.len &&
            std::memcmp(pattern + t.chars.at, text + c.at, static_cast<size_t>(c.len)) == 0);
  };
  size_t ti = 0, pi = 0, starP = SIZE_MAX, starT = 0;
  while (ti < chars.size()) {
    if (pi < tokens.size() && tokens[pi].kind == Token::ANY) {
      starP = pi++;
      starT = ti;
    } else if (pi < tokens.size() && fits(tokens[pi], chars[ti])) {
      ++pi;
      ++ti;
    } else if (starP != SIZE_MAX) {
      pi = starP + 1;
      ti = ++starT;
    } else {
      return false;
    }
  }
  while (pi < tokens.size() && tokens[pi].kind == Token::ANY) ++pi;
  return pi == tokens.size();
}

XQStatus like(XQUtf8Services*, const char* text, int64_t n, const char* pattern, int64_t m, int64_t,
              uint32_t options, XQJnl*, XQChar escape, int32_t* matched, uint64_t) {
  if (!matched) return XQS_INVALID;
  *matched = 0;
  if (n < 0 || m < 0 || (n > 0 && !text) || (m > 0 && !pattern)) return XQS_INVALID;
  if (options != 0) return XQS_UNSUPPORTED;
  std::vector<Token> tokens;
  if (!compile(pattern, m, escape, tokens)) return XQS_INVALID;
  *matched = matches(text, characters(text, n), pattern, tokens) ? 1 : 0;
  return 0;
}

XQStatus keepServices(void*) { return 0; }  // the national-language object owns them for good

struct Utf8Services {
  XQUtf8Services table{};
  Utf8Services() {
    table.slot[OBJ_DESTROY] = reinterpret_cast<void*>(keepServices);
    table.slot[U8SVC_LIKE] = reinterpret_cast<void*>(like);
  }
};

XQStatus utf8Services(XQNLS*, int32_t encoding, uint64_t, XQUtf8Services** out, uint32_t, XQJnl*) {
  static Utf8Services theServices;
  if (!out) return XQS_INVALID;
  *out = nullptr;
  if (encoding != XQ_ENC_UTF8) return XQS_UNSUPPORTED;
  if (factoryFails("xqnlsUtf8Services")) return XQS_NOMEM;
  *out = &theServices.table;
  return 0;
}

}  // namespace

void installNlsUtf8(void** nls) { nls[NLS_UTF8_SERVICES] = reinterpret_cast<void*>(utf8Services); }

}  // namespace xqk
