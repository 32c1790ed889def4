// The key hasher: HMAC-SHA256 (RFC 2104, block size 64) on the crypto
// extension's SHA-256 digest object.
#include "xq4asock_hash.h"

#include <cstring>

#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/status.h"
#include "xqeeam.h"

namespace {

constexpr int32_t BLOCK = 64;
// Neither name has a terminator, so the length 6 is passed along with each.
constexpr XQChar kCryptoName[] = {'x', 'q', 'e', 'e', 'a', 'm'};
constexpr XQChar kSha256[] = {'S', 'H', 'A', '2', '5', '6'};

// Clears secret bytes where the compiler cannot drop the stores.
void wipe(void* p, size_t n) {
  volatile auto* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

// A message at level 3 that is also captured at level 6.
#define HASH_FAIL(logger, status, ...)                     \
  do {                                                     \
    XQ_LOG((logger), XQ_LOG_TRACE, __VA_ARGS__);           \
    XQ_LOG_STATUS((logger), XQ_LOG_ERROR, (status));       \
  } while (0)

// Digests a followed by b as one message. With bLen 0 the second part is skipped and b may be
// null. The object is used again for the next digest, so each call has to leave it finished.
XQStatus digestOf(XQDigest* sha, const uint8_t* a, int64_t aLen, const uint8_t* b, int64_t bLen, uint8_t* out) {
  XQStatus st = sha->update(sha, a, aLen);
  if (st == 0 && bLen > 0) st = sha->update(sha, b, bLen);
  int64_t n = SA_DIGEST_BYTES;
  if (st == 0) return sha->finalize(sha, out, &n);
  // A failed update leaves part of this digest in the object: finishing it
  // into scratch space readies the object for the next one.
  uint8_t scratch[SA_DIGEST_BYTES];
  // Its status is ignored, since the caller needs the one from the failed update.
  sha->finalize(sha, scratch, &n);
  wipe(scratch, sizeof scratch);
  return st;
}

// Fills the destroy slot, so destroying through the object and through the exported function take
// the same path.
XQStatus hasherDestroy(SocketAppenderHasher* h) { return xq4asockHasherDestroy(h); }

}  // namespace

extern "C" {

SocketAppenderHasher* xq4asockHasherCreate(XQPool* pool, const uint8_t* key, int32_t keyLength, XQLogger* logger,
                                           XQStatus* status) {
  XQ_LOG(logger, XQ_LOG_TRACE, ">> xq4asockHasherCreate()");
  XQStatus st = 0;
  SocketAppenderHasher* h = nullptr;
  // An empty key is accepted, also as a null pointer; a null key with a length is not.
  if (!pool || keyLength < 0 || (!key && keyLength > 0)) {
    st = XQS_INVALID;
  } else {
    // One block holds the struct and, behind it, a copy of the key, so the caller need not keep
    // its own.
    h = static_cast<SocketAppenderHasher*>(xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(
        pool, sizeof(SocketAppenderHasher) + size_t(keyLength), xq::POOL_ZERO_FILL));
    if (!h) {
      st = XQS_NOMEM;
      HASH_FAIL(logger, st, "   Failed to allocate hasher instance");
    }
  }
  if (h) {
    h->eyecatcher = XQ_EYECATCHER;
    h->name = "SocketAppenderHasher instance";
    h->destroy = hasherDestroy;
    h->buildDigest = xq4asockHasherBuildDigest;
    // The pool, the key and its length are set before the steps that can fail, because the cleanup
    // below reads them.
    h->pool = pool;
    h->logger = logger;
    h->key = reinterpret_cast<uint8_t*>(h + 1);
    h->keyLength = keyLength;
    if (keyLength > 0) std::memcpy(h->key, key, size_t(keyLength));
    XQHndlp kernel = Exported_XQHandle;
    auto load = kernel ? xq::service<xq::ExtensionLoadFn>(kernel, xq::K_EXTENSION_LOAD) : nullptr;
    h->crypto = load ? reinterpret_cast<XQEeamExt*>(load(kernel, kCryptoName, 6, nullptr)) : nullptr;
    if (!h->crypto) {
      st = XQS_NOMEM;
      HASH_FAIL(logger, st, "   Failed to load EAM support");
    } else {
      const XQEeamName name{kSha256, 6};
      XQCipher* object = h->crypto->createCipher(h->crypto, &name, 0);
      h->sha256 = object ? xqeeamDigest(object) : nullptr;
      if (!h->sha256) {
        st = XQS_NOMEM;
        HASH_FAIL(logger, st, "   Failed to create SHA256 cipher");
      }
    }
    // A partly built hasher goes through the normal destroy, which skips a crypto extension or
    // digest that is still null.
    if (st != 0) {
      xq4asockHasherDestroy(h);
      h = nullptr;
    }
  }
  if (status) *status = st;
  XQ_LOG(logger, XQ_LOG_TRACE, "<< 0x%p=xq4asockHasherCreate(0x%x)", h, st);
  return h;
}

XQStatus xq4asockHasherBuildDigest(SocketAppenderHasher* h, const uint8_t* data, uint8_t* digest, int32_t size) {
  if (!h) return XQS_INVALID;
  XQLogger* logger = h->logger;
  XQ_LOG(logger, XQ_LOG_TRACE, ">> xq4asockHasherBuildDigest(0x%p)", h);
  XQStatus st = 0;
  if (size != SA_DIGEST_BYTES) {
    st = XQS_INVALID;
    HASH_FAIL(logger, st, "   Invalid buffer length, expected %d given %d", int32_t(SA_DIGEST_BYTES), size);
  } else if (!data || !digest || !h->sha256) {
    st = XQS_INVALID;
  } else {
    // Shorter keys are filled up with zeros: with 20 key bytes, bytes 20 to 63 stay 0.
    uint8_t block[BLOCK] = {};
    // A key of exactly 64 bytes is used as it is; from 65 on its digest takes its place.
    if (h->keyLength > BLOCK) {
      st = digestOf(h->sha256, h->key, h->keyLength, nullptr, 0, block);
      if (st != 0) HASH_FAIL(logger, st, "   Failed finalize shortKey");
    } else if (h->keyLength > 0) {
      std::memcpy(block, h->key, size_t(h->keyLength));
    }
    // Serves both passes: the padded key in the first 64 bytes, the inner digest behind it.
    uint8_t pad[BLOCK + SA_DIGEST_BYTES];
    uint8_t result[SA_DIGEST_BYTES];
    if (st == 0) {
      for (int i = 0; i < BLOCK; ++i) pad[i] = block[i] ^ 0x36;
      // The message length is fixed, so data must point to at least SA_KEY_DATA_BYTES. The digest
      // is written behind the bytes being read.
      st = digestOf(h->sha256, pad, BLOCK, data, SA_KEY_DATA_BYTES, pad + BLOCK);
      if (st != 0) HASH_FAIL(logger, st, "   Failed finalize concat iPad and data");
    }
    if (st == 0) {
      // Overwrites only the key part; the inner digest behind it is input to the outer pass.
      for (int i = 0; i < BLOCK; ++i) pad[i] = block[i] ^ 0x5C;
      st = digestOf(h->sha256, pad, sizeof pad, nullptr, 0, result);
      if (st != 0) HASH_FAIL(logger, st, "   Failed finalize concat oPad");
    }
    // The caller's buffer is written only on success.
    if (st == 0) std::memcpy(digest, result, SA_DIGEST_BYTES);
    // These hold the key or values derived from it, so they are cleared after a failure too.
    wipe(block, sizeof block);
    wipe(pad, sizeof pad);
    wipe(result, sizeof result);
  }
  XQ_LOG(logger, XQ_LOG_TRACE, "<< 0x%x=xq4asockHasherBuildDigest(0x%p)", st, h);
  return st;
}

XQStatus xq4asockHasherDestroy(SocketAppenderHasher* h) {
  if (!h) return 0;
  // Read now because h is freed before the last trace.
  XQLogger* logger = h->logger;
  XQ_LOG(logger, XQ_LOG_TRACE, ">> xq4asockHasherDestroy(0x%p)", h);
  // The digest goes before the extension that created it and is needed to destroy it.
  if (h->sha256) h->crypto->destroyCipher(h->crypto, reinterpret_cast<XQCipher*>(h->sha256));
  if (h->crypto) xq::destroyObject(h->crypto);
  XQPool* pool = h->pool;
  // Cleared before the block returns to the pool, which could hand it out again.
  wipe(h->key, size_t(h->keyLength));
  xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, h);
  XQ_LOG(logger, XQ_LOG_TRACE, "<< 0x0=xq4asockHasherDestroy(0x%p)", h);
  return 0;
}

XQStatus xq4asockKeyMessageBuild(SocketAppenderHasher* h, uint64_t time, uint16_t port,
                                 uint8_t out[SA_KEY_FRAME_BYTES]) {
  if (!h || !out) return XQS_INVALID;
  const SocketAppenderMsgHeader header{SA_MAGIC, SA_MSG_KEY, SA_KEY_BODY_BYTES};
  std::memcpy(out, &header, sizeof header);
  uint8_t* body = out + SA_HEADER_BYTES;
  // Time and port are copied as they lie in memory, without a change of byte order.
  std::memcpy(body, &time, 8);
  std::memcpy(body + 8, &port, 2);
  // The digest covers the data part of the body, not the header, and is placed right behind that
  // data.
  return h->buildDigest(h, body, body + SA_KEY_DATA_BYTES, SA_DIGEST_BYTES);
}

XQStatus xq4asockKeyMessageCheck(SocketAppenderHasher* h, const uint8_t* body, int64_t length, int32_t* accepted) {
  if (accepted) *accepted = 0;
  // A status other than 0 means that the check could not be made. A wrong digest gives status 0
  // with *accepted 0, so callers must look at both.
  if (!h || !body || !accepted || length != SA_KEY_BODY_BYTES) return XQS_INVALID;
  uint8_t expected[SA_DIGEST_BYTES];
  const XQStatus st = h->buildDigest(h, body, expected, SA_DIGEST_BYTES);
  if (st != 0) return st;
  // Compared in full whatever differs, so that the time taken tells nothing.
  uint8_t diff = 0;
  // Differences are gathered with OR: one differing bit, such as 0x41 against 0x40, leaves diff at
  // 1 or more to the end.
  for (int i = 0; i < SA_DIGEST_BYTES; ++i) diff |= uint8_t(expected[i] ^ body[SA_KEY_DATA_BYTES + i]);
  *accepted = diff == 0 ? 1 : 0;
  return 0;
}

}  // extern "C"
