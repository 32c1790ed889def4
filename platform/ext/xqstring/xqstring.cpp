// Stand-in for the kernel's string extension.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fault_option.h"
#include "objects.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Faults a test asks for through kernel options: the n-th call from when the
// option is set to n fails with 0x803FC002. They apply to the UTF-8 strings
// made from XQChar text.
XQHndlp g_kernel = nullptr;
// Each option has its own countdown, so arming one leaves the other operations alone.
constexpr char32_t kFailCreate[] = U"XQSTRING.FAIL_CREATE";
constexpr char32_t kFailClean[] = U"XQSTRING.FAIL_CLEAN";
constexpr char32_t kFailEndsWith[] = U"XQSTRING.FAIL_ENDS_WITH";
constexpr char32_t kFailAppend[] = U"XQSTRING.FAIL_APPEND";

// Before an extension has been loaded there is no kernel to ask, and nothing fails.
bool failsNow(const char32_t* option) { return g_kernel && xqso::countdownHits(g_kernel, option); }

// The operations every string object has, before the faults are put in front.
struct StringOps {
  decltype(XQStringObj::append) append;
  decltype(XQStringObj::clean) clean;
  decltype(XQStringObj::endsWith) endsWith;
};
// Filled from the first string u8FromXQChar makes and kept from then on. The wrappers below call
// through it, so it must be filled before one of them is installed.
StringOps g_plain{};

// A forced failure returns before the real operation runs, so the string keeps its content.
XQStatus appendOrFail(XQStringObj* s, const void* text, int64_t length, int32_t encoding) {
  return failsNow(kFailAppend) ? XQS_NOMEM : g_plain.append(s, text, length, encoding);
}
XQStatus cleanOrFail(XQStringObj* s) { return failsNow(kFailClean) ? XQS_NOMEM : g_plain.clean(s); }
XQStatus endsWithOrFail(const XQStringObj* s, const void* text, int64_t length, int32_t encoding, int32_t* result) {
  return failsNow(kFailEndsWith) ? XQS_NOMEM : g_plain.endsWith(s, text, length, encoding, result);
}

XQStatus u8FromXQChar(XQStringExt*, void** out, XQPool* pool, const XQChar* text, int64_t length) {
  // Checked before the countdown, so an invalid call does not count as one.
  if (!out || length < 0 || (!text && length > 0)) return XQS_INVALID;
  if (failsNow(kFailCreate)) return XQS_NOMEM;
  const std::string u = xqso::toUtf8(text, length);
  const XQStatus rc = xqso::makeStringInto(pool, false, u.data(), static_cast<int64_t>(u.size()), out);
  if (rc != 0) return rc;
  auto* s = static_cast<XQStringObj*>(*out);
  // Must run before the three assignments below: taken afterwards, the saved pointers would be the
  // wrappers, which would then call themselves without end.
  if (!g_plain.append) g_plain = {s->append, s->clean, s->endsWith};
  // Only this object's pointers change, so strings made by the other functions here never fail on
  // request.
  s->append = appendOrFail;
  s->clean = cleanOrFail;
  s->endsWith = endsWithOrFail;
  return 0;
}

XQStatus u8FromU8(XQStringExt*, void** out, XQPool* pool, const char* text, int64_t bytes, int64_t) {
  // Both copy flags copy: a stand-in need not share the caller's bytes.
  return xqso::makeStringInto(pool, false, text, bytes, out);
}

XQStatus xqFromXQChar(XQStringExt*, void** out, XQPool* pool, const XQChar* text, int64_t length) {
  return xqso::makeStringInto(pool, true, text, length, out);
}

// The length is in bytes, while the string made is counted in characters: the two bytes C3 A9
// become one.
XQStatus fromNative(XQStringExt*, void** out, XQPool* pool, const char* text, int64_t length) {
  if (!out || length < 0 || (!text && length > 0)) return XQS_INVALID;
  const std::u32string w = xqso::fromUtf8(text, length);
  return xqso::makeStringInto(pool, true, w.data(), static_cast<int64_t>(w.size()), out);
}

XQStatus toXQString(XQStringExt* ext, const void* str, XQPool* pool, void** out) {
  if (!out || !(xqobj::isClass(str, XQCLASS_STRING) || xqobj::isClass(str, XQCLASS_U8STRING)))
    return XQS_INVALID;
  // Both string classes go through UTF-8, so a string that is already wide comes back as a new
  // object too.
  const std::string u = xqso::textOf(str);
  return fromNative(ext, out, pool, u.data(), static_cast<int64_t>(u.size()));
}

const std::u32string kEnvPrefix = U"OSENV.";

// The option's XQChar text. An unset "OSENV." variable is the empty text.
XQStatus readOption(XQStringExt* ext, const XQChar* name, int64_t nameLength, std::u32string& value) {
  XQHndlp h = static_cast<XQHndlp>(ext->hdr.parent);
  if (!h || !name || nameLength <= 0) return XQS_INVALID;
  auto get = service<NameValueGetFn>(h, K_NAME_VALUE_GET);
  size_t size = 0;
  // The first call passes no buffer and only learns the size in bytes.
  XQStatus rc = get(h, name, nameLength, NV_TEXT, nullptr, &size);
  if (rc == XQS_NAME_NOT_FOUND) {
    const std::u32string n(reinterpret_cast<const char32_t*>(name), static_cast<size_t>(nameLength));
    // Tests for the prefix at position 0 only; any other missing name is reported as not found.
    if (n.rfind(kEnvPrefix, 0) == 0) {
      value.clear();
      return 0;
    }
    return rc;
  }
  // A too-small buffer is an expected answer to the size query, not an error.
  if (rc != 0 && rc != XQS_BUFFER_SMALL) return rc;
  // Bytes to characters: a size of 12 gives 3 characters of 4 bytes each.
  value.assign(size / sizeof(XQChar), U'\0');
  if (size == 0) return 0;
  return get(h, name, nameLength, NV_TEXT, value.data(), &size);
}

XQStatus optionU8(XQStringExt* ext, XQPool* pool, const XQChar* name, int64_t nameLength, void** out) {
  std::u32string v;
  if (XQStatus rc = readOption(ext, name, nameLength, v)) return rc;
  // Going through u8FromXQChar means that FAIL_CREATE also counts option reads, and that the
  // string gets the failing wrappers.
  return u8FromXQChar(ext, out, pool, reinterpret_cast<const XQChar*>(v.data()), static_cast<int64_t>(v.size()));
}

XQStatus optionXQ(XQStringExt* ext, XQPool* pool, const XQChar* name, int64_t nameLength, void** out) {
  std::u32string v;
  if (XQStatus rc = readOption(ext, name, nameLength, v)) return rc;
  return xqFromXQChar(ext, out, pool, reinterpret_cast<const XQChar*>(v.data()), static_cast<int64_t>(v.size()));
}

// The builder is an ordinary wide string that starts with the given text; the last number is not
// used.
XQStatus builderCreate(XQStringExt*, XQPool* pool, const XQChar* text, int64_t length, int64_t,
                       XQStringObj** out) {
  return xqso::makeString(pool, true, text, length, out);
}

// Cuts at each separator and keeps empty parts: "a,,b" at "," gives "a", "" and "b", and an empty
// text gives one empty part. The parts have the same string class as the source.
XQStatus split(XQStringExt*, XQPool* pool, const void* str, const XQChar* separator, int64_t sepLength,
               XQArrayObj** out) {
  const bool wide = xqobj::isClass(str, XQCLASS_STRING);
  if (!out || !separator || sepLength <= 0 || !(wide || xqobj::isClass(str, XQCLASS_U8STRING)))
    return XQS_INVALID;
  // Both classes are brought to one form, so the search below works on whole characters.
  const std::u32string text = xqso::fromUtf8(xqso::textOf(str).c_str(), static_cast<int64_t>(xqso::textOf(str).size()));
  const std::u32string sep(reinterpret_cast<const char32_t*>(separator), static_cast<size_t>(sepLength));
  std::vector<void*> parts;
  XQStatus rc = 0;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    const std::u32string part = text.substr(start, at == std::u32string::npos ? std::u32string::npos : at - start);
    XQStringObj* s = nullptr;
    if (wide) {
      rc = xqso::makeString(pool, true, part.data(), static_cast<int64_t>(part.size()), &s);
    } else {
      const std::string u = xqso::toUtf8(reinterpret_cast<const XQChar*>(part.data()), static_cast<int64_t>(part.size()));
      rc = xqso::makeString(pool, false, u.data(), static_cast<int64_t>(u.size()), &s);
    }
    // Stops at the first part that cannot be made; those already made are released below.
    if (rc != 0) break;
    parts.push_back(s);
    if (at == std::u32string::npos) break;
    // Skips the whole separator: in "a--b" cut at "--" the match is at 1 and the next part starts
    // at 3.
    start = at + sep.size();
  }
  if (rc == 0) rc = xqso::makeArray(pool, parts.data(), static_cast<int64_t>(parts.size()), out);
  // Drops this function's references on success and failure alike, so the array has to hold its
  // own.
  for (void* p : parts) xqobj::release(p);
  return rc;
}

// Measures with one vsnprintf and writes with a second. The conversions are those of C's printf,
// so %s takes a char pointer. The number services must not be null, but are otherwise used only to
// find where the variable arguments start.
XQStatus format(XQStringExt*, XQPool* pool, void** out, const XQChar* fmt, int64_t fmtLength,
                const void* numberServices, ...) {
  if (!out || !fmt || fmtLength < 0 || !numberServices) return XQS_INVALID;
  const std::string f = xqso::toUtf8(fmt, fmtLength);
  va_list ap;
  va_start(ap, numberServices);
  va_list again;
  // The measuring pass uses up ap, so the writing pass needs a copy made beforehand; each of the
  // two needs its own va_end on every path.
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, f.c_str(), ap);
  va_end(ap);
  if (n < 0) {
    va_end(again);
    return XQS_INVALID;
  }
  // One more than the text for the zero vsnprintf writes, cut off again below: "%d-%s" with 7 and
  // "ab" measures 4 and needs 5.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), f.c_str(), again);
  va_end(again);
  text.resize(static_cast<size_t>(n));
  const std::u32string w = xqso::fromUtf8(text.data(), n);
  return xqso::makeStringInto(pool, true, w.data(), static_cast<int64_t>(w.size()), out);
}

// The pieces point into the caller's text and are not terminated, so that text must outlive them.
// Only the array comes from the pool.
XQStatus splitText(XQStringExt*, XQPool* pool, const char* text, int64_t len, const char* const* delimiters,
                   int32_t count, XQStringPiece** pieces, int64_t* pieceCount) {
  if (!pool || len < 0 || (!text && len > 0) || !delimiters || count <= 0 || !pieces || !pieceCount)
    return XQS_INVALID;
  std::vector<XQStringPiece> found;
  int64_t start = 0, i = 0;
  while (i < len) {
    size_t matched = 0;
    // The first delimiter in list order wins, not the longest: with "a" before "ab", "ab" is never
    // matched.
    for (int32_t d = 0; d < count && !matched; ++d) {
      // Null and empty delimiters count as length 0 and are passed over, since a match must move
      // the position forward.
      const size_t n = delimiters[d] ? std::strlen(delimiters[d]) : 0;
      if (n && static_cast<int64_t>(n) <= len - i && std::memcmp(text + i, delimiters[d], n) == 0) matched = n;
    }
    if (matched) {
      // "a::b" at "::" matches at 1, giving the piece at 0 of length 1; the scan resumes at 3, and
      // the rest becomes the last piece.
      found.push_back({text + start, i - start});
      i += static_cast<int64_t>(matched);
      start = i;
    } else {
      ++i;
    }
  }
  // Added even when empty, so there is one piece more than there were matches and the array never
  // has size zero.
  found.push_back({text + start, len - start});
  auto* arr = static_cast<XQStringPiece*>(xqso::alloc(pool, found.size() * sizeof(XQStringPiece)));
  if (!arr) return XQS_NOMEM;
  std::memcpy(arr, found.data(), found.size() * sizeof(XQStringPiece));
  *pieces = arr;
  *pieceCount = static_cast<int64_t>(found.size());
  return 0;
}

// ---------------------------------------------------------------------------
// Conversion strings for the analytics-server client's formatter.

XQStatus convertedDestroy(void* obj) {
  auto* c = static_cast<XQConvertedText*>(obj);
  // The bytes go first, because the pointer to them and the pool are read from the object freed
  // next.
  xqso::free(c->pool, const_cast<char*>(c->bytes));
  xqso::free(c->pool, c);
  return 0;
}

XQStatus convert(void* string, void** out, XQPool* pool, int32_t encoding) {
  auto* s = static_cast<XQConvString*>(string);
  if (!s || !out || encoding != XQSTRING_ENCODING_UTF8) return XQS_INVALID;
  const std::string u = xqso::toUtf8(s->text, s->length);
  auto* c = static_cast<XQConvertedText*>(xqso::alloc(pool, sizeof(XQConvertedText)));
  char* bytes = static_cast<char*>(xqso::alloc(pool, u.size() + 1));
  // Both allocations are tried before the test, so either one may have succeeded and has to be
  // handed back.
  if (!c || !bytes) {
    xqso::free(pool, c);
    xqso::free(pool, bytes);
    return XQS_NOMEM;
  }
  std::memcpy(bytes, u.c_str(), u.size() + 1);
  xqso::initHeader(&c->hdr, "XQConvertedText", convertedDestroy);
  c->pool = pool, c->bytes = bytes;
  c->length = -1;  // handed out NUL-terminated
  *out = c;
  return 0;
}

const XQStringOps kConvStringOps = {{}, convert};

XQStatus convStringDestroy(void* obj) {
  auto* s = static_cast<XQConvString*>(obj);
  xqso::free(s->pool, s->text);
  xqso::free(s->pool, s);
  return 0;
}

// Copies the text, so the caller's buffer may go afterwards. There is no status to return: bad
// arguments and lack of memory both give null.
void* makeConvString(XQStringExt*, XQPool* pool, const XQChar* text, int64_t length, int64_t) {
  if (!pool || length < 0 || (!text && length > 0)) return nullptr;
  auto* s = static_cast<XQConvString*>(xqso::alloc(pool, sizeof(XQConvString)));
  auto* copy = static_cast<XQChar*>(xqso::alloc(pool, size_t(length + 1) * sizeof(XQChar)));
  if (!s || !copy) {
    xqso::free(pool, s);
    xqso::free(pool, copy);
    return nullptr;
  }
  if (length) std::memcpy(copy, text, size_t(length) * sizeof(XQChar));
  copy[length] = 0;
  xqso::initHeader(&s->hdr, "XQConvString", convStringDestroy);
  s->ops = &kConvStringOps, s->pool = pool, s->text = copy, s->length = length;
  return s;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqstring(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQStringExt>(h, "xqstring");
  if (!ext) return nullptr;
  // Set only once the extension exists. It is one handle for the process, so a later load
  // redirects the fault options to its kernel.
  g_kernel = h;
  ext->base = &xqso::kBaseServices;
  ext->u8FromXQChar = u8FromXQChar;
  ext->u8FromU8 = u8FromU8;
  ext->xqFromXQChar = xqFromXQChar;
  ext->toXQString = toXQString;
  ext->optionU8 = optionU8;
  ext->optionXQ = optionXQ;
  ext->fromNative = fromNative;
  ext->builderCreate = builderCreate;
  ext->split = split;
  ext->format = format;
  ext->splitText = splitText;
  ext->makeString = makeConvString;
  return &ext->hdr;
}
