// The kernel's cipher extension "xqeeam" as modules call it. The only cipher
// is "AES256GCM": AES-256 in Galois/counter mode with a 32-byte key, the
// nonce given (24 bytes here), no additional data and a 16-byte tag.
#pragma once

#include "xq/ext.h"

inline constexpr XQStatus XQEEAM_BAD_KEY = 0x85FFCA01;    // a key that is not 32 bytes
inline constexpr XQStatus XQEEAM_STATE = 0x85FFCA02;      // an operation out of order
inline constexpr XQStatus XQEEAM_FAILED = 0x85FFCA03;     // the cryptographic library failed
inline constexpr XQStatus XQEEAM_SIZE_ONLY = 0x807FF002;  // update answered the output size only

struct XQEeamName {
  const XQChar* text;
  int64_t length;
};

struct XQCipher {
  XQStatus (*setKeyNonce)(XQCipher* c, const uint8_t* key, int64_t keyLength, const uint8_t* nonce,
                          int64_t nonceLength);
  XQStatus (*start)(XQCipher* c, const uint8_t* nonce, int64_t nonceLength, int64_t* outLength);
  // With null input and null output: *dataLength receives the output size
  // for inputLength bytes (status 0 or XQEEAM_SIZE_ONLY). Otherwise the data
  // stays the cipher's until it is destroyed.
  XQStatus (*update)(XQCipher* c, const uint8_t* input, int64_t inputLength, const uint8_t** data,
                     int64_t* dataLength);
  XQStatus (*final)(XQCipher* c, const uint8_t** data, int64_t* dataLength, const uint8_t** tag,
                    int64_t* tagLength);
};

struct XQEeamExt {
  XQ_EXT_S hdr;
  // A cipher by name (extension, name, 0); null for an unknown name.
  XQCipher* (*createCipher)(XQEeamExt* ext, const XQEeamName* name, int64_t flags);
  XQStatus (*destroyCipher)(XQEeamExt* ext, XQCipher* cipher);
};

// ---------------------------------------------------------------------------
// Digests. createCipher with the name "SHA256" makes a SHA-256 digest object
// (convert the pointer with xqeeamDigest); destroyCipher destroys it.
// Finalize writes the 32-byte digest of everything updated since the last
// finalize (in: the room, at least 32; out: 32) and leaves the object ready
// for the next digest. XQEEAM_FAILED when the library fails, XQS_INVALID
// for bad arguments.
struct XQDigest {
  XQStatus (*update)(XQDigest* d, const uint8_t* bytes, int64_t length);
  XQStatus (*finalize)(XQDigest* d, uint8_t* output, int64_t* length);
};
inline XQDigest* xqeeamDigest(XQCipher* object) { return reinterpret_cast<XQDigest*>(object); }
enum : int64_t { XQEEAM_SHA256_BYTES = 32 };

// Test steering through kernel options (32-bit integers): XQEEAM.NO_SHA256
// set to 1 refuses "SHA256"; XQEEAM.FAIL_DIGEST_UPDATE and
// XQEEAM.FAIL_DIGEST_FINAL set to n make the n-th such call from now fail
// with XQEEAM_FAILED.
