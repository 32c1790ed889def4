// Records of the kernel that the analytics-server client's utilities read
// through their context arguments: status objects, the values of a message,
// variable and format descriptions of groupings and partitions, table
// settings and the session context with its option service.
#pragma once

#include <cstddef>

#include "xq/types.h"

// A status object: word 0 leads to its operations; the first reconciles a
// status (status, result place, value, source file, line).
typedef void (*XQStatusReconcileFn)(void* object, XQStatus status, XQStatus* result, int64_t value,
                                    const char* file, int line);
struct XQStatusObjectOps {
  XQStatusReconcileFn reconcile;
};
struct XQStatusObject {
  const XQStatusObjectOps* ops;
};

// A value of a message: its key (bytes and length) and the value.
struct XQCalValue {
  const char* key;
  int64_t keyLen;
  const void* value;
};
static_assert(sizeof(XQCalValue) == 24);

// A format or a variable of a grouping or partition.
struct XQFormatDesc {
  int32_t kind;
  int32_t descending;     // variables: sorted descending
  const char* name;       // variable name, UTF-8
  int64_t nameLen;
  int32_t width;
  int32_t decimals;
  int64_t value;          // the format's 64-bit field
  const char* formatName; // UTF-8
  int64_t formatNameLen;
};
static_assert(offsetof(XQFormatDesc, width) == 24 && offsetof(XQFormatDesc, value) == 32);

// A variable with its element count.
struct XQVarDesc {
  const char* name;
  int64_t nameLen;
  int64_t elements;
};

struct XQPartition {
  int64_t nFormats;
  const XQFormatDesc* formats;
  int64_t nVars;
  const XQFormatDesc* vars;
};

struct XQGrouping {
  const XQPartition* partition;  // the partition of the grouping's table, or null
  int64_t nFormats;
  const XQFormatDesc* formats;
  int64_t nVars;
  const XQFormatDesc* vars;
};

// Settings of a table: bit 0 of flags says its replication factor is set.
struct XQTableSettings {
  uint32_t flags;
  int32_t replication;
};
enum : uint32_t { XQ_TABLE_REPLICATION_SET = 1 };

// The session's option service: reads an integer option by name.
typedef XQStatus (*XQOptionGetIntFn)(void* service, const char* name, int64_t* value);
struct XQOptionService {
  XQOptionGetIntFn getInt;
};

// The session context.
struct XQSessionContext {
  XQOptionService* options;
  XQLocale* locale;
};
