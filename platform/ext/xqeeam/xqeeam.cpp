// Stand-in for the kernel's cipher extension: "AES256GCM" (and "SHA256" digests) on OpenSSL's EVP
// interface.
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "objects.h"
#include "xq/status.h"
#include "xqeeam.h"
#include "xqeeam_digest.h"

namespace {

// Encrypts with AES-256-GCM through OpenSSL, keeping each cipher's state in a record with a kernel
// pool of its own. Control runs from createCipher through setKeyNonce, start, any number of
// updates and final; the keyed and started flags reject calls made out of order. Output is lent
// from buffers inside the record, not copied to the caller. Requests for a digest go to separate
// code on both creation and destruction.
enum : int64_t { KEY_BYTES = 32, TAG_BYTES = 16 };

struct Cipher : XQCipher {
  XQPool* pool = nullptr;  // the kernel pool that holds the record
  EVP_CIPHER_CTX* ctx = nullptr;
  // Results point into data, finalData and tag, so a caller must use them before the next call
  // that refills the same buffer or destroys the cipher.
  std::vector<uint8_t> key, nonce, data, finalData, tag;
  bool keyed = false, started = false;
};

Cipher* as(XQCipher* c) { return static_cast<Cipher*>(c); }

XQStatus setKeyNonce(XQCipher* cp, const uint8_t* key, int64_t keyLength, const uint8_t* nonce,
                     int64_t nonceLength) {
  Cipher* c = as(cp);
  if (!c || !key || !nonce || nonceLength <= 0) return XQS_INVALID;
  // AES-256 reads exactly 32 key bytes; a shorter key would be over-read.
  if (keyLength != KEY_BYTES) return XQEEAM_BAD_KEY;
  // Key and nonce are only stored here; they reach OpenSSL at the next start, so a message already
  // begun keeps its old ones.
  c->key.assign(key, key + keyLength);
  c->nonce.assign(nonce, nonce + nonceLength);
  c->keyed = true;
  return 0;
}

XQStatus start(XQCipher* cp, const uint8_t* nonce, int64_t nonceLength, int64_t* outLength) {
  Cipher* c = as(cp);
  if (!c || !c->keyed) return XQEEAM_STATE;
  // A nonce given here replaces the stored one; without it the stored nonce is used again.
  if (nonce && nonceLength > 0) c->nonce.assign(nonce, nonce + nonceLength);
  // The order is fixed: choose the cipher, set the nonce length, then give key and nonce.
  // Otherwise OpenSSL would read the nonce at its default length of 12 bytes.
  if (EVP_EncryptInit_ex(c->ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c->ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(c->nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(c->ctx, nullptr, nullptr, c->key.data(), c->nonce.data()) != 1)
    return XQEEAM_FAILED;
  c->started = true;
  if (outLength) *outLength = 0;
  return 0;
}

XQStatus update(XQCipher* cp, const uint8_t* input, int64_t inputLength, const uint8_t** data,
                int64_t* dataLength) {
  Cipher* c = as(cp);
  if (!c || !dataLength || inputLength < 0) return XQS_INVALID;
  // With both pointers null this is a size query, answered even before start.
  if (!input && !data) {
    *dataLength = inputLength;  // GCM is a stream mode: as many bytes out as in
    return XQEEAM_SIZE_ONLY;
  }
  if (!c->started || !data || (!input && inputLength > 0)) return XQEEAM_STATE;
  // The spare byte gives an empty input a real buffer; the resize below cuts it to the n bytes
  // produced.
  c->data.assign(static_cast<size_t>(inputLength) + 1, 0);
  int n = 0;
  if (inputLength > 0 &&
      EVP_EncryptUpdate(c->ctx, c->data.data(), &n, input, static_cast<int>(inputLength)) != 1)
    return XQEEAM_FAILED;
  c->data.resize(static_cast<size_t>(n));
  *data = c->data.data();
  *dataLength = n;
  return 0;
}

XQStatus final(XQCipher* cp, const uint8_t** data, int64_t* dataLength, const uint8_t** tag, int64_t* tagLength) {
  Cipher* c = as(cp);
  if (!c || !data || !dataLength || !tag || !tagLength) return XQS_INVALID;
  if (!c->started) return XQEEAM_STATE;
  c->finalData.assign(16, 0);
  int n = 0;
  if (EVP_EncryptFinal_ex(c->ctx, c->finalData.data(), &n) != 1) return XQEEAM_FAILED;
  c->finalData.resize(static_cast<size_t>(n));
  c->tag.assign(TAG_BYTES, 0);
  // The tag exists only once EVP_EncryptFinal_ex has succeeded, so this must follow it.
  if (EVP_CIPHER_CTX_ctrl(c->ctx, EVP_CTRL_GCM_GET_TAG, TAG_BYTES, c->tag.data()) != 1) return XQEEAM_FAILED;
  // Another message needs a new start, while the key stays in place.
  c->started = false;
  *data = c->finalData.data();
  *dataLength = n;
  *tag = c->tag.data();
  *tagLength = TAG_BYTES;
  return 0;
}

void freeCipher(Cipher* c) {
  // The pool pointer is saved because the record is destroyed before its memory and pool are
  // released. The key is wiped while the vector still owns its bytes.
  XQPool* pool = c->pool;
  EVP_CIPHER_CTX_free(c->ctx);
  OPENSSL_cleanse(c->key.data(), c->key.size());
  c->~Cipher();
  xqso::free(pool, c);
  xq::destroyObject(pool);
}

// Each cipher lives in a kernel pool of its own, so that the kernel's fault
// injection can refuse one.
XQCipher* createCipher(XQEeamExt* ext, const XQEeamName* name, int64_t) {
  if (!name || !name->text) return nullptr;
  XQHndlp h = static_cast<XQHndlp>(ext->hdr.parent);
  const std::string algorithm = xqso::toUtf8(name->text, name->length);
  // A digest is returned under the same XQCipher type but is not a Cipher, so only destroyCipher's
  // digest test tells them apart.
  if (algorithm == "SHA256") return xqeeamCreateDigest(h);
  if (algorithm != "AES256GCM") return nullptr;
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "xqeeam cipher");
  void* block = pool ? xqso::alloc(pool, sizeof(Cipher)) : nullptr;
  if (!block) {
    xq::destroyObject(pool);
    return nullptr;
  }
  // Built in place in pool memory, which is why freeCipher calls the destructor by hand instead of
  // using delete.
  auto* c = new (block) Cipher();
  c->pool = pool;
  c->ctx = EVP_CIPHER_CTX_new();
  if (!c->ctx) {
    // The context is null here, which EVP_CIPHER_CTX_free accepts, so the ordinary cleanup serves.
    freeCipher(c);
    return nullptr;
  }
  c->setKeyNonce = setKeyNonce;
  c->start = start;
  c->update = update;
  c->final = final;
  return c;
}

XQStatus destroyCipher(XQEeamExt*, XQCipher* cp) {
  // Must come before the cast, because treating a digest as a Cipher would misread its memory.
  if (xqeeamIsDigest(cp)) {
    xqeeamDestroyDigest(cp);
    return 0;
  }
  Cipher* c = as(cp);
  if (!c) return XQS_INVALID;
  freeCipher(c);
  return 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqeeam(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQEeamExt>(h, "xqeeam");
  if (!ext) return nullptr;
  ext->createCipher = createCipher;
  ext->destroyCipher = destroyCipher;
  return &ext->hdr;
}
