// The format engine's tables and conversion handlers.
#pragma once

#include <array>

#include "cpr/cpr.h"

namespace cpr {

// Argument type codes: how a handler takes its argument.
enum ArgType : uint32_t {
  ARG_INT, ARG_SCHAR, ARG_SHORT, ARG_LONG, ARG_LLONG, ARG_INTMAX, ARG_SIZE, ARG_PTRDIFF,
  ARG_UINT, ARG_UCHAR, ARG_USHORT, ARG_ULONG, ARG_ULLONG, ARG_UINTMAX,
  ARG_DOUBLE, ARG_LDOUBLE,
  ARG_XQCHAR,
  ARG_STRING, ARG_WSTRING,
  ARG_POINTER,
  ARG_PINT, ARG_PSCHAR, ARG_PSHORT, ARG_PLONG, ARG_PLLONG, ARG_PINTMAX, ARG_PSIZE, ARG_PPTRDIFF,
};

// Class word bits.
enum : uint32_t {
  CLASS_UPPER = 0x1,
  CLASS_SIGNED = 0x2,
  CLASS_OCTAL = 0x4,
  CLASS_HEX = 0x8,
  CLASS_EXP = 0x20,
  CLASS_GENERAL = 0x40,
};

// A handler takes its argument by type code and writes the conversion at
// out (room bytes left). *written receives the bytes the conversion takes,
// also when it does not fit; 0x803FC0C9 then. Any other failure makes the
// engine print the directive literally.
typedef XQStatus (*FormatHandler)(cpr_format_spec* spec, uint32_t type, uint32_t classWord, char* out,
                                  int64_t room, int64_t* written);

struct FormatRow {
  uint32_t types[CPR_SIZE_COUNT];  // by size-modifier index
  FormatHandler handler;
  uint32_t classWord;
};

enum : int { FORMAT_ROWS = 19 };  // row 0 is "no conversion"
extern const std::array<uint8_t, 256> FmtLookupTable;
extern const FormatRow FormatTable[FORMAT_ROWS];
extern const char IntLowTable[17];
extern const char IntUpTable[17];

XQStatus formatInt(cpr_format_spec*, uint32_t, uint32_t, char*, int64_t, int64_t*);
XQStatus formatFloat(cpr_format_spec*, uint32_t, uint32_t, char*, int64_t, int64_t*);
XQStatus formatChar(cpr_format_spec*, uint32_t, uint32_t, char*, int64_t, int64_t*);
XQStatus formatString(cpr_format_spec*, uint32_t, uint32_t, char*, int64_t, int64_t*);
XQStatus formatOut(cpr_format_spec*, uint32_t, uint32_t, char*, int64_t, int64_t*);

}  // namespace cpr
