// Stand-in for the kernel's identity extension: the credentials of the
// authentication domains that tests preset in the kernel's options.
#include <cstring>
#include <optional>
#include <string>

#include "objects.h"
#include "xqident.h"

namespace {

// A text option as UTF-8, or nothing when it is absent.
std::optional<std::string> textOption(XQHndlp h, const std::string& name) {
  const std::u32string wide = xqso::fromUtf8(name.data(), int64_t(name.size()));
  const auto* n = reinterpret_cast<const XQChar*>(wide.data());
  auto get = xq::service<xq::NameValueGetFn>(h, xq::K_NAME_VALUE_GET);
  // The first call passes no buffer and only asks for the size, which is in bytes.
  size_t size = 0;
  XQStatus rc = get(h, n, int64_t(wide.size()), xq::NV_TEXT, nullptr, &size);
  // XQS_BUFFER_SMALL is an expected answer to the size question; other failures count as an absent
  // option.
  if (rc != 0 && rc != XQS_BUFFER_SMALL) return std::nullopt;
  // Turns bytes into units: with four-byte units, a size of 20 gives 5. A size of 0 skips the
  // second call.
  std::u32string value(size / sizeof(XQChar), U'\0');
  if (size > 0 && get(h, n, int64_t(wide.size()), xq::NV_TEXT, value.data(), &size) != 0) return std::nullopt;
  return xqso::toUtf8(reinterpret_cast<const XQChar*>(value.data()), int64_t(value.size()));
}

// Copies the terminator too. The block belongs to the caller's pool; null means there was no
// memory.
char* copyText(XQPool* pool, const std::string& text) {
  auto* copy = static_cast<char*>(xqso::alloc(pool, text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Looks up both texts before allocating, and writes the outputs only once both copies exist.
XQStatus credentials(XQIdentExt* ext, const char* domain, XQPool* pool, char** user, char** password, int64_t,
                     XQJnl*) {
  if (!domain || !pool || !user || !password) return XQS_INVALID;
  try {
    const auto h = static_cast<XQHndlp>(ext->hdr.parent);
    // For the domain Sales the names are XQIDENT.Sales.USER and XQIDENT.Sales.PASSWORD.
    const std::string prefix = std::string("XQIDENT.") + domain;
    const std::optional<std::string> u = textOption(h, prefix + ".USER");
    // The user option alone decides whether a domain is known; a missing password is no failure.
    if (!u) return XQIDENT_UNKNOWN_DOMAIN;
    const std::string p = textOption(h, prefix + ".PASSWORD").value_or("");
    char* userText = copyText(pool, *u);
    // The second copy is tried only after the first succeeded, so passwordText is null if either
    // failed and one test covers both.
    char* passwordText = userText ? copyText(pool, p) : nullptr;
    if (!passwordText) {
      xqso::free(pool, userText);
      return XQS_NOMEM;
    }
    *user = userText;
    *password = passwordText;
    return 0;
  } catch (const std::bad_alloc&) {
    return XQS_NOMEM;
  }
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqident(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQIdentExt>(h, "xqident");
  if (!ext) return nullptr;
  ext->credentials = credentials;
  return &ext->hdr;
}
