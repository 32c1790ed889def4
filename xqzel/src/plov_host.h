// What the client library calls in the module that hosts it: the kernel
// handle (the kernel booted on first use), and the output and error glue
// through which client objects raise exceptions and print. The Python module
// defines them (its boot loader and glue); the client library needs only
// their declarations.
#pragma once

#include <cstdint>

#include "xq/kernel.h"

// Kinds of exception plov_exception raises.
enum : int { PLOV_RUNTIME_ERROR = 0, PLOV_IMPORT_ERROR = 1, PLOV_IO_ERROR = 2 };
// Streams of plov_print.
enum : int { PLOV_STDOUT = 0, PLOV_STDERR = 1 };

// The device record: 128 bytes of 8-byte slots (IoSlot in xq/kernel.h).
struct PlovIODevice {
  void* slot[xq::IO_WORDS];
};
static_assert(sizeof(PlovIODevice) == 128);

extern "C" {
// The kernel handle, booting the kernel with the search path when it is not
// booted yet; null when it cannot be booted.
XQ_EXPORT XQHndlp InitializeXQ(const char* searchPath);

XQ_EXPORT void plov_exception(int kind, const char* text);
XQ_EXPORT void plov_error(const char* text, int64_t len, int kind);
XQ_EXPORT void plov_print(int stream, const char* text);
XQ_EXPORT PlovIODevice* xqio_to_plovout(XQHndlp h, const char* name);
}
