// The format extension's format-services object: informats by name. The
// extension's operation 1 (getServices) gives one; the caller releases it.
//
// Like the extension record, the object comes in two shapes: a plain one
// whose operations are its words 3 to 5 (word 2 releases it), and one that
// begins with the four XQChars "XQFM" and keeps its operations in the table
// its word 2 points to. A record of the "XQFM" extension gives the "XQFM"
// services object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"

struct XQNumberServices;
struct XQFmtServices;

// An informat: the caller sets the text (XQChar, its length in characters)
// and the address of a double, then runs it. "ANYDTDTM" reads a date and a
// time, "01 Jan 2024 10:00:00" (day, month name, year, time) or
// "2024-01-01T10:00:00" (a blank may stand for the "T"), into the kernel's
// date-time value (seconds since 1 January 1960). Text it does not read gives
// the value 0 and XQS_INVALID. Word 2 releases it.
struct XQInformat {
  uint64_t eyecatcher;
  const char* name;
  XQStatus (*release)(void* informat);
  const XQChar* text;
  int64_t length;
  double* value;
  XQStatus (*run)(XQInformat* informat);
};
static_assert(offsetof(XQInformat, text) == 24 && offsetof(XQInformat, run) == 48);

// (services, number services)
typedef XQStatus (*XQFmtSetLocaleFn)(XQFmtServices* services, XQNumberServices* numbers);
// (services, name, its length in characters, number services, 2, 0) -> the informat or null.
typedef XQInformat* (*XQFmtGetInformatFn)(XQFmtServices* services, const XQChar* name, int64_t length,
                                         XQNumberServices* numbers, int32_t kind, uint64_t zero);
typedef XQStatus (*XQFmtReleaseFn)(void* services);

struct XQFmtServicesOps {
  XQFmtSetLocaleFn setLocale;
  XQFmtGetInformatFn getInformat;
  XQFmtReleaseFn release;
};

// The plain shape.
struct XQFmtServices {
  uint64_t eyecatcher;
  const char* name;
  XQFmtReleaseFn release;          // word 2
  XQFmtSetLocaleFn setLocale;      // word 3
  XQFmtGetInformatFn getInformat;  // word 4
};

// The "XQFM" shape.
struct XQFmtTableServices {
  XQChar mark[4];  // "XQFM"
  const XQFmtServicesOps* ops;  // word 2
};
static_assert(offsetof(XQFmtTableServices, ops) == 16);

// Steering for tests (kernel options read when the services are made):
// "XQEFMT.NO_SERVICES" = 1 gives no services object, "XQEFMT.NO_INFORMAT" = 1
// no informat.
