// Kernel streams (service slot 4, xqStreamOpen) and journals that write to
// them.
//
// A stream is opened from a descriptor that names its method, an outside
// extension of the kernel ("xqfileio" for files, "xqconio" for the console),
// and points to the method's attribute block. The stream that comes back is
// an IO device (kernel.h: IO_DESTROY, IO_FLUSH, IO_WRITE_LINE): a journal
// made with the stream in word 0 of its attribute block (JNL_ATTR_IO) writes
// every line to it, and destroying the stream closes it. Null when the
// method is unknown or the stream cannot be opened.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/kernel.h"

namespace xq {

struct XQStreamDescriptor {
  const XQChar* method;   // "xqfileio", "xqconio"
  int64_t methodLength;   // characters
  const void* attributes; // the method's attribute block
  const char* name;       // the stream's name, or null ("stdout" for the console)
  uint64_t reserved[4];
};
static_assert(sizeof(XQStreamDescriptor) == 64 && offsetof(XQStreamDescriptor, attributes) == 16);
static_assert(offsetof(XQStreamDescriptor, name) == 24);

// File attribute block of "xqfileio": the path, the open mode, the size of
// the stream's buffer and the encoding of the file's text.
struct XQFileAttributes {
  const XQChar* path;
  int64_t pathLength;     // characters
  int32_t mode;           // FILE_MODE_WRITE
  int32_t reserved0;
  int64_t bufferSize;     // 0x10000
  int32_t encoding;       // XQ_ENC_UTF8 or 0: lines are written as UTF-8
  int32_t reserved1;
  uint64_t reserved[4];
};
static_assert(sizeof(XQFileAttributes) == 72 && offsetof(XQFileAttributes, mode) == 16);
static_assert(offsetof(XQFileAttributes, bufferSize) == 24 && offsetof(XQFileAttributes, encoding) == 32);

// Write mode: the file is opened for writing at its end and made (owner-only)
// when absent; a symbolic link at the path is not followed.
enum : int32_t { FILE_MODE_WRITE = 2 };

// A journal's attribute block beside the IO device: the 32-bit flags in the
// low half of word 1. The flags are the kernel's; the stand-in takes them
// and keeps no behaviour for them.
enum : int { JNL_ATTR_FLAGS = 1 };

}  // namespace xq
