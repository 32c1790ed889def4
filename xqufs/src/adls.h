// The ADLS driver's own records: its context in the object's driver holder,
// and the parameter block the Azure extension's create-handle reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xqufs.h"

struct XQ_EXT_S;

// The driver context, zero-filled from the connection's pool.
struct XQUFSADLSContext {
  XQ_EXT_S* azure;          // the Azure extension
  void* storageHandle;      // null until a connect succeeds
  XQUFSADLSParms* parms;    // the copy, from the connection's pool
  XQJnl* deviceCodeJournal; // the journal the caller gave, possibly null
};
static_assert(sizeof(XQUFSADLSContext) == 32);
static_assert(offsetof(XQUFSADLSContext, parms) == 16 && offsetof(XQUFSADLSContext, deviceCodeJournal) == 24);

// The create-handle parameter block: ten words, zero-filled for every connect.
struct adlsParms {
  void* connValue1;
  void* connValue2;
  void* connValue3;
  uint64_t zero1;
  const char* accessToken;  // UTF-8, or null
  uint64_t zero2;
  XQJnl* journal;
  const char* refreshToken;  // UTF-8, or null
  uint64_t zero3;
  const char* scope;  // read by the client-secret entry only
};
static_assert(sizeof(adlsParms) == 80);
static_assert(offsetof(adlsParms, accessToken) == 32 && offsetof(adlsParms, journal) == 48 &&
              offsetof(adlsParms, refreshToken) == 56 && offsetof(adlsParms, scope) == 72);

// One open write stream (zero-filled, from the connection's pool): the
// Azure writer, then the upload options handed to open-write-stream: three
// zero words, the timeout, the block size and a zero word.
struct XQUFSADLSStream {
  void* writer;
  uint64_t zero[3];
  int32_t timeout;  // the parameters' timeout when positive, else 300
  int32_t reserved;
  int64_t blockSize;  // 1,048,576
  uint64_t zero2;
};
static_assert(sizeof(XQUFSADLSStream) == 56 && offsetof(XQUFSADLSStream, timeout) == 32 &&
              offsetof(XQUFSADLSStream, blockSize) == 40);

// The client-credential token: filled by the token request on success with
// the access token as zero-terminated UTF-8 from the connection's pool.
struct ADLSTokenRecord {
  char* accessToken;
  uint64_t reserved[3];
};
static_assert(sizeof(ADLSTokenRecord) == 32);

extern "C" {
// Posts the client-credentials form of the parameters to the identity
// platform's token endpoint and puts the reply's "access_token" into the
// record. 0x803FC002 for a missing extension, client, transcoder or block;
// 0x803FC003 for inputs too long for the request, or a reply without the
// token; the REST, parser and transcoder statuses otherwise.
XQ_EXPORT XQStatus azureGetAccessTokenRBAC(XQUFSADLSContext* adls, XQUFSContext* conn, ADLSTokenRecord** token);
}
