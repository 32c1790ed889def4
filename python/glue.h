// Reporting to Python: exceptions, printing to its standard streams, and the
// kernel IO device through which client objects' journals print.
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
XQ_EXPORT void plov_exception(int kind, const char* text);
XQ_EXPORT void plov_error(const char* text, int64_t len, int kind);
XQ_EXPORT void plov_print(int stream, const char* text);
XQ_EXPORT PlovIODevice* xqio_to_plovout(XQHndlp h, const char* name);
}
