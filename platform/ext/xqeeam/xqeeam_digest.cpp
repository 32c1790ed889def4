// SHA-256 digest objects of the cipher extension stand-in, on OpenSSL's EVP
// interface.
#include <openssl/evp.h>

#include <new>

#include "fault_option.h"
#include "objects.h"
#include "xq/status.h"
#include "xqeeam.h"
#include "xqeeam_digest.h"

namespace {

// Wraps an OpenSSL SHA-256 context in an object with update and finalize pointers, handed out
// under the cipher pointer type. xqeeamCreateDigest makes a pool, places the record in it and
// starts a hash; update adds bytes, and a successful finalize writes the result and starts a new
// hash, so one object can serve several messages in turn. freeDigest takes down the record first
// and its pool last.
struct Digest : XQDigest {
  XQHndlp h = nullptr;
  XQPool* pool = nullptr;  // the kernel pool that holds the record
  EVP_MD_CTX* ctx = nullptr;
};

XQStatus restart(Digest* d) {
  return EVP_DigestInit_ex(d->ctx, EVP_sha256(), nullptr) == 1 ? 0 : XQEEAM_FAILED;
}

XQStatus update(XQDigest* dp, const uint8_t* bytes, int64_t length) {
  auto* d = static_cast<Digest*>(dp);
  // A null pointer is accepted with length 0, which adds nothing to the hash.
  if (!d || length < 0 || (!bytes && length > 0)) return XQS_INVALID;
  if (xqso::countdownHits(d->h, U"XQEEAM.FAIL_DIGEST_UPDATE")) return XQEEAM_FAILED;
  return EVP_DigestUpdate(d->ctx, bytes, size_t(length)) == 1 ? 0 : XQEEAM_FAILED;
}

XQStatus finalize(XQDigest* dp, uint8_t* output, int64_t* length) {
  auto* d = static_cast<Digest*>(dp);
  // On entry *length is the capacity of the output; on success it becomes the digest size.
  if (!d || !output || !length || *length < XQEEAM_SHA256_BYTES) return XQS_INVALID;
  if (xqso::countdownHits(d->h, U"XQEEAM.FAIL_DIGEST_FINAL")) {
    // The injected failure also drops the bytes hashed so far, so the next message starts from an
    // empty hash.
    restart(d);
    return XQEEAM_FAILED;
  }
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(d->ctx, output, &n) != 1) return XQEEAM_FAILED;
  *length = n;
  return restart(d);
}

void freeDigest(Digest* d) {
  // The pool pointer is read out first, because the record holding it is destroyed before the pool
  // is.
  XQPool* pool = d->pool;
  EVP_MD_CTX_free(d->ctx);
  d->~Digest();
  xqso::free(pool, d);
  xq::destroyObject(pool);
}

}  // namespace

// Like a cipher, each digest lives in a kernel pool of its own, so that the
// kernel's fault injection can refuse one.
XQCipher* xqeeamCreateDigest(XQHndlp h) {
  if (xqso::optionIsOne(h, U"XQEEAM.NO_SHA256")) return nullptr;
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "xqeeam digest");
  void* block = pool ? xqso::alloc(pool, sizeof(Digest)) : nullptr;
  if (!block) {
    xq::destroyObject(pool);
    return nullptr;
  }
  auto* d = new (block) Digest();
  d->pool = pool;
  d->h = h;
  d->update = update;
  d->finalize = finalize;
  d->ctx = EVP_MD_CTX_new();
  if (!d->ctx || restart(d) != 0) {
    freeDigest(d);
    return nullptr;
  }
  return reinterpret_cast<XQCipher*>(static_cast<XQDigest*>(d));
}

bool xqeeamIsDigest(XQCipher* object) {
  // The address of this file's update function serves as the type tag.
  return object && xqeeamDigest(object)->update == update;
}

void xqeeamDestroyDigest(XQCipher* object) { freeDigest(static_cast<Digest*>(xqeeamDigest(object))); }
