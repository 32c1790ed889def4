// The broker's own formatter: 8-bit text, integer, character, string and
// pointer conversions only, arguments read as integer-class words.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace imc {

// The engine's argument list: a copy of the caller's list from which every
// argument is read as one integer-class word.
struct MY_VA_LIST {
  va_list ap;
  uint64_t next() { return va_arg(ap, uint64_t); }
};

// A sink receives one character at a time; its data counts what it got.
struct SinkData {
  char* pos;      // the buffer sink's write position
  int64_t count;  // characters produced so far by this call
};
typedef void (*Sink)(int ch, SinkData* data);
void sput(int ch, SinkData* data);
void count(int ch, SinkData* data);

// Formats one conversion (the text after a "%") through the sink and returns
// the position after the conversion character, or null when the text holds
// no conversion the engine knows; the argument list then stays where it was.
const char* __pfmt(const char* spec, MY_VA_LIST* args, Sink sink, SinkData* data);

int64_t formatWith(const char* format, va_list ap, Sink sink, SinkData* data);

}  // namespace imc

extern "C" {
int64_t xqimcsprintf(void* context, char* buffer, const char* format, ...);
int64_t xqimcvsprintf(void* context, char* buffer, const char* format, va_list ap);
int64_t csprintf(const char* format, ...);
int64_t cvsprintf(const char* format, va_list ap);
}
