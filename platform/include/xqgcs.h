// The kernel's GCS extension "xqgcs" as modules call it: a client of a
// cloud object store with buckets of named objects.
//
// The stand-in keeps its buckets in memory, shared by every client in the
// process, and offers a control interface (XQGCSControl) through which
// tests and tools fill buckets, script failures and read an ordered log of
// the client calls.
#pragma once

#include "xq/ext.h"

// An item of a listing or of an object-information call. The name is
// terminated UTF-8 text; the first time becomes the caller's second time,
// the second its modified time (seconds since 1970).
struct XQGCSItem {
  char* name;
  int64_t time1;
  int64_t time2;
  int64_t size;
};
static_assert(sizeof(XQGCSItem) == 32);

// Key sources of connect.
enum : int32_t {
  XQGCS_KEY_AUTH_DOMAIN = 0,      // the key read from an authentication domain
  XQGCS_KEY_GIVEN = 1,            // the key text passed in
  XQGCS_KEY_WORKLOAD_IDENTITY = 2 // the workload identity of the host, no key text
};

// Bucket states that the bucket check reports; XQGCS_BUCKET_REFUSED means
// the caller may not use the bucket.
enum : int32_t { XQGCS_BUCKET_OK = 1, XQGCS_BUCKET_REFUSED = 5 };

// Store statuses (the status word of an operation).
enum : XQStatus {
  XQGCS_STATUS_NOT_FOUND = 2,       // no such bucket or object
  XQGCS_STATUS_UNKNOWN_PREFIX = 7,  // a listing's prefix the store does not know
  XQGCS_STATUS_FAILED = 9,          // any other store failure
};
// The result of a call whose status word is not 0.
inline constexpr XQStatus XQGCS_CALL_FAILED = 0x803FC009;

// The client: a kernel-style record; word 2 destroys it. Every call but the
// workload-identity test returns a status; a store failure returns
// XQGCS_CALL_FAILED and puts the store's status into the status word when
// the call has one. Arguments named "zero" are reserved and passed as 0.
struct XQGCSClient {
  uint64_t eyecatcher;
  void* reserved;
  XQStatus (*destroy)(void* client);
  // (20, 0, journal): readies the client.
  XQStatus (*initialise)(XQGCSClient* c, int32_t version, int32_t mode, XQJnl* jnl);
  // Opens a connection with the key source; the handle (>= 0) and a state
  // word come back.
  XQStatus (*connect)(XQGCSClient* c, int64_t zero, int32_t keySource, const char* key, int64_t keyLen,
                      int32_t* handle, int32_t* state, int64_t zero2, XQJnl* jnl, int64_t zero3);
  // The bucket's state (XQGCS_BUCKET_*) and the check's status (0: usable).
  XQStatus (*checkBucket)(XQGCSClient* c, int32_t handle, const char* bucket, int64_t bucketLen, int32_t* state,
                          XQStatus* status, int32_t mode, XQJnl* jnl, int64_t zero);
  // The items of the bucket in name order, those that begin with the prefix
  // when the prefix flag is 1; freed through freeItems.
  XQStatus (*list)(XQGCSClient* c, int32_t handle, const char* bucket, int64_t bucketLen, XQGCSItem** items,
                   int64_t* count, int64_t zero, XQStatus* status, int64_t zero2, XQJnl* jnl, int32_t prefixFlag,
                   const char* prefix, int64_t prefixLen, int64_t zero3);
  // One object's item (kind 2: the object itself); its name stays valid
  // until the client's next call.
  XQStatus (*objectInfo)(XQGCSClient* c, int32_t handle, const char* bucket, int64_t bucketLen, const char* name,
                         int64_t nameLen, XQGCSItem* item, XQStatus* status, int64_t zero, int32_t kind,
                         XQJnl* jnl, int64_t zero2);
  XQStatus (*deleteObject)(XQGCSClient* c, int32_t handle, const char* bucket, int64_t bucketLen,
                           const char* name, int64_t nameLen, XQStatus* status, int64_t zero, XQJnl* jnl,
                           int64_t zero2);
  // Reads from the start position into *dest: *length bytes wanted on the
  // way in, read on the way out (0 at or past the end). Mode 32: plain bytes.
  XQStatus (*read)(XQGCSClient* c, int32_t handle, const char* bucket, int64_t bucketLen, const char* name,
                   int64_t nameLen, void** dest, int64_t* length, XQStatus* status, int64_t zero, XQJnl* jnl,
                   int32_t mode, uint64_t start, int64_t zero2);
  // Opens an object for writing; the write handle goes into *writeHandle.
  // Writes append; the object appears (or is replaced) only at the close.
  XQStatus (*openWrite)(XQGCSClient* c, int32_t handle, int32_t* writeHandle, int32_t mode, const char* bucket,
                        int64_t bucketLen, const char* name, int64_t nameLen, XQStatus* status, int64_t zero,
                        XQJnl* jnl, int64_t zero2);
  XQStatus (*write)(XQGCSClient* c, int32_t handle, int32_t writeHandle, const void* bytes, int64_t length,
                    XQStatus* status, int64_t zero, XQJnl* jnl, int64_t zero2);
  XQStatus (*closeWrite)(XQGCSClient* c, int32_t handle, int32_t writeHandle, XQStatus* status, int64_t zero,
                         XQJnl* jnl, int64_t zero2);
  XQStatus (*freeItems)(XQGCSClient* c, XQGCSItem* items, int64_t count, int64_t zero, XQJnl* jnl, int64_t zero2);
  // The key of an authentication domain (terminated XQChar name) as
  // terminated text from the pool; the caller frees it there.
  XQStatus (*readAuthDomainKey)(XQGCSClient* c, XQPool* pool, const XQChar* domain, int64_t zero, char** key,
                                XQJnl* jnl);
  // Whether the host offers a workload identity.
  int32_t (*workloadIdentityAvailable)(XQGCSClient* c, XQJnl* jnl);
};

// Operations as the call log and the failure scripts name them, in the
// client's table order.
enum XQGCSOp : int32_t {
  XQGCS_OP_INITIALISE = 0,
  XQGCS_OP_CONNECT,
  XQGCS_OP_CHECK_BUCKET,
  XQGCS_OP_LIST,
  XQGCS_OP_OBJECT_INFO,
  XQGCS_OP_DELETE,
  XQGCS_OP_READ,
  XQGCS_OP_OPEN_WRITE,
  XQGCS_OP_WRITE,
  XQGCS_OP_CLOSE_WRITE,
  XQGCS_OP_FREE_ITEMS,
  XQGCS_OP_READ_AUTH_DOMAIN_KEY,
  XQGCS_OP_WORKLOAD_IDENTITY,
  XQGCS_OP_COUNT,
  // Not client operations: the client's creation and destruction.
  XQGCS_OP_CREATE_CLIENT = 100,
  XQGCS_OP_DESTROY_CLIENT = 101,
};

// One logged call. The texts stay valid until the next reset; fields a call
// does not have are empty or 0 (keySource -1).
struct XQGCSCall {
  int32_t op;
  int32_t keySource;
  const char* bucket;
  const char* name;   // object name or prefix
  uint64_t start;     // read start
  int64_t length;     // read: bytes wanted
  int32_t writeHandle;
  int32_t reserved;
  int64_t bytes;      // write: bytes given; read: bytes read
};

// The control interface of the in-memory store.
struct XQGCSControl {
  // Empties every bucket, clears the scripts, the latch, the keys and the log.
  void (*reset)();
  // A bucket (created when missing) in the given state.
  void (*setBucket)(const char* bucket, int32_t state);
  // Puts an object with its two times.
  void (*putObject)(const char* bucket, const char* name, const void* data, int64_t length, int64_t time1,
                    int64_t time2);
  // An object's bytes: false when it does not exist; *length receives its
  // size, and up to capacity bytes are copied into data when it is given.
  bool (*getObject)(const char* bucket, const char* name, void* data, int64_t capacity, int64_t* length);
  // The key readAuthDomainKey answers for a domain (UTF-8 name).
  void (*setAuthDomainKey)(const char* domain, const char* key);
  void (*setWorkloadIdentity)(bool available);
  // The listing of this prefix answers the status 7.
  void (*setUnknownPrefix)(const char* prefix);
  // The nth call of the operation from now (1: the next) fails with the
  // store status given; every call from then on when always is true.
  void (*failOperation)(int32_t op, int nth, XQStatus status, bool always);
  // The bucket check of a bucket fails with the status given.
  void (*failBucketCheck)(const char* bucket, XQStatus status);
  // While held, every write blocks until the control releases it; release
  // lets that many blocked or coming writes through; awaitHeldWrites waits
  // until that many writes are blocked.
  void (*holdWrites)(bool hold);
  void (*releaseWrites)(int count);
  void (*awaitHeldWrites)(int count);
  // The call log.
  int64_t (*callCount)();
  bool (*callAt)(int64_t index, XQGCSCall* out);
  // Clients made and not yet destroyed.
  int64_t (*liveClients)();
  // Whether the log records calls (on after a reset); off for speed runs.
  void (*setLogging)(bool on);
};

struct XQGCSExt {
  XQ_EXT_S hdr;
  // A new client (extension, journal); null when it cannot be made.
  XQGCSClient* (*createClient)(XQGCSExt* ext, XQJnl* jnl);
  const XQGCSControl* control;
};
