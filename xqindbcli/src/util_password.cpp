// Passwords encoded and decoded through the kernel's "xqsecure" extension.
#include <cstring>

#include "util_pool.h"
#include "xq/log.h"
#include "xq/status.h"
#include "xq/utf8.h"
#include "xqsecure.h"
#include "zovutil.h"

using namespace xq;
using zovutil::poolFree;

namespace {

// Encodes and decodes passwords by widening the text to XQChar, passing it to the xqsecure
// extension and converting the result back. utilDecodeString and utilEncodeString are fixed
// settings of utilZOVEncoderDecoder, and utilEnsurePasswordEncoding combines them to encode only
// what is not encoded yet. The extension is loaded anew for each conversion.
constexpr char32_t kSecureName[] = U"xqsecure";
constexpr int64_t kSecureNameLength = 8;

// xqsecure loaded for one call and released when it goes out of scope.
class Secure {
 public:
  explicit Secure(XQJnl* jnl) {
    XQHndlp h = Exported_XQHandle;
    if (h)
      ext_ = reinterpret_cast<XQSecureExt*>(
          service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, wide(kSecureName), kSecureNameLength, jnl));
  }
  ~Secure() { destroyObject(ext_); }
  // A copy would make two destructors destroy the same extension.
  Secure(const Secure&) = delete;
  Secure& operator=(const Secure&) = delete;

  XQSecureExt* get() const { return ext_; }

 private:
  XQSecureExt* ext_ = nullptr;
};

}  // namespace

extern "C" {

XQStatus utilZOVEncoderDecoder(XQPool* pool, const char* text, int32_t decode, int32_t method, char** out,
                               int64_t* outLength, XQJnl* jnl) {
  if (!out || !outLength) return XQS_INVALID;
  *out = nullptr;
  *outLength = 0;
  if (!text) return 0;
  XQChar* wideText = nullptr;
  int64_t wideLength = 0;
  XQStatus rc = utilTranscodeCharToXQChar(pool, text, int64_t(std::strlen(text)), &wideText, &wideLength);
  if (rc != 0) return rc;
  XQChar* result = nullptr;
  int64_t resultLength = 0;
  {
    // The inner block ends the extension's life before the result is converted, so the result must
    // lie in the pool and not in the extension.
    Secure secure(jnl);
    XQSecureExt* ext = secure.get();
    if (!ext)
      rc = kUtilSecureNotLoaded;
    else if (decode)
      rc = ext->decode(ext, pool, wideText, wideLength, &result, &resultLength, jnl);
    else
      rc = ext->encode(ext, pool, method, wideText, wideLength, &result, &resultLength, jnl);
  }
  if (rc == 0) rc = utilTranscodeXQCharToChar(pool, result, resultLength, out, outLength);
  // Reached after a failure too; result may then still be null, which poolFree ignores.
  poolFree(pool, wideText);
  poolFree(pool, result);
  return rc;
}

XQStatus utilDecodeString(XQPool* pool, const char* text, char** out, int64_t* outLength, XQJnl* jnl) {
  // The method of 0 has no effect, since the decode call does not receive it.
  return utilZOVEncoderDecoder(pool, text, 1, 0, out, outLength, jnl);
}

XQStatus utilEncodeString(XQPool* pool, const char* text, char** out, int64_t* outLength, int32_t method,
                          XQJnl* jnl) {
  return utilZOVEncoderDecoder(pool, text, 0, method, out, outLength, jnl);
}

XQStatus utilEnsurePasswordEncoding(XQPool* pool, const char* password, char** out, int64_t* outLength) {
  // Success, but the outputs are left untouched, so a caller that may pass null has to initialise
  // them.
  if (!password) return 0;
  if (!out || !outLength) return XQS_INVALID;
  char* decoded = nullptr;
  int64_t decodedLength = 0;
  if (XQStatus rc = utilDecodeString(pool, password, &decoded, &decodedLength, nullptr)) return rc;
  const auto length = int64_t(std::strlen(password));
  // Decoding serves as the test: a plain password is expected to come back unchanged, so a
  // difference means it was encoded.
  const bool encodedAlready = xqzsu8Compare(decoded, decodedLength, password, length) != 0;
  poolFree(pool, decoded);
  // Hands back the caller's own pointer and not a pool block, unlike the path below. A caller that
  // frees the result must first compare it with the password.
  if (encodedAlready) {
    *out = const_cast<char*>(password);
    *outLength = length;
    return 0;
  }
  return utilEncodeString(pool, password, out, outLength, kUtilPasswordMethod, nullptr);
}

}  // extern "C"
