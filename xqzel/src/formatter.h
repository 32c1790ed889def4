// Formatters: numbers and texts rendered with the kernel's named formats
// through the format extension, handed back as UTF-8 copies.
#pragma once

#include <cstdint>

#include "frame.h"
#include "xq/ext.h"
#include "xqstring.h"

struct ZELFormatter {
  ZELHeader hdr;
  ZELError* ownedError;   // made for the formatter when none was given
  XQ_EXT_S* fmtExt;       // "xqefmt"
  XQStringExt* strExt;    // "xqstring"
};

namespace zel {

enum : int64_t { FORMAT_SPEC_CHARS = 32, FORMAT_OUTPUT_CHARS = 100, FORMAT_DEFAULT_WIDTH = 12 };

// A format text split into its name and the trailing run of
// digits and points: the width (the caller's, or 12, when the run has
// none) and the decimals (0 when none). The name is the first nameLength
// characters of the format text.
struct FormatSpec {
  int64_t nameLength;
  int32_t width;
  int32_t decimals;
};
FormatSpec splitFormatSpec(const XQChar* spec, int64_t length, int32_t callerWidth);

}  // namespace zel

extern "C" {
XQ_EXPORT ZELFormatter* zelFormatterCreateWithError(const char* options, ZELError* error);
XQ_EXPORT ZELFormatter* zelFormatterCreate(const char* options);
XQ_EXPORT void zelFormatterDestroy(ZELFormatter* formatter);
XQ_EXPORT int zelFormatterIsNULL(ZELFormatter* formatter);
XQ_EXPORT const char* zelFormatterGetTypeName(ZELFormatter* formatter);
XQ_EXPORT const char* zelFormatterGetSOptions(ZELFormatter* formatter);
XQ_EXPORT const char* zelFormatterGetLastErrorMessage(ZELFormatter* formatter);
XQ_EXPORT char* zelFormatterFormatDouble(ZELFormatter* formatter, double value, const char* format, int32_t width);
XQ_EXPORT char* zelFormatterFormatInt32(ZELFormatter* formatter, int32_t value, const char* format, int32_t width);
XQ_EXPORT char* zelFormatterFormatInt64(ZELFormatter* formatter, int64_t value, const char* format, int32_t width);
XQ_EXPORT char* zelFormatterFormatString(ZELFormatter* formatter, const char* text, const char* format, int32_t width);
}
