// The file extension's "S3" engine (xqioe_s3.h), opened by openRead.
#pragma once

#include "xqioe.h"
#include "xqioe_s3.h"

// Opens the object named by the path for writing; the status says why not.
XQIoeFile* xqioeOpenS3(const XQChar* path, int64_t length, const XQIoeS3OpenRecord* rec, const char* purpose,
                       XQStatus* status);
