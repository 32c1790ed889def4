// The kernel's S3 extension "xqs3" as modules call it: a connection to an
// object store, and on it listings, reads, deletions and the directory test.
//
// Connect takes (pool, TLS flag, 0, port, endpoint host, access key id,
// secret key, out status):
// - an empty endpoint host gives a connection to the stand-in's in-memory
//   store, shared by every connection of the process;
// - any other host gives a connection that speaks HTTP to it on the port
//   (HTTPS when the TLS flag is 1), path-style ("/bucket/key"), each request
//   signed with the access key id and the secret key. HTTPS checks the
//   server's certificate and host name against the CA file named by the
//   kernel option "XQS3.CAFILE" (else the system's store).
// The connection is a block of the pool given to connect: it lives as long
// as that pool, and nothing closes it.
//
// Keys and paths are zero-terminated UTF-8; a leading "/" is not part of the
// key ("/a/b" names the key "a/b"). A directory is a path ending in "/" that
// is a key, or any path with keys under it ("a" and "a/" both name the
// directory of "a/x"); the empty path is the bucket's top.
//
// The stand-in never logs, and its call log names operations, buckets and
// keys, never a key id or a secret.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xq/status.h"

inline constexpr XQStatus XQS3_END = 0x803FC064;             // a read at or past the object's end
inline constexpr XQStatus XQS3_NO_SUCH_KEY = 0x8B3FC101;     // no object of that key
inline constexpr XQStatus XQS3_NO_SUCH_BUCKET = 0x8B3FC102;  // no bucket of that name
inline constexpr XQStatus XQS3_FAILED = 0x8B3FC103;          // the store refused or failed the request
inline constexpr XQStatus XQS3_UNREACHABLE = 0x8B3FC104;     // no connection, or a refused certificate

// A text record: a text and its length in bytes (the text need not be
// terminated). Callers make it zero-filled.
struct XQS3Text {
  const char* text;
  uint64_t length;
  uint64_t reserved[2];
};
static_assert(sizeof(XQS3Text) == 32);

// One item of a listing: a key (a directory's ends with "/"), its size, a
// detail text (the object's storage class; null for a directory) and the
// modified time in seconds since 1 January 1970 (0 for a directory).
struct XQS3Item {
  const XQS3Text* key;
  int64_t size;
  const XQS3Text* detail;
  double time;
};

// A listing: items in key order, directories among them. Destroy frees the
// items and the listing.
struct XQS3Listing {
  XQS3Item** items;
  int64_t count;
  XQStatus (*destroy)(XQS3Listing* listing);
};

// What a directory deletion removed; destroy frees it.
struct XQS3Result {
  int64_t deleted;
  XQStatus (*destroy)(XQS3Result* result);
};

struct XQS3Connection {
  uint64_t eyecatcher;
  const char* name;
  // Lists the keys that begin with the path, up to the next "/" after it:
  // objects, and a directory item for each name that goes on below.
  XQStatus (*list)(XQS3Connection* c, const XQS3Text* bucket, const char* path, XQS3Listing** out);
  // (connection, bucket, key, 0, 0, out flag: 1 when the object was there).
  XQStatus (*deleteObject)(XQS3Connection* c, const XQS3Text* bucket, const char* key, uint64_t, uint64_t,
                           uint8_t* existed);
  XQStatus (*isDirectory)(XQS3Connection* c, const XQS3Text* bucket, const char* path, uint8_t* isDirectory);
  // (connection, bucket, key, 0, out flag, recursive, out result): the
  // recursive form (1) removes every key under the directory and the
  // directory's own key; the flag is 1 when anything was removed.
  XQStatus (*deleteDirectory)(XQS3Connection* c, const XQS3Text* bucket, const char* key, uint64_t,
                              uint8_t* removed, int32_t recursive, XQS3Result** result);
  // Up to wanted bytes from start; *got receives the bytes read. XQS3_END
  // (with *got 0) when start is at or past the end.
  XQStatus (*read)(XQS3Connection* c, const XQS3Text* bucket, const char* key, void* dest, uint64_t start,
                   int64_t wanted, int64_t* got);
  // Stores the whole object in one request (the file extension's S3 engine).
  XQStatus (*put)(XQS3Connection* c, const XQS3Text* bucket, const char* key, const void* bytes, int64_t length);
};

// Operations as failure scripts and the call log name them.
enum : int32_t { XQS3_OP_CONNECT, XQS3_OP_LIST, XQS3_OP_DELETE, XQS3_OP_ISDIR, XQS3_OP_DELDIR, XQS3_OP_READ,
                 XQS3_OP_PUT, XQS3_OPS };

// The tests' control of the in-memory store.
struct XQS3Control {
  void (*reset)();  // empty store, log and scripts
  void (*putObject)(const char* bucket, const char* key, const void* data, int64_t length, double time,
                    const char* detail);
  // False when there is no such object; else its bytes (up to capacity) and *length.
  bool (*getObject)(const char* bucket, const char* key, void* buffer, int64_t capacity, int64_t* length);
  int64_t (*objectCount)(const char* bucket);
  // The nth call of the operation from now (1: the next) answers the status.
  void (*failNext)(int32_t op, int nth, XQStatus status);
  // The next listing has a null item at this index.
  void (*dropItem)(int64_t index);
  int64_t (*callCount)();
  // The n-th call as text, paths and keys as given: "connect tls=0 port=0 host=", "list bkt a/", "isdir bkt a/",
  // "read bkt a/x 0 10", "delete bkt a/x", "deldir bkt a/ 1", "put bkt a/x 5".
  bool (*callAt)(int64_t n, char* buffer, int64_t size);
  int64_t (*liveListings)();  // listings and results not yet destroyed
};

struct XQS3Ext {
  XQ_EXT_S hdr;
  XQS3Connection* (*connect)(XQS3Ext* ext, XQPool* pool, int32_t tls, int32_t zero, int32_t port,
                             const XQS3Text* endpoint, const XQS3Text* accessKeyId, const XQS3Text* secretKey,
                             XQStatus* status);
  const XQS3Control* control;
};
static_assert(offsetof(XQS3Ext, connect) == 72);
