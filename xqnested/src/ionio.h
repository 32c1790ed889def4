// Ion readers and writers over memory buffers and kernel files.
#pragma once

#include "xqnested.h"

XQStatus openBufferReader(NestedExt* ext, BYTE* buffer, int32_t length, hREADER* out);
XQStatus openFileReader(NestedExt* ext, const char* path, int64_t length, hREADER* out);
XQStatus closeReader(NestedExt* ext, hREADER reader);
XQStatus openBufferWriter(NestedExt* ext, BYTE* buffer, int32_t length, hWRITER* out);
XQStatus openFileWriter(NestedExt* ext, const char* path, int64_t length, hWRITER* out);
XQStatus closeWriter(NestedExt* ext, hWRITER writer);
