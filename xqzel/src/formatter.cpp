// Formatters: creation, destruction and the format calls.
#include "formatter.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "plov_host.h"
#include "xq/chars.h"
#include "xq/log.h"
#include "xqefmt.h"
#include "zelz.h"
#include "zelz_kernel.h"

using namespace xq;
using namespace zel;

namespace {

// Turns numbers and texts into UTF-8 strings through two kernel extensions, loaded at creation and
// released by zelFormatterDestroy. A number becomes a double, findFormat splits the format text
// and looks its name up, the format object renders into a local array, and toUtf8Copy copies the
// result into the formatter's pool. A text is only checked against a format name and then copied.
// The format calls morph the thread first and switch the session encoding second, and scope exit
// undoes both in reverse.
const Kind kFormatterKind = {"formatter", "ZELFormatter", U"ZELFormatter", "ZELFormatter IO", "ZELFormatter pool"};

constexpr char32_t kSessionEncodingName[] = U"XQNLS.LQX_SESSION_CEI";
constexpr int64_t kSessionEncodingUtf8 = 20;

// The kernel's session encoding set to UTF-8 for one call, and put back
// as it was (absent again when it was absent, as text when it was text)
// when the holder goes.
class SessionEncoding {
 public:
  // Tries the value as a number first. Only when that fails does it ask whether the name exists,
  // which tells an absent name from one held as text.
  SessionEncoding() : h_(Exported_XQHandle) {
    size_t size = sizeof saved_;
    auto get = service<NameValueGetFn>(h_, K_NAME_VALUE_GET);
    if (get(h_, name(), length(), NV_INT32, &saved_, &size) == 0) {
      kind_ = Kind::number;
    } else if (service<NameValueExistsFn>(h_, K_NAME_VALUE_EXISTS)(h_, name(), length())) {
      kind_ = Kind::unreadable;
      // The first text read passes no buffer and only asks for the size in bytes. The second fills
      // a string of that size, so 20 bytes make 5 characters of 4 bytes.
      size = 0;
      get(h_, name(), length(), NV_TEXT, nullptr, &size);
      savedText_.assign(size / sizeof(XQChar), U'\0');
      if (get(h_, name(), length(), NV_TEXT, savedText_.data(), &size) == 0) kind_ = Kind::text;
    }
    if (kind_ != Kind::unreadable) set(NV_INT32, &kSessionEncodingUtf8, sizeof kSessionEncodingUtf8);
  }
  ~SessionEncoding() {
    switch (kind_) {
      case Kind::absent:
        set(NV_INT32, nullptr, 0);
        break;
      case Kind::number:
        set(NV_INT32, &saved_, sizeof saved_);
        break;
      case Kind::text:
        set(NV_TEXT, savedText_.data(), savedText_.size() * sizeof(XQChar));
        break;
      case Kind::unreadable:
        break;
    }
  }
  SessionEncoding(const SessionEncoding&) = delete;
  SessionEncoding& operator=(const SessionEncoding&) = delete;

 private:
  // What the name held before: nothing, a number, a text, or something
  // that cannot be read back (left alone, not changed).
  enum class Kind { absent, number, text, unreadable };
  static const XQChar* name() { return wide(kSessionEncodingName); }
  static int64_t length() { return int64_t(std::size(kSessionEncodingName) - 1); }
  void set(int32_t type, const void* value, size_t size) {
    service<NameValueSetFn>(h_, K_NAME_VALUE_SET)(h_, name(), length(), 1, type, value, size, 0, 0);
  }
  XQHndlp h_;
  Kind kind_ = Kind::absent;
  int64_t saved_ = 0;
  std::u32string savedText_;
};

XQ_EXT_S* load(const char32_t* name, XQJnl* jnl) {
  XQHndlp h = Exported_XQHandle;
  return service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, wide(name), int64_t(std::char_traits<char32_t>::length(name)),
                                                      jnl);
}

// The format extension's record comes in two shapes.
XQFindFormatFn findFormatOf(XQ_EXT_S* ext) {
  if (xqefmtIsTableRecord(ext)) {
    const XQEfmtOps* ops = reinterpret_cast<XQEfmtTableExt*>(ext)->ops;
    return ops ? ops->findFormat : nullptr;
  }
  return reinterpret_cast<XQEfmtExt*>(ext)->findFormat;
}

// Has to use the same shape test as findFormatOf, since a table record brings its own destroy
// function while the other shape goes through destroyObject.
void releaseFormatExtension(XQ_EXT_S* ext) {
  if (!ext) return;
  if (xqefmtIsTableRecord(ext)) {
    auto* rec = reinterpret_cast<XQEfmtTableExt*>(ext);
    if (rec->destroy) rec->destroy(rec);
    return;
  }
  destroyObject(ext);
}

// A copy of len bytes and a NUL from the formatter's pool; null when it cannot be allocated.
char* copyOut(ZELFormatter* f, const char* bytes, size_t len) {
  while (len > 0 && bytes[len - 1] == ' ') --len;
  // Trailing blanks are already off the count: "ab  " gives len 2 and takes 3 bytes, and a text of
  // blanks gives an empty string, not null.
  auto* out = static_cast<char*>(zelz::poolAlloc(f->hdr.pool, len + 1));
  if (!out) return nullptr;
  if (len) std::memcpy(out, bytes, len);
  out[len] = '\0';
  return out;
}

// The format found for a format text (its default when null or empty),
// or null with 0x89FFF820 in the last-error text. `nameless` is the name
// of a format text made only of digits and points.
XQFormatObj* findFormat(ZELFormatter* f, const char* format, const char* fallback, XQChar nameless, int32_t width,
                        FormatSpec* spec) {
  if (!format || !format[0]) format = fallback;
  const int64_t bytes = int64_t(std::strlen(format));
  XQChar wideSpec[FORMAT_SPEC_CHARS] = {};
  int64_t n = 0;
  xqlMessageToBuf(f->hdr.jnl, wide(U"%*hs"), 0, wideSpec, FORMAT_SPEC_CHARS, &n, int(bytes), format);
  n = std::clamp<int64_t>(n, 0, FORMAT_SPEC_CHARS);
  *spec = splitFormatSpec(wideSpec, n, width);
  const XQChar* name = wideSpec;
  int64_t nameLength = spec->nameLength;
  // With "8.2" the digits and the point take up the whole text, so nameLength is 0, width 8 and
  // decimals 2, and the caller's one-character name, "F" or "$", is looked up instead. The pointer
  // leads to a parameter, so it is good only until this call returns.
  if (nameLength == 0) name = &nameless, nameLength = 1;
  XQFindFormatFn find = f->fmtExt ? findFormatOf(f->fmtExt) : nullptr;
  XQFormatObj* obj = find ? find(f->fmtExt, name, nameLength, f->hdr.locale, XQEFMT_LOOKUP_NUMERIC, f->hdr.jnl) : nullptr;
  if (!obj) setLastError(&f->hdr, ZEL_FORMAT_NAME, int(bytes), format);
  return obj;
}

// UTF-8 of XQChar text through the string extension, copied out; null on failure.
char* toUtf8Copy(ZELFormatter* f, const XQChar* text, int64_t length) {
  XQStringExt* str = f->strExt;
  void* s = str && str->makeString ? str->makeString(str, f->hdr.pool, text, length, 0) : nullptr;
  if (!s) {
    setLastError(&f->hdr, ZEL_KERNEL_ALLOC);
    return nullptr;
  }
  const XQStringOps* ops = static_cast<XQConvString*>(s)->ops;
  void* converted = nullptr;
  if (!ops || !ops->convert || ops->convert(s, &converted, f->hdr.pool, XQSTRING_ENCODING_UTF8) != 0 || !converted) {
    destroyObject(s);
    setLastError(&f->hdr, ZEL_FORMAT_UTF8);
    return nullptr;
  }
  const auto* c = static_cast<XQConvertedText*>(converted);
  char* out = nullptr;
  if (c->bytes) out = copyOut(f, c->bytes, c->length < 0 ? std::strlen(c->bytes) : size_t(c->length));
  // Both objects go only after copyOut has taken the bytes, which are reached through converted.
  destroyObject(s);
  destroyObject(converted);
  return out;
}

// Shared path of the three number calls. Morph is declared before SessionEncoding, so the encoding
// is put back while the thread is still morphed, after the UTF-8 copy has been made.
char* formatNumber(ZELFormatter* f, double value, const char* format, const char* fallback, int32_t width) {
  if (!f) return nullptr;
  f->hdr.lastError[0] = '\0';
  Morph morph(Exported_XQHandle);
  if (!morph.okOrRaise()) return nullptr;
  SessionEncoding utf8;
  FormatSpec spec{};
  XQFormatObj* obj = findFormat(f, format, fallback, U'F', width, &spec);
  if (!obj) return nullptr;
  XQChar out[FORMAT_OUTPUT_CHARS];
  obj->value = &value, obj->valueSize = sizeof value;
  obj->width = spec.width, obj->decimals = spec.decimals;
  obj->out = out, obj->outCapacity = FORMAT_OUTPUT_CHARS, obj->outLength = 0;
  obj->zero = 0;
  if (obj->render) obj->render(obj, f->hdr.jnl);
  // outLength was set to 0 before rendering, so it stays 0 when there is no render function. The
  // clamp keeps end within the 100 characters of out.
  int64_t end = std::clamp<int64_t>(obj->outLength, 0, FORMAT_OUTPUT_CHARS), start = 0;
  // value and out are locals of this call and the format object is not destroyed here, so it must
  // not keep pointers to them.
  obj->value = nullptr, obj->out = nullptr;
  while (start < end && xqnlsisspace(uint32_t(out[start]))) ++start;
  while (end > start && xqnlsisspace(uint32_t(out[end - 1]))) --end;
  // Blanks on both sides are cut off by now: six blanks and "3.14" give start 6 and end 10, so 4
  // characters are converted.
  return toUtf8Copy(f, out + start, end - start);
}

}  // namespace

extern "C" {

ZELFormatter* zelFormatterCreateWithError(const char* options, ZELError* error) {
  return static_cast<ZELFormatter*>(
      constructWithError(kFormatterKind, options, error, [&](Frame& frame, ZELHeader* report) -> void* {
        auto* f = reinterpret_cast<ZELFormatter*>(finish(kFormatterKind, options, sizeof(ZELFormatter), frame, report));
        if (!f) return nullptr;
        // f comes zero-filled from finish, so an extension not loaded yet is null when a failure
        // destroys the half-built object. The message goes to report because f's own text
        // disappears with f.
        auto fail = [&](const char32_t* name) -> void* {
          setLastError(report, ZEL_EXT_LOAD, wide(name));
          zelFormatterDestroy(f);
          return nullptr;
        };
        if (!(f->fmtExt = load(U"xqefmt", f->hdr.jnl))) return fail(U"xqefmt");
        if (!(f->strExt = reinterpret_cast<XQStringExt*>(load(U"xqstring", f->hdr.jnl)))) return fail(U"xqString");
        return f;
      }));
}

ZELFormatter* zelFormatterCreate(const char* options) { return zelFormatterCreateWithError(options, nullptr); }

// The extensions go first because f itself lies in the pool that destroy frees last, and f must
// not be touched after that. When the thread cannot be morphed, nothing is released.
void zelFormatterDestroy(ZELFormatter* f) {
  if (!f) return;
  Morph morph(Exported_XQHandle);
  if (!morph.okOrRaise()) return;
  if (f->ownedError) zelErrorDestroy(f->ownedError);
  releaseFormatExtension(f->fmtExt);
  destroyObject(f->strExt);
  f->ownedError = nullptr, f->fmtExt = nullptr, f->strExt = nullptr;
  destroy(&f->hdr);
}

int zelFormatterIsNULL(ZELFormatter* f) { return isNull(f ? &f->hdr : nullptr); }
const char* zelFormatterGetTypeName(ZELFormatter* f) { return typeName(f ? &f->hdr : nullptr); }
const char* zelFormatterGetSOptions(ZELFormatter* f) { return options(f ? &f->hdr : nullptr); }
const char* zelFormatterGetLastErrorMessage(ZELFormatter* f) { return lastError(f ? &f->hdr : nullptr); }

// Digits in the format text win over width: the default "BEST12." gives 12 whatever the caller
// passed, while "BEST." takes the caller's width, or 12 when that is below 1.
char* zelFormatterFormatDouble(ZELFormatter* f, double value, const char* format, int32_t width) {
  return formatNumber(f, value, format, "BEST12.", width);
}
char* zelFormatterFormatInt32(ZELFormatter* f, int32_t value, const char* format, int32_t width) {
  return formatNumber(f, double(value), format, "BEST8.", width);
}
char* zelFormatterFormatInt64(ZELFormatter* f, int64_t value, const char* format, int32_t width) {
  // Through a double: beyond 2^53 the value rounds to the nearest double.
  return formatNumber(f, double(value), format, "BEST8.", width);
}

char* zelFormatterFormatString(ZELFormatter* f, const char* text, const char* format, int32_t width) {
  if (!f) return nullptr;
  f->hdr.lastError[0] = '\0';
  Morph morph(Exported_XQHandle);
  if (!morph.okOrRaise()) return nullptr;
  SessionEncoding utf8;
  if (!text) {
    setLastError(&f->hdr, ZEL_NO_TEXT);
    return nullptr;
  }
  FormatSpec spec{};
  // The lookup only proves that the format exists, and the object found renders nothing. "$." has
  // the name "$", and a text such as "10." gets it through the nameless character.
  if (!findFormat(f, format, "$.", U'$', width, &spec)) return nullptr;
  // The text itself: the format's width and decimals do not apply to it.
  return copyOut(f, text, std::strlen(text));
}

}  // extern "C"
