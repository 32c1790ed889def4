// Stand-in for the kernel's token extension: decodes the claims of a token
// and checks no signature.
#include "objects.h"
#include "xq/status.h"
#include "xqjwt.h"

namespace {

using json = nlohmann::ordered_json;

// base64url without padding into standard base64 with padding.
std::string fromBase64Url(std::string s) {
  // The standard alphabet has + and / in place of - and _, and padding fills the last group of
  // four: the 10 characters of "eyJhIjoxfQ" become 12 with "==".
  for (char& c : s) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (s.size() % 4) s.push_back('=');
  return s;
}

XQStatus decode(XQJwtExt*, XQPool* pool, int64_t, const void* token, XQDictionaryObj** out) {
  if (!out || !(xqobj::isClass(token, XQCLASS_U8STRING) || xqobj::isClass(token, XQCLASS_STRING)))
    return XQS_INVALID;
  const std::string t = xqso::textOf(token);
  const size_t first = t.find('.');
  // The claims lie between the first two dots: in "aa.bb.cc" these are at 2 and 5, so substr(3, 2)
  // gives "bb". With fewer than two dots second is npos and the token is malformed.
  const size_t second = first == std::string::npos ? first : t.find('.', first + 1);
  if (second == std::string::npos) return XQJWT_MALFORMED;
  std::vector<uint8_t> claims;
  if (!xqso::base64Decode(fromBase64Url(t.substr(first + 1, second - first - 1)), claims)) return XQJWT_MALFORMED;
  json value;
  try {
    value = json::parse(claims.begin(), claims.end());
  } catch (const json::parse_error&) {
    return XQJWT_MALFORMED;
  } catch (const std::bad_alloc&) {
    return XQS_NOMEM;
  }
  // An array or a number is valid JSON too, but the result is cast to a dictionary below, so only
  // an object may pass.
  if (!value.is_object()) return XQJWT_MALFORMED;
  void* obj = nullptr;
  if (XQStatus rc = xqso::fromJsonValue(pool, value, &obj)) return rc;
  *out = static_cast<XQDictionaryObj*>(obj);
  return 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqjwt(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQJwtExt>(h, "xqjwt");
  if (!ext) return nullptr;
  ext->decode = decode;
  return &ext->hdr;
}
