// The "S3" engine of the file extension "xqioe": an object of an S3
// connection (xqs3.h) opened for writing as a file. The extension's first
// operation (openRead) opens it when its attribute block is the open record
// below; the file's write collects the bytes and its close stores the
// object with one request of the connection (one PUT over HTTP).
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xqs3.h"

// The open record, zero-filled but for these.
inline constexpr XQChar XQIOE_S3_ENGINE[8] = {'S', '3', ' ', ' ', ' ', ' ', ' ', ' '};
enum : uint32_t { XQIOE_S3_PUBLISH = 0x1 };  // the flag an object written through the engine carries
struct XQIoeS3OpenRecord {
  XQChar engine[8];             // XQIOE_S3_ENGINE
  int32_t access;               // 2: write
  int32_t disposition;          // 1: create or replace
  void* callerValue;            // handed on by the caller, not read
  int32_t recordFormat;         // 1: a byte stream
  int32_t reserved0;            // 0
  uint64_t flags;               // XQIOE_S3_PUBLISH
  XQS3Connection* connection;
  const XQS3Text* bucket;
  uint64_t reserved[4];
};
static_assert(sizeof(XQIoeS3OpenRecord) == 112);
static_assert(offsetof(XQIoeS3OpenRecord, access) == 32 && offsetof(XQIoeS3OpenRecord, callerValue) == 40 &&
              offsetof(XQIoeS3OpenRecord, recordFormat) == 48 && offsetof(XQIoeS3OpenRecord, flags) == 56 &&
              offsetof(XQIoeS3OpenRecord, connection) == 64 && offsetof(XQIoeS3OpenRecord, bucket) == 72);

// Whether an attribute block handed to openRead is an S3 open record.
inline bool xqioeIsS3Record(const void* attrs) {
  const auto* e = static_cast<const XQChar*>(attrs);
  for (int i = 0; i < 8; ++i)
    if (e[i] != XQIOE_S3_ENGINE[i]) return false;
  return true;
}

// Steering and inspection for tests, reached through dlsym on the loaded
// module ("xqioeS3Hooks"). A status other than 0 makes the next call of that
// kind answer it (and is then cleared).
struct XQIoeS3Hooks {
  XQStatus failOpen;
  XQStatus failWrite;
  XQStatus failClose;
  int32_t openFiles;           // engine files open now
  XQIoeS3OpenRecord lastOpen;  // the record of the last open, as received
  char lastPath[256];          // its path as UTF-8, cut to fit
  char lastPurpose[64];        // its purpose text, cut to fit
};
