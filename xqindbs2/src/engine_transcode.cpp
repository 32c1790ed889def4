// The engine utilities' conversions between UTF-8 and XQChar text, the
// session encoding, the bytes per character of an encoding, and locales by
// name.
#include <cstring>
#include <string>

#include "util_pool.h"
#include "xq/kernel.h"
#include "xq/nls.h"
#include "xq/services.h"
#include "xq/status.h"
#include "xq/transcoder.h"
#include "zovjzmetaobject.h"
#include "zovjzutilities.h"

using namespace xq;
using zovutil::poolAlloc;
using zovutil::poolFree;

namespace {

constexpr char32_t kSessionCeiOption[] = U"XQNLS.LQX_SESSION_CEI";
constexpr int32_t kDefaultSessionCei = XQ_ENC_UTF8;
// Locale names are converted into this many characters; longer ones are no names.
constexpr int64_t kLocaleNameChars = 60;
// The largest count of characters or bytes whose 4-fold buffer the sizes hold.
constexpr int64_t kMaxTextUnits = (INT64_MAX - 4) / 4;

// A transcoder made for one call and destroyed with it.
class OwnedTranscoder {
 public:
  OwnedTranscoder(bool fromXQChar, int32_t encoding) {
    XQNLS* nls = nlsObject(Exported_XQHandle);
    if (!nls) return;
    tp_ = fromXQChar ? slotFn<NlsTPCreateFromXQCharFn>(nls, NLS_TP_CREATE_FROM_XQCHAR)(nls, encoding, 0, nullptr)
                     : slotFn<NlsTPCreateToXQCharFn>(nls, NLS_TP_CREATE_TO_XQCHAR)(nls, encoding, 0, nullptr);
  }
  ~OwnedTranscoder() {
    if (tp_) tp_->destroy(tp_);
  }
  OwnedTranscoder(const OwnedTranscoder&) = delete;
  OwnedTranscoder& operator=(const OwnedTranscoder&) = delete;
  XQTranscoder* get() const { return tp_; }

 private:
  XQTranscoder* tp_ = nullptr;
};

}  // namespace

extern "C" {

int32_t utilGetZOVSessionCEI(void) {
  XQHndlp h = Exported_XQHandle;
  auto get = h ? service<NameValueGetFn>(h, K_NAME_VALUE_GET) : nullptr;
  int64_t value = 0;
  size_t size = sizeof value;
  if (!get || get(h, reinterpret_cast<const XQChar*>(kSessionCeiOption),
                  int64_t(std::char_traits<char32_t>::length(kSessionCeiOption)), NV_INT32, &value, &size) != 0)
    return kDefaultSessionCei;
  return static_cast<int32_t>(value);
}

XQStatus utilTranscodeXQCharToUTF8(XQPool* pool, XQTranscoder* tp, const XQChar* text, int64_t chars, char** out,
                                   int64_t* outBytes) {
  if (!out) return XQS_INVALID;
  *out = nullptr;
  if (outBytes) *outBytes = 0;
  if (!tp || chars < 0 || chars > kMaxTextUnits || (chars > 0 && !text)) return XQS_INVALID;
  const int64_t bytes = 4 * chars;
  auto* buffer = static_cast<char*>(poolAlloc(pool, size_t(bytes) + 1));
  if (!buffer) return XQS_NOMEM;
  int64_t written = 0;
  if (XQStatus rc = tp->transcode(tp, text, bytes, buffer, bytes, &written, nullptr)) {
    poolFree(pool, buffer);
    return rc;
  }
  buffer[written] = '\0';
  *out = buffer;
  if (outBytes) *outBytes = written;
  return 0;
}

XQStatus utilTranscodeXQCharToChar(XQPool* pool, const XQChar* text, int64_t chars, char** out, int64_t* outLength) {
  if (!out) return XQS_INVALID;
  *out = nullptr;
  if (outLength) *outLength = 0;
  OwnedTranscoder tp(true, XQ_ENC_UTF8);
  if (!tp.get()) return XQS_UNAVAILABLE;
  return utilTranscodeXQCharToUTF8(pool, tp.get(), text, chars, out, outLength);
}

XQStatus utilTranscodeUTF8ToXQChar(XQPool* pool, XQTranscoder* tp, const char* text, int64_t bytes, XQChar** out,
                                   int64_t* outChars) {
  if (!out || !outChars) return XQS_INVALID;
  *out = nullptr;
  *outChars = 0;
  if (!tp || bytes < 0 || bytes > kMaxTextUnits || (bytes > 0 && !text)) return XQS_INVALID;
  // An empty text still has a block (of one character) to hand back.
  const int64_t size = 4 * (bytes > 0 ? bytes : 1);
  auto* buffer = static_cast<XQChar*>(poolAlloc(pool, size_t(size), true));
  if (!buffer) return XQS_NOMEM;
  int64_t written = 0;
  if (XQStatus rc = tp->transcode(tp, text, bytes, buffer, 4 * bytes, &written, nullptr)) {
    poolFree(pool, buffer);
    return rc;
  }
  *out = buffer;
  *outChars = written / int64_t(sizeof(XQChar));
  return 0;
}

// Converts exactly the bytes given and terminates the result itself, so that
// a text given with its length is never read beyond it.
XQChar* utilCopyCharToXQChar(const char* text, int64_t bytes, XQPool* pool) {
  if (!text || bytes < 0 || bytes > kMaxTextUnits) return nullptr;
  auto* buffer = static_cast<XQChar*>(poolAlloc(pool, size_t(4 * bytes + 4)));
  if (!buffer) return nullptr;
  OwnedTranscoder tp(false, XQ_ENC_UTF8);
  int64_t written = 0;
  if (!tp.get() || tp.get()->transcode(tp.get(), text, bytes, buffer, 4 * bytes, &written, nullptr) != 0) {
    poolFree(pool, buffer);
    return nullptr;
  }
  buffer[written / int64_t(sizeof(XQChar))] = 0;
  return buffer;
}

int32_t utilGetMaxBytesPerCharacter(int32_t encoding) {
  XQNLS* nls = nlsObject(Exported_XQHandle);
  auto describe = nls ? slotFn<NlsEncodingDescriptionFn>(nls, NLS_ENCODING_DESCRIPTION) : nullptr;
  const XQEncodingDescription* d = describe ? describe(nls, encoding) : nullptr;
  return d ? d->maxBytesPerChar : 1;
}

XQStatus utilGetLocaleHandle(const char* name, int64_t length, XQLocale** locale) {
  if (!locale) return XQS_INVALID;
  *locale = nullptr;
  if (!name || length <= 0) return ZOVJZMETA_E_LOCALE;
  XQNLS* nls = nlsObject(Exported_XQHandle);
  auto* tp = static_cast<XQTranscoder*>(xqzGetTpFromUTF8(Exported_XQHandle));
  if (!nls || !tp) return ZOVJZMETA_E_LOCALE;
  XQChar wide[kLocaleNameChars];
  int64_t written = 0;
  if (tp->transcode(tp, name, length, wide, sizeof wide, &written, nullptr) != 0) return ZOVJZMETA_E_LOCALE;
  const int64_t chars = written / int64_t(sizeof(XQChar));
  auto check = slotFn<NlsLocaleNameCheckFn>(nls, NLS_LOCALE_NAME_CHECK);
  if (!check || check(nls, wide, chars, NLS_NAME_CHECK_FORM) != 0) return ZOVJZMETA_E_LOCALE;
  auto byName = slotFn<NlsLocaleByNameFn>(nls, NLS_LOCALE_BY_NAME);
  XQLocale* found = byName ? byName(nls, wide, chars, Exported_XQHandle) : nullptr;
  if (!found) return ZOVJZMETA_E_LOCALE;
  *locale = found;
  return 0;
}

}  // extern "C"
