// The unified file-system extension "xqufs": one file-system object over
// cloud object stores. Callers see the records below; their layouts and the
// object's slot order are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"

// Status codes of the module.
inline constexpr XQStatus XQUFS_PREFIX_UNKNOWN = 0x9CFFE001;        // the store does not know the listed prefix
inline constexpr XQStatus XQUFS_NOT_FOUND = 0x9CFFE002;             // no such object, or no object to read
inline constexpr XQStatus XQUFS_CONNECT_FAILED = 0x9CFFE003;        // the store refused the connection
inline constexpr XQStatus XQUFS_BUCKET_CHECK_FAILED = 0x9CFFE004;   // the bucket check failed
inline constexpr XQStatus XQUFS_NOT_CONNECTED = 0x9CFFE005;         // the object is not connected
inline constexpr XQStatus XQUFS_LIST_FAILED = 0x9CFFE006;           // listing failed
inline constexpr XQStatus XQUFS_BUCKET_REFUSED = 0x9CFFE009;        // the bucket may not be used
inline constexpr XQStatus XQUFS_DIRECTORY_EMPTY = 0x9CFFE00A;       // the directory has no entries
inline constexpr XQStatus XQUFS_PATH_AMBIGUOUS = 0x9CFFE00B;        // the path is not exactly one entry
inline constexpr XQStatus XQUFS_NOT_A_DIRECTORY = 0x9CFFE00C;       // the path is not a directory
inline constexpr XQStatus XQUFS_DOMAIN_KEY_UNREADABLE = 0x9CFFE00D; // the authentication domain's key
inline constexpr XQStatus XQUFS_NO_KEY_SOURCE = 0x9CFFE00E;         // no key source to connect with

// Store kinds.
enum : uint32_t { XQUFS_STORE_ADLS = 1, XQUFS_STORE_GCS = 2, XQUFS_STORE_S3 = 3 };

// The offset of a read that starts at the current read position.
inline constexpr uint64_t XQUFS_CURRENT_POSITION = ~uint64_t{0};

// Flags of OpenWriteStream.
enum : uint32_t { XQUFS_STREAM_ASYNC = 1 };

// The caller's parameter block. Pool and journal are optional: the
// extension's pool and the kernel's default journal stand in.
struct XQUFSParms {
  uint32_t storeKind;
  uint32_t reserved0;
  XQPool* pool;
  XQJnl* jnl;
  const char* root;   // UTF-8, joined in front of every object name
  uint64_t rootLen;
  void* driverParms;  // XQUFSGCSParms for GCS, XQUFSADLSParms for ADLS, XQUFSS3Parms for S3
  uint32_t options;   // kept in the object, not used by the module
  uint32_t reserved1;
};
static_assert(sizeof(XQUFSParms) == 56);
static_assert(offsetof(XQUFSParms, pool) == 8 && offsetof(XQUFSParms, jnl) == 16 &&
              offsetof(XQUFSParms, root) == 24 && offsetof(XQUFSParms, rootLen) == 32 &&
              offsetof(XQUFSParms, driverParms) == 40 && offsetof(XQUFSParms, options) == 48);

// The GCS driver's parameters; a text with length 0 counts as not given.
struct XQUFSGCSParms {
  const char* key;
  uint64_t keyLen;
  const char* authDomain;  // UTF-8
  uint64_t authDomainLen;
  const char* bucket;
  uint64_t bucketLen;
};
static_assert(sizeof(XQUFSGCSParms) == 48);
static_assert(offsetof(XQUFSGCSParms, authDomain) == 16 && offsetof(XQUFSGCSParms, bucket) == 32);

// The ADLS driver's parameters, copied field by field when the object is
// made. Texts are UTF-8; the device-code sign-in wants client id, tenant id
// and resource zero-terminated. The unnamed words are copied, not read.
enum : uint32_t { XQUFS_ADLS_DEVICE_CODE = 0, XQUFS_ADLS_SELF_SIGN_IN = 1, XQUFS_ADLS_CLIENT_CREDENTIALS = 2 };
struct XQUFSADLSParms {
  const char* clientSecret;
  uint64_t clientSecretLen;  // with a client id, not 0 selects client credentials
  void* connValue1;          // the three connection values go to the Azure extension unchanged
  uint64_t reserved1;
  void* connValue2;
  uint64_t reserved2;
  void* connValue3;
  uint64_t reserved3;
  const char* clientId;
  uint64_t clientIdLen;
  const char* tenantId;
  uint64_t tenantIdLen;
  const char* resource;
  uint64_t resourceLen;
  const char* scope;  // zero-terminated; null: the storage service's default scope
  uint64_t reserved4;
  int32_t timeout;          // for every storage-handle operation; negative counts as 0
  uint32_t method;          // set by the driver, never taken from the caller
  const char* cacheLocation;  // zero-terminated directory or "~" path of the credential cache, or null
  uint64_t reserved5;
};
static_assert(sizeof(XQUFSADLSParms) == 152);
static_assert(offsetof(XQUFSADLSParms, connValue1) == 16 && offsetof(XQUFSADLSParms, connValue2) == 32 &&
              offsetof(XQUFSADLSParms, connValue3) == 48 && offsetof(XQUFSADLSParms, clientId) == 64 &&
              offsetof(XQUFSADLSParms, tenantId) == 80 && offsetof(XQUFSADLSParms, resource) == 96 &&
              offsetof(XQUFSADLSParms, scope) == 112 && offsetof(XQUFSADLSParms, timeout) == 128 &&
              offsetof(XQUFSADLSParms, method) == 132 && offsetof(XQUFSADLSParms, cacheLocation) == 136);

// The S3 driver's parameters. The driver keeps pointers to the texts, not
// copies: they stay valid, and zero-terminated, for the object's life. The
// three connection texts are the S3 extension's endpoint host (empty: its
// in-memory store), access key id and secret key; the number is the port and
// a flag of 1 asks for TLS. The unnamed words and the further text are not
// read.
struct XQUFSS3Parms {
  uint64_t reserved0[2];
  const char* conn1;
  uint64_t conn1Len;
  const char* conn2;
  uint64_t conn2Len;
  const char* conn3;
  uint64_t conn3Len;
  const char* bucket;
  uint64_t bucketLen;
  const char* further;
  uint64_t furtherLen;
  int32_t number;
  uint32_t reserved1;
  uint64_t reserved2;
  uint8_t flag;
  uint8_t reserved3[7];
};
static_assert(sizeof(XQUFSS3Parms) == 120);
static_assert(offsetof(XQUFSS3Parms, conn1) == 16 && offsetof(XQUFSS3Parms, conn3Len) == 56 &&
              offsetof(XQUFSS3Parms, bucket) == 64 && offsetof(XQUFSS3Parms, further) == 80 &&
              offsetof(XQUFSS3Parms, number) == 96 && offsetof(XQUFSS3Parms, flag) == 112);

// Information on one object or directory. Listings allocate their entries
// from the context's pool; ObjectInfo fills a block the caller provides.
// ReleaseObjectInfo returns the block, and the name block that the name and
// relative name point into, to the context's pool: a block handed to
// ObjectInfo must come from that pool (the pool named in XQUFSParms, else
// the extension's) if it is to be released there.
struct XQUFSObjectInfo {
  char* name;             // full name as the store knows it, terminated
  uint64_t nameLen;
  char* relName;          // the name without the root, terminated
  uint64_t relNameLen;
  int64_t size;
  uint8_t isDirectory;
  uint8_t reserved0[7];
  double modified;
  double time2;
  char* detail1;
  uint64_t detail1Len;
  char* detail2;
  uint64_t detail2Len;
  char* detail3;
  uint64_t detail3Len;
  void* textBlock;        // the block a driver keeps the info's texts in, released with the info
  char* permissions;
  uint32_t objectKind;    // 2 from GCS object information
  uint32_t reserved2;
  uint64_t virtualDir;    // bit 0: a virtual directory of a GCS listing
};
static_assert(sizeof(XQUFSObjectInfo) == 144);
static_assert(offsetof(XQUFSObjectInfo, relName) == 16 && offsetof(XQUFSObjectInfo, size) == 32 &&
              offsetof(XQUFSObjectInfo, isDirectory) == 40 && offsetof(XQUFSObjectInfo, modified) == 48 &&
              offsetof(XQUFSObjectInfo, time2) == 56 && offsetof(XQUFSObjectInfo, detail1) == 64 &&
              offsetof(XQUFSObjectInfo, detail3Len) == 104 && offsetof(XQUFSObjectInfo, permissions) == 120 &&
              offsetof(XQUFSObjectInfo, objectKind) == 128 && offsetof(XQUFSObjectInfo, virtualDir) == 136);
enum : uint64_t { XQUFS_VIRTUAL_DIRECTORY = 1 };
enum : uint32_t { XQUFS_KIND_OBJECT = 2 };

// A listing: the caller's two words.
struct XQUFSDirectoryListing {
  XQUFSObjectInfo** entries;
  int64_t count;
};
static_assert(sizeof(XQUFSDirectoryListing) == 16);

// A write stream: the caller's zero-filled record.
struct XQUFSWriteStream {
  int32_t* gcsWriteHandle;  // the block the store's open wrote the write handle into
  void* adlsStream;
  void* s3Stream;
  void* callerValue;
  uint8_t async;
  uint8_t reserved0[7];
  void* reserved1[2];
  void* freeQueue;          // asynchronous GCS streams
  void* filledQueue;
  XQEvent* writerEvent;
  XQThread* writerThread;
  void* writerContext;
};
static_assert(sizeof(XQUFSWriteStream) == 96);
static_assert(offsetof(XQUFSWriteStream, async) == 32 && offsetof(XQUFSWriteStream, freeQueue) == 56 &&
              offsetof(XQUFSWriteStream, writerContext) == 88);

struct XQUFS;
struct XQUFSExt;

// The object's context (private to the module and its drivers).
struct XQUFSContext {
  uint32_t storeKind;
  uint32_t reserved0;
  XQJnl* jnl;
  XQPool* pool;
  char* root;  // exactly rootLen bytes, not terminated
  uint64_t rootLen;
  XQUFSObjectInfo* current;
  uint64_t readPos;
};
static_assert(sizeof(XQUFSContext) == 56);

// The object's private pair.
struct XQUFSPrivate {
  XQUFSContext* ctx;
  void** driver;  // one word: the driver's context
};

// The object. Word 2 is its destroy, so that destroying it as a kernel
// object works; the slots follow in a fixed order.
struct XQUFS {
  uint32_t eyecatcher;
  uint32_t reserved0;
  char* name;
  XQStatus (*destroy)(void* obj);
  XQUFSPrivate* priv;
  XQStatus (*connect)(XQUFS* o);
  XQStatus (*listDirectory)(XQUFS* o, const char* path, uint64_t pathLen, XQUFSDirectoryListing* listing);
  XQStatus (*readBytes)(XQUFS* o, XQUFSObjectInfo* info, void* dest, int64_t* length, uint64_t offset);
  XQStatus (*writeBytes)(XQUFS* o);
  XQStatus (*deleteObject)(XQUFS* o, XQUFSObjectInfo* info);
  XQStatus (*objectInfo)(XQUFS* o, const char* path, uint64_t pathLen, XQUFSObjectInfo* info);
  XQStatus (*rewind)(XQUFS* o);
  void* reserved1[2];
  XQStatus (*openWriteStream)(XQUFS* o, const char* path, uint64_t pathLen, XQUFSWriteStream* stream,
                              uint32_t flags);
  XQStatus (*writeBytesToStream)(XQUFS* o, XQUFSWriteStream* stream, const void* bytes, int64_t length);
  XQStatus (*closeWriteStream)(XQUFS* o, XQUFSWriteStream* stream);
  XQStatus (*dupParms)(XQUFS* o, const XQUFSParms* src, XQUFSParms* dst, XQPool* pool);
  XQStatus (*releaseObjectInfo)(XQUFS* o, XQUFSObjectInfo* info);
  XQStatus (*releaseDirectoryListing)(XQUFS* o, XQUFSDirectoryListing* listing);
  XQUFSExt* (*getExtension)(XQUFS* o);
  XQ_EXT_S* queueExt;  // the queue extension (GCS)
  void* reserved2;
  XQUFSExt* ext;
  XQ_EXT_S* handles[3];  // released by every destroy when set
  uint32_t options;
  uint32_t reserved3;
};
static_assert(offsetof(XQUFS, name) == 8);
static_assert(offsetof(XQUFS, destroy) == 16);
static_assert(offsetof(XQUFS, priv) == 24);
static_assert(offsetof(XQUFS, connect) == 32);
static_assert(offsetof(XQUFS, listDirectory) == 40);
static_assert(offsetof(XQUFS, readBytes) == 48);
static_assert(offsetof(XQUFS, writeBytes) == 56);
static_assert(offsetof(XQUFS, deleteObject) == 64);
static_assert(offsetof(XQUFS, objectInfo) == 72);
static_assert(offsetof(XQUFS, rewind) == 80);
static_assert(offsetof(XQUFS, reserved1) == 88);
static_assert(offsetof(XQUFS, openWriteStream) == 104);
static_assert(offsetof(XQUFS, writeBytesToStream) == 112);
static_assert(offsetof(XQUFS, closeWriteStream) == 120);
static_assert(offsetof(XQUFS, dupParms) == 128);
static_assert(offsetof(XQUFS, releaseObjectInfo) == 136);
static_assert(offsetof(XQUFS, releaseDirectoryListing) == 144);
static_assert(offsetof(XQUFS, getExtension) == 152);
static_assert(offsetof(XQUFS, queueExt) == 160);
static_assert(offsetof(XQUFS, reserved2) == 168);
static_assert(offsetof(XQUFS, ext) == 176);
static_assert(offsetof(XQUFS, handles) == 184);
static_assert(offsetof(XQUFS, options) == 208);
static_assert(sizeof(XQUFS) == 216);

// The extension record: the header, the one operation, the pool.
struct XQUFSExt {
  XQ_EXT_S hdr;
  // (extension, parameters, ignored, name or null): a new object, or null.
  XQUFS* (*create)(XQUFSExt* ext, const XQUFSParms* parms, void* ignored, const char* name);
  XQPool* pool;
};
static_assert(offsetof(XQUFSExt, create) == 72 && offsetof(XQUFSExt, pool) == 80);
