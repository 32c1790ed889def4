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
