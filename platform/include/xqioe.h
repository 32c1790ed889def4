// The outside extension xqioe (kernel files) as the nested data store calls
// it. The stand-in works on POSIX files; the path is a UTF-8 file path.
//
// Parameter records: of oparms the stand-in reads the mode (1 read, 2
// write: created or truncated); the device, buffer size and the further
// values are accepted as given. Of ioeparms it reads nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"

extern "C" {

struct XQIoeFile;

struct XQIoeOpenParms {
  XQChar device[8];    // "DISK" padded with blanks
  int32_t mode;        // XQIOE_READ or XQIOE_WRITE
  int32_t one;
  int64_t bufferSize;  // 1024
  int32_t v4a, v0, v4b;
  int32_t v20a, v20b;
  int32_t v1;
  XQJnl* jnl;
  uint64_t reserved[4];
};

struct XQIoeParms {
  XQJnl* jnl;
  int32_t w2;
  int32_t w3;  // 20
  uint64_t reserved[2];
};

struct XQIoeExt {
  XQ_EXT_S header;
  // (ext, path, path length, parms, 0, 0, 0, out status, 0) -> file or null
  XQIoeFile* (*open)(XQIoeExt* ext, const char* path, int64_t length, const XQIoeOpenParms* parms, void*, void*,
                     void*, XQStatus* status, void*);
};

// The file object: word 2 closes and frees it.
struct XQIoeFile {
  void* w0;
  void* w1;
  XQStatus (*close)(void* file);
  // (file, in/out buffer, in/out byte count, out word, 0, parms): at most
  // *count bytes; *count receives the bytes read. XQIOE_EOF at end of file.
  XQStatus (*read)(XQIoeFile* f, char** buffer, int64_t* count, uint64_t* out, void*, const XQIoeParms* parms);
  // (file, buffer, byte count, 0, 0, parms)
  XQStatus (*write)(XQIoeFile* f, const char* buffer, int64_t count, void*, void*, const XQIoeParms* parms);
};

// Steering for tests, reached through dlsym on the loaded module.
struct XQIoeTestHooks {
  int failReads;        // the next n reads fail with XQIOE_FAILED
  int failWrites;       // the next n writes fail with XQIOE_FAILED
  int warnReadsWrites;  // the next n reads and writes answer XQIOE_WARNING
  int64_t shortRead;    // when above 0: no read gives more bytes than this
  int failOpens;        // the next n opens fail with XQIOE_FAILED
  int openFiles;        // files open now
  int64_t largestAsk;   // the largest count a read was asked for
};
}

namespace xq {
enum : int32_t { XQIOE_READ = 1, XQIOE_WRITE = 2 };
enum : XQStatus { XQIOE_EOF = 0x80BFE80A, XQIOE_WARNING = 0x80BFE80F, XQIOE_FAILED = 0x80BFE801 };
}  // namespace xq
