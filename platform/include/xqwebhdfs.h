// The kernel's WebHDFS extension "xqwebhdfs" as modules call it. Operations
// are counted from the first word after the XQ_EXT_S header.
//
// This is a stand-in that speaks WebHDFS REST over HTTP/1.1 with libcurl.
// Its first operation fails while the kernel option "XQWEBHDFS.FAILFIRST"
// holds 1. Tests steer and read it through xqwebhdfsTestHooks().
#pragma once

#include <cstddef>

#include "xq/ext.h"

// The record handed to every request: zero in every byte but these. The URL
// of a request is the request text, which ends in the path; the path bytes
// are also passed to the operation on their own.
struct XQWebHdfsRequestParms {
  uint8_t zero0[24];
  int32_t kind;          // 16
  uint8_t zero1[72];
  uint8_t flag;          // 1
  uint8_t zero2[3];
  const char* text;      // the request text (not ended by a zero byte)
  uint64_t textLength;   // its bytes
};
static_assert(sizeof(XQWebHdfsRequestParms) == 120);
static_assert(offsetof(XQWebHdfsRequestParms, kind) == 24);
static_assert(offsetof(XQWebHdfsRequestParms, flag) == 100);
static_assert(offsetof(XQWebHdfsRequestParms, text) == 104);
static_assert(offsetof(XQWebHdfsRequestParms, textLength) == 112);

// What the status of a handle gives.
struct XQWebHdfsStatusBlock {
  uint64_t size;
  uint32_t directory;  // non-zero for a folder
};
static_assert(offsetof(XQWebHdfsStatusBlock, directory) == 8);

// The selector of a handle's status.
inline constexpr uint32_t XQWEBHDFS_STATUS_SELECTOR = 0x1000000;

// An open path: its operations are called on the handle itself.
struct XQWebHdfsHandle {
  void* w0;  // the stand-in's own
  void* w1;
  // 2: the status block (handle, selector, 0, 0), or null.
  XQWebHdfsStatusBlock* (*status)(XQWebHdfsHandle* handle, uint32_t selector, uint64_t zero1, uint64_t zero2);
  // 3: frees the block (handle, 0, block).
  void (*releaseStatus)(XQWebHdfsHandle* handle, uint64_t zero, XQWebHdfsStatusBlock* block);
  // 4: closes and frees the handle.
  void (*close)(XQWebHdfsHandle* handle);
};
static_assert(offsetof(XQWebHdfsHandle, close) == 4 * sizeof(void*));

// The WebHDFS service object: word 2 releases it. Every request operation
// answers 0 on success, else a status it has written to the journal given.
struct XQWebHdfsService {
  void* pool;
  void* w1;  // the stand-in's own
  XQStatus (*release)(void* service);
  // 3: prepares it for a caller (object, encoding 20, 0, journal): 0, or the
  // 32-bit status the kernel option "XQWEBHDFS.PREPARE_STATUS" holds.
  XQStatus (*prepare)(XQWebHdfsService* service, int32_t encoding, uint64_t zero, XQJnl* jnl);
  // 4: begins a request with an "Authorization: ..." header line (XQChar
  // text ended by a zero character) or null; the header goes with every
  // request until 5 ends it.
  XQStatus (*begin)(XQWebHdfsService* service, const XQChar* header, XQJnl* jnl);
  XQStatus (*end)(XQWebHdfsService* service, XQJnl* jnl);  // 5
  // 6: the path's handle, or null when it cannot be opened (GETFILESTATUS).
  XQWebHdfsHandle* (*open)(XQWebHdfsService* service, const char* path, int64_t pathLength, uint32_t* out,
                           const XQWebHdfsRequestParms* rp, XQJnl* jnl);
  // 7: DELETE, with recursive=true for 1.
  XQStatus (*remove)(XQWebHdfsService* service, const char* path, int64_t pathLength, int32_t recursive,
                     const XQWebHdfsRequestParms* rp, XQJnl* jnl);
  // 8: MKDIRS; a permission of -1 sends none.
  XQStatus (*makeDirectory)(XQWebHdfsService* service, const char* path, int64_t pathLength, int32_t permission,
                            const XQWebHdfsRequestParms* rp, XQJnl* jnl);
  // 9: OPEN of count bytes from the offset into the destination; length -1
  // and buffer size -1 send none. Fewer bytes than count fail.
  XQStatus (*read)(XQWebHdfsService* service, const char* path, int64_t pathLength, int64_t offset, int64_t length,
                   int32_t bufferSize, void* destination, int64_t count, const XQWebHdfsRequestParms* rp,
                   XQJnl* jnl);
  // 10: CREATE with overwrite=true for 1, following the redirect to the data
  // location; -1 sends no block size, replication or permission.
  XQStatus (*create)(XQWebHdfsService* service, const char* path, int64_t pathLength, int32_t overwrite,
                     int64_t blockSize, int32_t replication, int32_t permission, int32_t bufferSize,
                     const void* data, int64_t count, const XQWebHdfsRequestParms* rp, XQJnl* jnl);
  // 11: APPEND, following the redirect to the data location.
  XQStatus (*append)(XQWebHdfsService* service, const char* path, int64_t pathLength, int32_t bufferSize,
                     const void* data, int64_t count, const XQWebHdfsRequestParms* rp, XQJnl* jnl);
  int64_t prepareCalls;  // the stand-in's own
};
static_assert(offsetof(XQWebHdfsService, prepare) == 3 * sizeof(void*));
static_assert(offsetof(XQWebHdfsService, append) == 11 * sizeof(void*));

struct XQWebHdfsExt {
  XQ_EXT_S hdr;
  // 1: the service object (extension, journal), or null.
  XQWebHdfsService* (*service)(XQWebHdfsExt* ext, XQJnl* jnl);
};
static_assert(offsetof(XQWebHdfsExt, service) == sizeof(XQ_EXT_S));

// ---------------------------------------------------------------------------
// The stand-in's steering and record, for tests.

// The kind of a request operation, for the steering of its n-th call.
enum XQWebHdfsOp : int32_t {
  XQWEBHDFS_OP_BEGIN,
  XQWEBHDFS_OP_END,
  XQWEBHDFS_OP_OPEN,
  XQWEBHDFS_OP_STATUS,
  XQWEBHDFS_OP_DELETE,
  XQWEBHDFS_OP_MKDIRS,
  XQWEBHDFS_OP_READ,
  XQWEBHDFS_OP_CREATE,
  XQWEBHDFS_OP_APPEND,
  XQWEBHDFS_OP_COUNT
};

// One call as the stand-in saw it: the operation, its arguments as text
// (the path bytes, numbers in decimal, the header's UTF-8), and the bytes of
// the request record it was handed (empty for begin, end and status).
struct XQWebHdfsCall {
  int32_t op;
  char arguments[512];
  uint8_t parms[sizeof(XQWebHdfsRequestParms)];
  bool hasParms;
  char requestText[512];  // the request text the record named
};

struct XQWebHdfsTestHooks {
  // The n-th call (1 for the next) of an operation fails with
  // 0x803FC009; 0 fails none. Begin, end and status fail every call while
  // their switch is on (status: the block is null).
  void (*failNth)(int32_t op, int64_t nth);
  void (*failAlways)(int32_t op, bool on);
  // Every call is recorded while on (the default).
  void (*record)(bool on);
  // The calls recorded so far (at most capacity), oldest first; the count of
  // all of them.
  int64_t (*calls)(XQWebHdfsCall* out, int64_t capacity);
  // Forgets the steering and the record.
  void (*reset)();
};

extern "C" XQ_EXPORT XQWebHdfsTestHooks* xqwebhdfsTestHooks();
