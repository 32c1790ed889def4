// The S3 driver inside the module: its context, its connection options and
// the state of a write stream.
#pragma once

#include "driver.h"
#include "xqioe.h"
#include "xqs3.h"

// The connection options (zero-filled, from the context's pool).
struct XQUFSS3Options {
  XQS3Text* conn1;
  XQS3Text* conn2;
  XQS3Text* conn3;
  uint8_t flag;
  uint8_t reserved0[3];
  int32_t number;
};

// The driver context (zero-filled, from the context's pool, in the driver holder).
struct XQUFSS3Context {
  XQS3Ext* s3;         // loaded by the first connect and kept
  XQIoeExt* ioe;       // the file extension
  XQUFSS3Options* options;
  XQS3Connection* connection;
  XQS3Text* bucket;
  XQS3Text* further;
};

// A write stream's state (zero-filled, from the context's pool).
struct XQUFSS3Stream {
  XQIoeFile* file;
};

namespace ufs {

XQStatus createS3(XQUFS* o, const XQUFSParms* parms, XQUFSContext* ctx);

}  // namespace ufs
