// Stand-in for the kernel's JSON extension: parse objects that answer "$."
// path queries from any node they handed out, and a writer that streams its
// text into one buffer, over nlohmann-json.
#include <nlohmann/json.hpp>

#include <atomic>
#include <charconv>
#include <cmath>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "xq/log.h"
#include "xq/utf.h"
#include "fault_option.h"
#include "objects.h"
#include "xqejson.h"
#include "events.h"

namespace {

using nlohmann::json;

// Writers and parse objects alive, for tests that check every one is destroyed.
std::atomic<int64_t> g_live{0};

// ----------------------------------------------------------------- test steering

XQHndlp kernelOf(const XQEJsonExt* ext) { return static_cast<XQHndlp>(ext ? ext->hdr.parent : nullptr); }

// The kernel option `name` as a 32-bit integer, 0 when it is not set.
void noteOption(XQHndlp h, const char32_t* name, int32_t type, const void* value, size_t size) {
  // Stores a value in the kernel's options under `name`, which lets a test read back what the
  // extension was given. Without the name-value service nothing is recorded.
  auto set = xq::service<xq::NameValueSetFn>(h, xq::K_NAME_VALUE_SET);
  const auto length = int64_t(std::char_traits<char32_t>::length(name));
  if (set) set(h, reinterpret_cast<const XQChar*>(name), length, 1, type, value, size, 0, 0);
}

// ----------------------------------------------------------------- parse objects

// Texts handed out, in blocks that never move: a text stays where it was put
// while the parse object lives.
class TextArena {
 public:
  // Hands out the next n characters of the current block. If they don't fit, the rest of that
  // block is abandoned: with 100 left, a request for 200 opens a block of 4096 and leaves 3896
  // free.
  char32_t* take(size_t n) {
    if (n > free_) {
      // A request larger than kBlock gets a block of exactly its own size, so the next request
      // opens another.
      const size_t size = std::max(n, kBlock);
      // When the vector grows it moves only the owning pointers; the character arrays stay in
      // place.
      blocks_.push_back(std::make_unique<char32_t[]>(size));
      next_ = blocks_.back().get();
      free_ = size;
    }
    char32_t* at = next_;
    next_ += n;
    free_ -= n;
    return at;
  }

 private:
  static constexpr size_t kBlock = 4096;
  std::vector<std::unique_ptr<char32_t[]>> blocks_;
  char32_t* next_ = nullptr;
  size_t free_ = 0;
};

// Owns all that its callers point into: node handles lead into `roots` and strings into `texts`,
// so both end with the object.
struct Parser : XQEJsonParser {
  std::deque<json> roots;          // stable addresses for the root handles
  TextArena texts;                 // texts handed out
  // Kept here so its storage is reused between steps. Each lookup by name overwrites it, so
  // lookups on one parse object must not run at the same time.
  std::string key;                 // the member name of the path step at hand
  int64_t encoding = XQ_ENC_UTF8;  // of the texts parsed: UTF-8 or ISO-8859-1
};

// Adds one path character to the key in UTF-8, the form in which member names are stored. A
// character for which the converter fails and yields no bytes adds nothing.
void appendUtf8(std::string& out, char32_t c) {
  uint8_t bytes[4];
  int64_t n = 0;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (UTF32_UTF8(c, bytes, sizeof bytes, &n) == 0 || n > 0) {
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
  }
}

// The value at a path relative to a node, or a status. Each step looks the
// member or element up in the value at hand.
XQStatus resolve(Parser* p, const void* node, const XQChar* path, const json** out) {
  *out = nullptr;
  if (!node) return XQS_INVALID;
  // '$' stands for the node passed in, not for the document's root; "$" alone yields that node
  // itself.
  if (!path || path[0] != '$') return XQEJSON_BAD_PATH;
  const json* v = static_cast<const json*>(node);
  size_t i = 1;
  // For "$.a[1]" on {"a":[5,7]}, the first step moves v to the array and the second to 7. Steps
  // are checked as they are reached, so an absent member is reported even if the path is malformed
  // further on.
  while (path[i]) {
    if (path[i] == '.') {
      const size_t start = ++i;
      p->key.clear();
      // A name runs up to the next '.' or '['. There is no quoting, so a member whose name
      // contains either character can't be addressed.
      for (; path[i] && path[i] != '.' && path[i] != '['; ++i) appendUtf8(p->key, static_cast<char32_t>(path[i]));
      if (i == start) return XQEJSON_BAD_PATH;
      // A step into a value of the wrong kind counts as absent. XQEJSON_WRONG_KIND is left to the
      // callers, for the value at the end of the path.
      if (!v->is_object()) return XQEJSON_ABSENT;
      auto it = v->find(p->key);
      if (it == v->end()) return XQEJSON_ABSENT;
      v = &*it;
    } else if (path[i] == '[') {
      size_t index = 0;
      bool beyond = false;
      const size_t start = ++i;
      for (; path[i] && path[i] != ']'; ++i) {
        if (path[i] < '0' || path[i] > '9') return XQEJSON_BAD_PATH;
        // (SIZE_MAX - 9) / 10 is the largest index that can take another digit without overflow.
        // Past it the scan goes on, so that a stray character still gives XQEJSON_BAD_PATH.
        if (index > (SIZE_MAX - 9) / 10) beyond = true;
        else index = index * 10 + static_cast<size_t>(path[i] - '0');
      }
      // Rejects an unclosed "[3" and an empty "[]".
      if (!path[i] || i == start) return XQEJSON_BAD_PATH;
      ++i;
      // The bounds check must come first: operator[] on a const array does not check the index.
      if (!v->is_array() || beyond || index >= v->size()) return XQEJSON_ABSENT;
      v = &(*v)[index];
    } else {
      return XQEJSON_BAD_PATH;
    }
  }
  *out = v;
  return 0;
}

// Deletes as Parser, so that documents and texts go too; every node and string handed out is
// invalid afterwards. Call it once per object, since each call lowers the live count.
XQStatus parserDestroy(void* p) {
  delete static_cast<Parser*>(p);
  --g_live;
  return 0;
}

XQStatus parserParse(XQEJsonParser* p, const char* text, int64_t bytes, int64_t, void** root) {
  // A null text is accepted only with zero bytes, and then ends as a syntax error, because empty
  // input is not a JSON value.
  if (!p || !root || bytes < 0 || (bytes > 0 && !text)) return XQS_INVALID;
  *root = nullptr;
  auto* self = static_cast<Parser*>(p);
  std::string widened;
  if (self->encoding == XQ_ENC_LATIN1) {
    for (int64_t i = 0; i < bytes; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        widened += static_cast<char>(c);
      } else {
        // A Latin-1 byte is its own code point, below U+0100, so two UTF-8 bytes are enough: 0xE9
        // becomes 0xC3 0xA9.
        widened += static_cast<char>(0xC0 | (c >> 6));
        widened += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    // `widened` has to outlive the parse call below. The document holds its own copies of the
    // strings, so neither buffer is needed after that.
    text = widened.data();
    bytes = static_cast<int64_t>(widened.size());
  }
  // The final false turns exceptions off: malformed input comes back as a discarded value instead
  // of a throw.
  json doc = json::parse(text, text + bytes, nullptr, false);
  if (doc.is_discarded()) return XQEJSON_SYNTAX;
  // Appending to a deque leaves existing elements where they are, so one object can parse several
  // texts and the earlier roots remain usable until it is destroyed.
  self->roots.push_back(std::move(doc));
  *root = &self->roots.back();
  return 0;
}

XQStatus parserFindString(XQEJsonParser* p, void* node, const XQChar* path, const XQChar** text, int64_t* length) {
  if (!p || !text || !length) return XQS_INVALID;
  *text = nullptr;
  *length = 0;
  auto* self = static_cast<Parser*>(p);
  const json* v = nullptr;
  if (XQStatus st = resolve(self, node, path, &v)) return st;
  if (!v->is_string()) return XQEJSON_WRONG_KIND;
  const std::string& s = v->get_ref<const std::string&>();
  // At most one character per byte; the text ends where the characters do.
  char32_t* out = self->texts.take(s.size() + 1);
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    if (b[i] < 0x80) {
      out[n++] = b[i++];
      continue;
    }
    uint32_t cp = 0;
    int64_t used = 0;
    // A sequence that can't be decoded becomes U+FFFD and uses up one byte. The loop therefore
    // always advances and never writes more characters than there are bytes.
    if (UTF8_UTF32(b + i, static_cast<int64_t>(s.size() - i), &cp, &used) != 0 || used <= 0) {
      cp = 0xFFFD;
      used = 1;
    }
    out[n++] = cp;
    i += static_cast<size_t>(used);
  }
  out[n] = 0;
  *text = reinterpret_cast<const XQChar*>(out);
  *length = static_cast<int64_t>(n);
  return 0;
}

XQStatus parserFindInteger(XQEJsonParser* p, void* node, const XQChar* path, int64_t* value) {
  if (!p || !value) return XQS_INVALID;
  *value = 0;
  const json* v = nullptr;
  if (XQStatus st = resolve(static_cast<Parser*>(p), node, path, &v)) return st;
  // True for both of the library's integer forms, signed and unsigned.
  if (v->is_number_integer()) {
    *value = v->is_number_unsigned() ? static_cast<int64_t>(v->get<uint64_t>()) : v->get<int64_t>();
    return 0;
  }
  if (v->is_number_float()) {
    // So 1e3 gives 1000, while 2.5 is of the wrong kind. The upper bound is exclusive because 2^63
    // is a double but not an int64_t, and the range is tested before the cast, which is undefined
    // outside it.
    const double d = v->get<double>();
    // Only a whole number that a 64-bit integer holds is one.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d)) {
      *value = static_cast<int64_t>(d);
      return 0;
    }
  }
  return XQEJSON_WRONG_KIND;
}

XQStatus parserFindBoolean(XQEJsonParser* p, void* node, const XQChar* path, uint8_t* value) {
  if (!p || !value) return XQS_INVALID;
  *value = 0;
  const json* v = nullptr;
  if (XQStatus st = resolve(static_cast<Parser*>(p), node, path, &v)) return st;
  // Nothing is converted: the number 1 and the string "true" are both of the wrong kind.
  if (!v->is_boolean()) return XQEJSON_WRONG_KIND;
  *value = v->get<bool>() ? 1 : 0;
  return 0;
}

XQStatus parserFindDouble(XQEJsonParser* p, void* node, const XQChar* path, double* value) {
  if (!p || !value) return XQS_INVALID;
  *value = 0;
  const json* v = nullptr;
  if (XQStatus st = resolve(static_cast<Parser*>(p), node, path, &v)) return st;
  // Integers are accepted too; beyond 2^53 the result may be rounded.
  if (!v->is_number()) return XQEJSON_WRONG_KIND;
  *value = v->get<double>();
  return 0;
}

XQStatus parserFindNode(XQEJsonParser* p, void* node, const XQChar* path, void** out) {
  if (!p || !out) return XQS_INVALID;
  *out = nullptr;
  const json* v = nullptr;
  // The handle points into the parsed document and can be the start of further lookups. A member
  // whose value is null is found like any other, not reported absent.
  if (XQStatus st = resolve(static_cast<Parser*>(p), node, path, &v)) return st;
  *out = const_cast<json*>(v);
  return 0;
}

XQStatus createParseObject(XQEJsonExt* ext, const XQEJsonParseAttrs* attrs, XQEJsonParser** out, XQJnl*) {
  if (!out) return XQS_INVALID;
  *out = nullptr;
  if (!attrs || (attrs->encoding != XQ_ENC_UTF8 && attrs->encoding != XQ_ENC_LATIN1)) return XQS_INVALID;
  const XQHndlp h = kernelOf(ext);
  // Test steering: reports a failed allocation before anything is created or counted. Without a
  // kernel handle all steering is skipped.
  if (h && xqso::countdownHits(h, U"XQEJSON.FAIL_READER")) return XQS_NOMEM;
  // The flags are only recorded for a test; they don't change how this object parses.
  if (h && xqso::optionIsOne(h, U"XQEJSON.NOTE_PARMS")) {
    const auto flags = static_cast<int32_t>(attrs->flags);
    noteOption(h, U"XQEJSON.READER_FLAGS", xq::NV_INT32, &flags, sizeof flags);
  }
  auto* p = new (std::nothrow) Parser();
  if (!p) return XQS_NOMEM;
  // Counted only once the allocation has succeeded, to pair with the decrement in parserDestroy.
  ++g_live;
  p->encoding = attrs->encoding;
  p->eyecatcher = XQ_EYECATCHER;
  p->name = "xqejson parse object";
  p->destroy = parserDestroy;
  p->parse = parserParse;
  p->findString = parserFindString;
  p->findInteger = parserFindInteger;
  p->findBoolean = parserFindBoolean;
  p->findDouble = parserFindDouble;
  p->findNode = parserFindNode;
  *out = p;
  return 0;
}

// ----------------------------------------------------------------- writer

struct Writer : XQEJsonWriter {
  std::string out;
  // One entry per open container: its kind, whether it has members yet,
  // and, for objects, whether a member name is awaited.
  struct Level {
    int32_t kind;
    bool first;
    bool nameNext;
  };
  std::vector<Level> open;
  // Set once the outermost value is complete; beforeValue then refuses a second one.
  bool topDone = false;
  // Calls that fail on a test's request: the n-th begin, end or text (0: none).
  int32_t failBegin = 0, failEnd = 0, failText = 0;
};

// Counts a call down to the one a test asked to fail.
bool failsNow(int32_t& countdown) { return countdown > 0 && --countdown == 0; }

// The text handed out by writerText belongs to the writer and goes with it.
XQStatus writerDestroy(void* w) {
  delete static_cast<Writer*>(w);
  --g_live;
  return 0;
}

// Writes what comes before a value; isName: the value is a member name.
XQStatus beforeValue(Writer* w, bool isName) {
  if (w->open.empty()) return w->topDone ? XQEJSON_NESTING : 0;
  Writer::Level& top = w->open.back();
  if (top.kind == XQEJSON_OBJECT) {
    // In an object, names and values must alternate; a call out of turn fails before anything is
    // written.
    if (top.nameNext != isName) return XQEJSON_NESTING;
    // The name brings the comma and the value brings the colon. For {"a":1,"b":2}, "a" adds no
    // comma, 1 adds ':', and "b" adds ',' because `first` is now false.
    if (isName) {
      if (!top.first) w->out += ',';
      top.first = false;
    } else {
      w->out += ':';
    }
    top.nameNext = !isName;
    return 0;
  }
  if (isName) return XQEJSON_NESTING;
  if (!top.first) w->out += ',';
  top.first = false;
  return 0;
}

// Values inside a container need nothing here, as beforeValue has already updated that container's
// level.
void afterValue(Writer* w) {
  if (w->open.empty()) w->topDone = true;
}

// The length of the well-formed UTF-8 sequence at s (n bytes available, s[0]
// at least 0x80), or 0 with *bad set to the length of its maximal ill-formed
// part (at least 1), as Unicode counts the parts that each become one U+FFFD.
size_t utf8Sequence(const uint8_t* s, size_t n, size_t* bad) {
  const uint8_t c = s[0];
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;  // the second byte's range
  // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 would go past U+10FFFF, so
  // they fall through to the ill-formed case.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    // The narrowed ranges for the second byte exclude overlong forms (after 0xE0 and 0xF0),
    // surrogates (after 0xED) and values above U+10FFFF (after 0xF4).
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  size_t k = 1;
  for (; k < need && k < n; ++k) {
    const uint8_t b = s[k];
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
  }
  // If the sequence broke off, k counts the bytes that did fit: E2 82 followed by 'A' gives 2, so
  // the pair becomes one U+FFFD and 'A' is kept.
  if (k == need) return need;
  *bad = k;
  return 0;
}

// Appends the text as a quoted JSON string. Ill-formed input is replaced rather than refused, so
// what is appended is valid UTF-8.
void appendEscaped(std::string& out, const char* text, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  out.push_back('"');
  size_t i = 0;
  while (i < n) {
    // Finds the longest run that needs no change and copies it in one go; only quotes,
    // backslashes, control characters and non-ASCII bytes go further.
    size_t j = i;
    while (j < n && s[j] >= 0x20 && s[j] < 0x80 && s[j] != '"' && s[j] != '\\') ++j;
    out.append(text + i, j - i);
    i = j;
    if (i >= n) break;
    const uint8_t c = s[i];
    if (c >= 0x80) {
      size_t bad = 0;
      const size_t len = utf8Sequence(s + i, n - i, &bad);
      if (len) {
        out.append(text + i, len);
        i += len;
      } else {
        out.append("\xEF\xBF\xBD");
        // `bad` is at least 1, so the loop always moves on.
        i += bad;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(u, sizeof u);
      }
    }
    ++i;
  }
  out.push_back('"');
}

XQStatus writerBegin(XQEJsonWriter* wp, int32_t kind) {
  auto* w = static_cast<Writer*>(wp);
  if (kind != XQEJSON_OBJECT && kind != XQEJSON_ARRAY) return XQS_INVALID;
  // A count of 3 lets two calls pass, fails the third and then stays at 0, so later calls succeed.
  // The test comes before any output, so a failed call leaves the text and nesting as they were.
  if (failsNow(w->failBegin)) return XQS_NOMEM;
  // Writes the separator owed to the parent and marks its value as given, so writerEnd has nothing
  // to update there. A container can't serve as a member name.
  if (XQStatus st = beforeValue(w, false)) return st;
  w->out += kind == XQEJSON_OBJECT ? '{' : '[';
  // The third field matters only for objects, which start out awaiting a name.
  w->open.push_back({kind, true, true});
  return 0;
}

XQStatus writerEnd(XQEJsonWriter* wp) {
  auto* w = static_cast<Writer*>(wp);
  if (failsNow(w->failEnd)) return XQS_NOMEM;
  if (w->open.empty()) return XQEJSON_NESTING;
  const Writer::Level top = w->open.back();
  if (top.kind == XQEJSON_OBJECT && !top.nameNext) return XQEJSON_NESTING;  // a name without its value
  w->out += top.kind == XQEJSON_OBJECT ? '}' : ']';
  w->open.pop_back();
  // Must follow the pop: afterValue recognises the end of the outermost container by the empty
  // stack.
  afterValue(w);
  return 0;
}

XQStatus writerString(XQEJsonWriter* wp, const char* text, int64_t bytes, int64_t) {
  auto* w = static_cast<Writer*>(wp);
  if (bytes < 0 || (bytes > 0 && !text)) return XQS_INVALID;
  // One call serves for names and values, and the open level decides: in a fresh object, "a" then
  // "b" gives "a":"b".
  const bool isName = !w->open.empty() && w->open.back().kind == XQEJSON_OBJECT && w->open.back().nameNext;
  if (XQStatus st = beforeValue(w, isName)) return st;
  appendEscaped(w->out, text, static_cast<size_t>(bytes));
  afterValue(w);
  return 0;
}

// A value written as it stands: a number or a literal.
XQStatus writeBare(Writer* w, const char* text, size_t n) {
  // Where a member name is due, a number or literal is refused and nothing is written.
  if (XQStatus st = beforeValue(w, false)) return st;
  w->out.append(text, n);
  afterValue(w);
  return 0;
}

XQStatus writerInteger(XQEJsonWriter* wp, int64_t value, int64_t) {
  char buf[24];
  // The longest value, -9223372036854775808, takes 20 characters. to_chars adds no terminator, so
  // the length comes from r.ptr.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return writeBare(static_cast<Writer*>(wp), buf, static_cast<size_t>(r.ptr - buf));
}

XQStatus writerNull(XQEJsonWriter* wp) { return writeBare(static_cast<Writer*>(wp), "null", 4); }

XQStatus writerLiteral(XQEJsonWriter* wp, int32_t literal) {
  if (literal == XQEJSON_TRUE) return writeBare(static_cast<Writer*>(wp), "true", 4);
  if (literal == XQEJSON_FALSE) return writeBare(static_cast<Writer*>(wp), "false", 5);
  return XQS_INVALID;
}

XQStatus writerDouble(XQEJsonWriter* wp, double value) {
  auto* w = static_cast<Writer*>(wp);
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) return writeBare(w, "null", 4);
  // A reader takes "-0" for the integer 0: the sign of zero needs a fraction.
  if (value == 0 && std::signbit(value)) return writeBare(w, "-0.0", 4);
  char buf[32];
  // Gives the shortest text that reads back as the same double, at most 24 characters. 1.0 comes
  // out as "1", which a reader sees as an integer; parserFindDouble accepts that.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return writeBare(w, buf, static_cast<size_t>(r.ptr - buf));
}

XQStatus writerText(XQEJsonWriter* wp, const char** text, int64_t* bytes) {
  auto* w = static_cast<Writer*>(wp);
  if (!text || !bytes) return XQS_INVALID;
  // The caller gets a pointer into the writer's own buffer, not a copy, so it holds only until the
  // next write or the writer's destruction. Open containers are not checked: the text is whatever
  // has been written so far.
  if (failsNow(w->failText)) return XQS_NOMEM;
  *text = w->out.c_str();
  *bytes = static_cast<int64_t>(w->out.size());
  return 0;
}

XQStatus createWriter(XQEJsonExt* ext, const XQEJsonWriterParms* parms, XQEJsonWriter** out, XQJnl*) {
  if (!out) return XQS_INVALID;
  *out = nullptr;
  // The writer does no conversion between encodings, so UTF-8 is required on both sides.
  if (!parms || parms->inputEncoding != XQ_ENC_UTF8 || parms->outputEncoding != XQ_ENC_UTF8) return XQS_INVALID;
  const XQHndlp h = kernelOf(ext);
  if (h && xqso::countdownHits(h, U"XQEJSON.FAIL_WRITER")) return XQS_NOMEM;
  if (h && xqso::optionIsOne(h, U"XQEJSON.NOTE_PARMS")) {
    const auto flags = static_cast<int32_t>(parms->flags);
    noteOption(h, U"XQEJSON.WRITER_FLAGS", xq::NV_INT32, &flags, sizeof flags);
    noteOption(h, U"XQEJSON.WRITER_JNL", xq::NV_POINTER, &parms->jnl, sizeof parms->jnl);
  }
  auto* w = new (std::nothrow) Writer();
  if (!w) return XQS_NOMEM;
  ++g_live;
  // Only a starting size; the buffer grows past it as needed. The test also keeps a negative
  // capacity from turning into a huge size_t.
  if (parms->capacity > 0) w->out.reserve(static_cast<size_t>(parms->capacity));
  if (h) {
    // Read once, here: changing the options later does not affect a writer that already exists.
    w->failBegin = xqso::optionValue(h, U"XQEJSON.FAIL_BEGIN");
    w->failEnd = xqso::optionValue(h, U"XQEJSON.FAIL_END");
    w->failText = xqso::optionValue(h, U"XQEJSON.FAIL_TEXT");
  }
  w->eyecatcher = XQ_EYECATCHER;
  w->name = "xqejson writer";
  w->destroy = writerDestroy;
  w->begin = writerBegin;
  w->end = writerEnd;
  w->writeString = writerString;
  w->writeInteger = writerInteger;
  w->text = writerText;
  w->writeNull = writerNull;
  w->writeLiteral = writerLiteral;
  w->writeDouble = writerDouble;
  *out = w;
  return 0;
}

XQStatus destroyExtension(void* p) {
  auto* ext = static_cast<XQEJsonEventExt*>(p);
  // Must be deleted as the type that xqejson() allocated, not as the XQEJsonExt inside it. Parse
  // objects and writers keep no pointer to the extension.
  delete ext;
  return 0;
}

}  // namespace

// Covers parse objects and writers together; the extension object itself is not counted.
extern "C" XQ_EXPORT int64_t xqejsonLiveObjects() { return g_live.load(); }

extern "C" XQ_EXPORT XQ_EXT_S* xqejson(XQHndlp h, XQJnl*) {
  auto* full = new (std::nothrow) XQEJsonEventExt();
  if (!full) return nullptr;
  // The event parser's factory sits in the outer structure, while the other two factories are in
  // its `base`.
  full->createEventParser = xqejsonCreateEventParser;
  XQEJsonExt* ext = &full->base;
  ext->hdr.eyecatcher = XQ_EYECATCHER;
  ext->hdr.name = "xqejson";
  ext->hdr.getReqVersion = xqGetReqVersion;
  ext->hdr.getVersion = xqGetModuleVersion;
  // kernelOf reads this back when objects are created; with a null handle the test options are
  // ignored.
  ext->hdr.parent = h;
  ext->hdr.realDestroy = destroyExtension;
  ext->createParseObject = createParseObject;
  ext->createWriter = createWriter;
  return &ext->hdr;
}
