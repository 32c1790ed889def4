// Locales and encodings of the national-language object: the caller's
// current locale, a locale's name as XQChar text, the check of a locale
// name's form, the names the look-up by name answers (those ICU lists as
// available), and the descriptions of the encodings.
#include <unicode/uloc.h>

#include <cstring>
#include <set>

#include "internal.h"
#include "xq/nls.h"
#include "xq/utf8.h"

using namespace xq;

namespace xqk {

namespace {

constexpr int64_t kLocaleNameChars = 60;

// The stand-in kernel has one locale for every thread: the default one.
XQLocale* currentLocale(XQNLS*) {
  return g_kernel ? static_cast<XQLocale*>(K().localeBlock[LOCALE_BLOCK_DEFAULT]) : nullptr;
}

XQStatus localeNameOf(XQNLS*, XQLocale* locale, const XQChar** name, int64_t* length) {
  if (!locale || !name || !length) return XQS_INVALID;
  *name = nullptr;
  *length = 0;
  uint32_t id = 0;
  std::memcpy(&id, reinterpret_cast<const char*>(locale) + LOCALE_ID_OFFSET, sizeof id);
  const std::u32string* wide = localeWideName(id);
  if (!wide) return XQS_LOCALE_NOT_FOUND;
  *name = reinterpret_cast<const XQChar*>(wide->c_str());
  *length = static_cast<int64_t>(wide->size());
  return 0;
}

bool asciiLetter(XQChar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

XQStatus localeNameCheck(XQNLS*, const XQChar* name, int64_t length, int32_t flags) {
  if (flags != NLS_NAME_CHECK_FORM || !name || length < 1 || length > kLocaleNameChars || !asciiLetter(name[0]))
    return XQS_INVALID;
  for (int64_t i = 1; i < length; ++i) {
    const XQChar c = name[i];
    if (!asciiLetter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-') return XQS_INVALID;
  }
  return 0;
}

// The encodings the kernel transcodes in characters of more than one byte;
// a one-byte encoding has no description.
const XQEncodingDescription* encodingDescription(XQNLS*, int32_t encoding) {
  static const XQEncodingDescription utf8{reinterpret_cast<const XQChar*>(U"UTF-8"), 4};
  static const XQEncodingDescription xqchar{reinterpret_cast<const XQChar*>(U"XQCHAR"), 4};
  switch (encoding) {
    case XQ_ENC_UTF8: return &utf8;
    case XQ_ENC_XQCHAR: return &xqchar;
    default: return nullptr;
  }
}

}  // namespace

bool icuListsLocale(const std::string& name) {
  static const std::set<std::string> available = [] {
    std::set<std::string> names;
    for (int32_t i = 0, n = uloc_countAvailable(); i < n; ++i) names.insert(uloc_getAvailable(i));
    return names;
  }();
  return available.count(name) != 0;
}

void installNlsLocale(void** nls) {
  nls[NLS_CURRENT_LOCALE] = reinterpret_cast<void*>(currentLocale);
  nls[NLS_LOCALE_NAME] = reinterpret_cast<void*>(localeNameOf);
  nls[NLS_LOCALE_NAME_CHECK] = reinterpret_cast<void*>(localeNameCheck);
  nls[NLS_ENCODING_DESCRIPTION] = reinterpret_cast<void*>(encodingDescription);
}

}  // namespace xqk
