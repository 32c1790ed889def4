// Event payload encryption: the start-up switch, the per-tenant key file,
// and AES-256-GCM through the cipher extension.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "xq/chars.h"
#include "xq/log.h"
#include "xqsvcevent.h"

#ifndef XQSVCEVT_SECRETS_PREFIX
// Can be replaced at build time. The final slash is required because the tenant is appended
// directly: tenant "acme" gives /secrets/tenants/acme/shared/zov.event.brel.broker.encryption.
#define XQSVCEVT_SECRETS_PREFIX "/secrets/tenants/"
#endif

using namespace xq;

namespace svcevt {

namespace {

// Relies on XQChar having the width of char32_t, so that a literal can be passed on without
// conversion.
const XQChar* x(const char32_t* s) { return reinterpret_cast<const XQChar*>(s); }

constexpr char32_t kSwitchOption[] = U"OSENV.ZOV_EVENT_ENCRYPTION_ENABLED";
constexpr char32_t kMethodOption[] = U"OSENV.ZOV_EVENT_ENCRYPTION_METHOD";
constexpr char kKeyFile[] = "/shared/zov.event.brel.broker.encryption";
// The receiver needs these exact bytes to decrypt, so changing the size changes what is sent in
// the event headers.
constexpr int64_t NONCE_BYTES = 24;
constexpr int64_t TAG_BYTES = 16;
// AES-256 takes a key of 256 bits, which is 32 bytes. readSecret holds the key file to this size.
constexpr int64_t KEY_BYTES = 32;

bool equalsIgnoringCase(const XQStringObj* s, const char32_t* text) {
  int64_t n = 0;
  while (text[n]) ++n;
  return xqzseqn(static_cast<const XQChar*>(s->text), s->length, x(text), n) != 0;
}

// Releases a buffer that held key bytes, wiping them first.
void releaseKey(XQByteBuffer* key) {
  if (!key) return;
  // A plain memset just before a release may be dropped by the compiler as a dead store;
  // explicit_bzero is guaranteed to be carried out.
  explicit_bzero(key->data, static_cast<size_t>(key->length));
  xqobj::release(key);
}

// Random bytes from the kernel's secure source, safe on any thread.
bool fillRandom(uint8_t* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    // May return fewer bytes than asked for, or be interrupted by a signal, so the loop continues
    // from the bytes already filled. Another error ends it with false, and the partly filled data
    // must not be used.
    const ssize_t got = getrandom(data + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

// The tenant as the bytes of one path component, or a status.
XQStatus tenantComponent(const void* tenant, std::string& out) {
  // The class is checked before the cast below, since the tenant comes out of event headers and
  // may be an object of another kind.
  if (!xqobj::isClass(tenant, XQCLASS_STRING) && !xqobj::isClass(tenant, XQCLASS_U8STRING))
    return SVCEVT_NOT_A_STRING;
  const auto* s = static_cast<const XQStringObj*>(tenant);
  out = xqobj::isClass(tenant, XQCLASS_STRING) ? toUtf8(static_cast<const XQChar*>(s->text), s->length)
                                                : std::string(static_cast<const char*>(s->text),
                                                              static_cast<size_t>(s->length));
  // The name is placed between a fixed prefix and a fixed file name, so it must stay a single
  // directory: "a/b" or ".." would lead elsewhere, and a zero byte would end the path early when
  // it is opened.
  if (out.empty() || out == "." || out == ".." || out.find('/') != std::string::npos ||
      out.find('\0') != std::string::npos)
    return XQS_INVALID;
  return 0;
}

}  // namespace

// Returns 0 both when encryption is switched on and when the option is absent or says no; the
// enabled field tells the two apart. The switch accepts "true" or "yes" in either case, or exactly
// "1".
XQStatus initEncryption(XQSvcEventExt* ext) {
  XQStringExt* sx = ext->stringExt;
  SvcEventEncryption& enc = ext->encryption;
  void* value = nullptr;
  XQStatus rc = sx->optionXQ(sx, ext->pool, x(kSwitchOption), std::size(kSwitchOption) - 1, &value);
  if (rc == XQS_NAME_NOT_FOUND) return 0;
  if (rc != 0) return rc;
  const auto* sw = static_cast<const XQStringObj*>(value);
  const bool on = equalsIgnoringCase(sw, U"true") || equalsIgnoringCase(sw, U"yes") ||
                  (sw->length == 1 && static_cast<const XQChar*>(sw->text)[0] == U'1');
  // The text is borrowed from this object, so the decision had to be taken before the release.
  xqobj::release(value);
  if (!on) return 0;
  // Set ahead of the checks on the method and the cipher extension, so each failing path below has
  // to put it back to 0; encryptEvent looks at this field alone to decide whether to act.
  enc.enabled = 1;
  enc.encryptEvent = encryptEvent;

  value = nullptr;
  rc = sx->optionXQ(sx, ext->pool, x(kMethodOption), std::size(kMethodOption) - 1, &value);
  // An unset variable reads as the empty text: like an unreadable option it
  // means the one method there is.
  const auto* method = static_cast<const XQStringObj*>(value);
  // The order of the tests matters: a failed read stops at the first one, before method, which may
  // then be null, is followed.
  if (rc != 0 || method->length == 0 || equalsIgnoringCase(method, U"AES-256-GCM")) {
    enc.encryptText = encU8StringAES256GCM;
    xqobj::release(value);
  } else {
    // The rejected name is logged before the object holding it is released.
    XQ_LOG_STATUS(ext->logger, XQ_LOG_NOTICE, SVCEVT_BAD_METHOD, static_cast<const XQChar*>(method->text));
    xqobj::release(value);
    enc.enabled = 0;
    return XQS_INVALID;
  }
  XQHndlp h = Exported_XQHandle;
  enc.cipherExt = reinterpret_cast<XQEeamExt*>(
      service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, x(U"xqeeam"), 6, nullptr));
  if (!enc.cipherExt) {
    XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, SVCEVT_NO_CIPHER_EXT);
    enc.enabled = 0;
    return SVCEVT_START_NO_CIPHER;
  }
  return 0;
}

void releaseEncryption(XQSvcEventExt* ext) {
  // Iterates by reference so that the slots themselves are cleared; a second call then finds nulls
  // and cannot release an object twice.
  for (void*& obj : ext->encryption.further) {
    xqobj::release(obj);
    obj = nullptr;
  }
}

// Replaces the payload with encrypted text and adds the nonce to the headers. A result of 0 does
// not prove encryption: the event is left as it was when the feature is off, the payload, headers
// or tenant is missing, it is already encrypted, or the tenant has no key file.
XQStatus encryptEvent(void* sender, XQDictionaryObj* event) {
  auto* conn = static_cast<xqSvcEventConnection*>(sender);
  if (!conn || !conn->ext || !event) return XQS_INVALID;
  XQSvcEventExt* ext = conn->ext;
  XQPool* pool = conn->pool;
  if (!ext->encryption.enabled) return 0;
  void* payload = nullptr;
  void* headersObj = nullptr;
  if (!event->get(event, "payload", -1, &payload) || !event->get(event, "headers", -1, &headersObj) ||
      !xqobj::isClass(headersObj, XQCLASS_DICTIONARY))
    return 0;
  auto* headers = static_cast<XQDictionaryObj*>(headersObj);
  void* oldNonce = nullptr;
  // Encrypted already: a nonce beside a payload that is no longer a
  // dictionary. A nonce alone may be left over in headers the caller reuses.
  if (headers->get(headers, "zov-encryption-nonce", -1, &oldNonce) && !xqobj::isClass(payload, XQCLASS_DICTIONARY))
    return 0;
  void* tenant = nullptr;
  if (!headers->get(headers, "__tenant", -1, &tenant)) return 0;

  XQByteBuffer* key = nullptr;
  // A null key with status 0 means the tenant has no key, and the event goes on unencrypted. A key
  // that exists but cannot be read arrives as an error and stops here.
  if (XQStatus rc = getEncryptionKey(ext, tenant, pool, &key)) return rc;
  if (!key) {
    const auto* t = static_cast<const XQStringObj*>(tenant);
    // The two string classes store characters of different widths, so the log format has to follow
    // the class: %hs for bytes, %s for XQChar.
    if (xqobj::isClass(tenant, XQCLASS_U8STRING))
      XQ_LOG(ext->logger, XQ_LOG_TRACE, "No encryption key found for tenant %hs.", static_cast<const char*>(t->text));
    else
      XQ_LOG(ext->logger, XQ_LOG_TRACE, "No encryption key found for tenant %s.", static_cast<const XQChar*>(t->text));
    return 0;
  }

  void* json = nullptr;
  XQStatus rc = ext->baseServices->toJson(ext->baseServices, ext->stringExt, pool, 0, 0, payload, &json);
  if (rc != 0) {
    XQ_LOG(ext->logger, XQ_LOG_TRACE, "Could not serialize event to JSON.");
    XQ_LOG_STATUS(ext->logger, XQ_LOG_TRACE, rc);
    releaseKey(key);
    return rc;
  }
  XQByteBuffer* ciphertext = nullptr;
  XQByteBuffer* nonce = nullptr;
  // Goes through the pointer set by initEncryption, which is where a further method would be
  // chosen.
  rc = ext->encryption.encryptText(ext, static_cast<XQStringObj*>(json), key, &ciphertext, &nonce);
  xqobj::release(json);
  // The key is wiped before the result is looked at, so that it does not stay in memory on the
  // failing path either.
  releaseKey(key);
  if (rc != 0) {
    XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, SVCEVT_ENCRYPT_FAILED);
    XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, rc);
    return rc;
  }

  // From here on the plain text and the key are already gone, so the two cipher buffers are what a
  // failing step has to release.
  auto fail = [&](XQStatus status, bool encodeFailure) {
    if (encodeFailure) XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, SVCEVT_ENCODE_FAILED);
    XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, status);
    xqobj::release(ciphertext);
    xqobj::release(nonce);
    return status;
  };
  if (!event->get(event, "headers", -1, &headersObj)) return fail(SVCEVT_NO_HEADERS, false);
  if (!xqobj::isClass(headersObj, XQCLASS_DICTIONARY)) {
    xqobj::release(ciphertext);
    xqobj::release(nonce);
    return SVCEVT_NOT_A_STRING;
  }
  // Both texts are made before the event changes, so that a failure leaves
  // the event as it was.
  void* nonceText = nullptr;
  void* payloadText = nullptr;
  if ((rc = nonce->encode(nonce, &nonceText, 1, 0)) != 0) return fail(rc, true);
  if ((rc = ciphertext->encode(ciphertext, &payloadText, 1, 0)) != 0) {
    xqobj::release(nonceText);
    return fail(rc, true);
  }
  // The nonce goes into headers of this event's own: the caller's headers
  // dictionary may be shared with other envelopes.
  void* ownHeaders = nullptr;
  rc = xqobj::header(headersObj)->copyToPool(headersObj, pool, 1, &ownHeaders);
  if (rc == 0) {
    auto* own = static_cast<XQDictionaryObj*>(ownHeaders);
    rc = own->setObject(own, "zov-encryption-nonce", -1, nonceText);
    // The nonce is in the copied headers before the event sees them, and the payload changes last.
    // Should that last step fail, the event has a nonce beside its old payload; if that is a
    // dictionary, the test above does not take it for encrypted and a retry works.
    if (rc == 0) rc = event->setObject(event, "headers", -1, own);
    if (rc == 0) rc = event->setObject(event, "payload", -1, payloadText);
    // The event holds its own reference to the headers once they are set, so the one from the copy
    // is given up on success and failure alike.
    xqobj::release(own);
  }
  xqobj::release(nonceText);
  xqobj::release(payloadText);
  if (rc != 0) return fail(rc, false);
  xqobj::release(ciphertext);
  xqobj::release(nonce);
  return rc;
}

// Yields the ciphertext with the tag appended, and the nonce separately. A 100-byte text for which
// the size query reports 100 gets a 116-byte buffer: 100 of ciphertext and 16 of tag. On success
// the caller owns both buffers, taken from the text's pool; after a cipher failure both outputs
// are null.
XQStatus encU8StringAES256GCM(XQSvcEventExt* ext, const XQStringObj* text, const XQByteBuffer* key,
                              XQByteBuffer** ciphertext, XQByteBuffer** nonce) {
  if (!ext || !text || !key || !ciphertext || !nonce || !ext->encryption.cipherExt) return XQS_INVALID;
  *ciphertext = nullptr;
  *nonce = nullptr;
  XQPool* pool = text->pool;
  XQEeamExt* eeam = ext->encryption.cipherExt;
  const XQBaseServices* base = ext->baseServices;
  XQStatus rc = 0;
  XQByteBuffer* n = base->bufferCreate(pool, NONCE_BYTES, &rc);
  if (!n) return rc ? rc : XQS_NOMEM;
  // A fresh nonce for each call, because GCM loses its protection when one is used twice with the
  // same key.
  if (!fillRandom(n->data, NONCE_BYTES)) {
    xqobj::release(n);
    return XQS_UNAVAILABLE;
  }
  // The 9 is the number of characters in the name and must follow it if it changes.
  const XQEeamName name{x(U"AES256GCM"), 9};
  XQCipher* cipher = eeam->createCipher(eeam, &name, 0);
  if (!cipher) {
    xqobj::release(n);
    return SVCEVT_NO_CIPHER;
  }
  XQByteBuffer* out = nullptr;
  int64_t size = 0;
  int64_t started = 0;
  rc = cipher->setKeyNonce(cipher, key->data, key->length, n->data, NONCE_BYTES);
  if (rc == 0) rc = cipher->start(cipher, n->data, NONCE_BYTES, &started);
  if (rc == 0) {
    // Without data or an output pointer this call asks just for the size. Its XQEEAM_SIZE_ONLY
    // status is the expected answer, so it is turned into success.
    rc = cipher->update(cipher, nullptr, text->length, nullptr, &size);
    if (rc == XQEEAM_SIZE_ONLY) rc = 0;
  }
  if (rc == 0) {
    out = base->bufferCreate(pool, size + TAG_BYTES, &rc);
    if (!out && rc == 0) rc = XQS_NOMEM;
  }
  int64_t length = 0;
  if (rc == 0) {
    const uint8_t* data = nullptr;
    int64_t dataLength = 0;
    rc = cipher->update(cipher, static_cast<const uint8_t*>(text->text), text->length, &data, &dataLength);
    // Checked before the copy, since the buffer was sized from the earlier query and not from this
    // result.
    if (rc == 0 && dataLength > out->length) rc = SVCEVT_ENCRYPT_FAILED;
    if (rc == 0) {
      std::memcpy(out->data, data, static_cast<size_t>(dataLength));
      length = dataLength;
    }
  }
  if (rc == 0) {
    const uint8_t* data = nullptr;
    const uint8_t* tag = nullptr;
    int64_t dataLength = 0, tagLength = 0;
    rc = cipher->final(cipher, &data, &dataLength, &tag, &tagLength);
    if (rc == 0 && length + dataLength + tagLength > out->length) {
      // A longer tail than the size query promised: a buffer that holds it.
      XQByteBuffer* bigger = base->bufferCreate(pool, length + dataLength + tagLength, &rc);
      if (bigger) {
        std::memcpy(bigger->data, out->data, static_cast<size_t>(length));
        // The bytes written so far are copied first; if the larger buffer cannot be made, out
        // still holds the old one and is released at the end.
        xqobj::release(out);
        out = bigger;
      } else if (rc == 0) {
        rc = XQS_NOMEM;
      }
    }
    if (rc == 0) {
      std::memcpy(out->data + length, data, static_cast<size_t>(dataLength));
      length += dataLength;
      // The tag comes last, so a receiver finds it as the final tagLength bytes of the payload.
      std::memcpy(out->data + length, tag, static_cast<size_t>(tagLength));
      length += tagLength;
      // The buffer was created from an estimate; its length must become the number of bytes
      // written, or encoding it would include unused space.
      out->length = length;
    }
  }
  // Destroyed after the copying because the data and tag pointers were handed out by the cipher.
  eeam->destroyCipher(eeam, cipher);
  if (rc != 0) {
    xqobj::release(out);
    xqobj::release(n);
    return rc;
  }
  *ciphertext = out;
  *nonce = n;
  return 0;
}

// Has three outcomes: 0 with a key the caller must wipe and release, 0 with null when the tenant
// has no key file, or an error. On an error the output is not written, so the caller should start
// it at null.
XQStatus getEncryptionKey(XQSvcEventExt* ext, const void* tenant, XQPool* pool, XQByteBuffer** key) {
  if (!ext || !key) return XQS_INVALID;
  std::string component;
  if (XQStatus rc = tenantComponent(tenant, component)) return rc;
  XQStringExt* sx = ext->stringExt;
  void* pathObj = nullptr;
  if (XQStatus rc = sx->u8FromU8(sx, &pathObj, ext->pool, XQSVCEVT_SECRETS_PREFIX,
                                 static_cast<int64_t>(std::strlen(XQSVCEVT_SECRETS_PREFIX)), 1))
    return rc;
  auto* path = static_cast<XQStringObj*>(pathObj);
  // The appends are chained through rc, so a failed one keeps readSecret from being given a
  // shortened path; the path object is released in either case.
  XQStatus rc = path->append(path, component.data(), static_cast<int64_t>(component.size()), XQ_ENC_UTF8);
  if (rc == 0) rc = path->append(path, kKeyFile, static_cast<int64_t>(std::strlen(kKeyFile)), XQ_ENC_UTF8);
  XQByteBuffer* found = nullptr;
  if (rc == 0) rc = readSecret(ext, path, pool, &found);
  xqobj::release(path);
  if (rc == SVCEVT_NO_FILE) {
    *key = nullptr;
    return 0;
  }
  if (rc != 0) return rc;
  *key = found;
  return 0;
}

XQStatus readSecret(XQSvcEventExt* ext, const XQStringObj* path, XQPool* pool, XQByteBuffer** key) {
  if (!ext || !path || !key) return XQS_INVALID;
  const char* p = static_cast<const char*>(path->text);
  // Only a file that is not there counts as missing; one that is there but
  // cannot be examined or opened fails the send rather than letting the
  // payload go out in clear. The bytes go straight into the buffer that is
  // wiped after use: no stream buffer keeps a copy of the key.
  const int fd = open(p, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? SVCEVT_NO_FILE : SVCEVT_FILE_UNREADABLE;
  struct Closer {
    int fd;
    // Closes the descriptor on each return below, which spares the checks their own clean-up.
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  // Examines the open descriptor and not the path, so the size and type belong to the file that is
  // then read, even if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0) return SVCEVT_FILE_UNREADABLE;
  // An empty file or one that is no file holds no key to read; any other
  // size than a key's is refused before anything is allocated for it.
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return XQS_END;
  // The file must hold the raw bytes and nothing else: a trailing newline makes 33 and is refused.
  if (st.st_size != KEY_BYTES) return XQS_INVALID;
  XQStatus rc = 0;
  XQByteBuffer* buffer = ext->baseServices->bufferCreate(pool, KEY_BYTES, &rc);
  if (!buffer) return rc ? rc : XQS_NOMEM;
  size_t done = 0;
  while (done < static_cast<size_t>(KEY_BYTES)) {
    // A read may deliver part of the key, so the loop goes on from where it stopped. A signal is
    // retried, while an error or an early end of file leaves the loop.
    const ssize_t got = ::read(fd, buffer->data + done, static_cast<size_t>(KEY_BYTES) - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  // The file may have shrunk after its size was taken. A partial key is wiped and refused, so that
  // the rest of the buffer is not used as key bytes.
  if (done != static_cast<size_t>(KEY_BYTES)) {
    releaseKey(buffer);
    return XQS_END;
  }
  *key = buffer;
  return 0;
}

}  // namespace svcevt
