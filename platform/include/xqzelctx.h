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
struct XQCalKeyedValue {
  const char* key;
  int64_t keyLen;
  const void* value;
};
static_assert(sizeof(XQCalKeyedValue) == 24);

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

// The session's format service: finds a format by name and width (null when
// it has none), renders a value with it into text (0, or a status), and
// releases it.
struct XQFormatService {
  void* (*find)(XQFormatService* service, const char* name, int32_t width);
  XQStatus (*format)(XQFormatService* service, void* format, double value, char* out, int64_t cap, int64_t* outLen);
  void (*release)(XQFormatService* service, void* format);
};

// The session context.
struct XQSessionContext {
  XQOptionService* options;
  XQLocale* locale;
  XQFormatService* formats;
};

// A format owner: its service makes format instances of a record size and
// tells how many records a handler needs.
struct XQFormatOwnerService {
  int64_t (*recordCount)(void* owner);
  void* (*createInstance)(void* owner);
  void (*destroyInstance)(void* owner, void* instance);
};
struct XQFormatOwner {
  const XQFormatOwnerService* service;
  uint32_t options;  // bit XQ_OWNER_NO_INSTANCE_FLAG clears the description's flag
  int32_t reserved;
  int64_t recordSize;
};
enum : uint32_t { XQ_OWNER_NO_INSTANCE_FLAG = 0x20000 };

// The description a handler factory makes a handler from.
struct XQHandlerDesc {
  uint32_t flags;
  int32_t encoding;  // 20
  void* owner;
  void* (*create)(void* owner);
  void (*destroy)(void* owner, void* instance);
  int32_t instanceFlag;
  int32_t reserved;
  int64_t size;      // record count times record size
};
struct XQHandlerFactory {
  void* (*create)(XQHandlerFactory* factory, const XQHandlerDesc* desc);
};
