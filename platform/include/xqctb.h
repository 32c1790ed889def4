// The kernel's table extension "xqctb" as the analytics-server client calls
// it, and the table blob it builds table objects from.
//
// The extension's operation 1 (the second word after its nine-word header)
// hands out the table interface; the interface builds a table object from a
// blob (operation 8), destroys one (operation 5) and destroys itself
// (operation 1). A table object is read in place: its rows are the blob's
// rows, never copied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"

// ---------------------------------------------------------------------------
// The table blob. Little-endian; every offset counts from the blob's first
// byte; an offset of 0 is "none" (a null text). Texts are NUL-terminated
// UTF-8. The blob declares its own length in its first word, and every part
// of it must lie inside that length.
//
//   header | rows (nRows x rowSize bytes, at rowsOffset) |
//   column records (at columnsOffset) | attribute records | texts and data
//
// A varchar or varbinary field in a row is two words per item: the address
// of the bytes, then their count. As sent, the address word holds the
// offset of the bytes; building a table object rewrites it in place to the
// address (the blob's address plus that offset) and records the blob's
// address in `relocatedAt`, so that a blob built again, or copied elsewhere,
// is rebased from there. An address word of 0 is a missing value. A varchar
// is followed by a NUL inside the blob.

inline constexpr char XQCTB_MAGIC[4] = {'X', 'C', 'T', 'B'};
inline constexpr uint32_t XQCTB_VERSION = 1;

struct XQCtbBlobHeader {
  uint64_t length;          // bytes of the whole blob
  char magic[4];            // XQCTB_MAGIC
  uint32_t version;         // XQCTB_VERSION
  uint64_t relocatedAt;     // 0 as sent; the blob's address once built
  uint64_t name, title, label;  // text offsets
  int64_t nColumns;
  int64_t nRows;
  int64_t rowSize;
  uint64_t rowsOffset;
  uint64_t columnsOffset;   // nColumns XQCtbBlobColumn records
  uint64_t attrsOffset;     // nAttrs XQCtbBlobAttr records: the table's attributes
  int64_t nAttrs;
};
static_assert(sizeof(XQCtbBlobHeader) == 104);

struct XQCtbBlobColumn {
  uint64_t name, label, format;  // text offsets
  int32_t type;             // XQCtbType
  int32_t reserved;
  int64_t width;            // bytes of one item's field
  int64_t items;            // item count; above 1 an array column
  int64_t maxLength;        // varchar and varbinary: the longest value
  int64_t offset;           // the field's offset inside a row
  uint64_t attrsOffset;     // nAttrs XQCtbBlobAttr records
  int64_t nAttrs;
};
static_assert(sizeof(XQCtbBlobColumn) == 80);

struct XQCtbBlobAttr {
  uint64_t key;             // text offset
  uint64_t data;            // offset of the data
  uint64_t size;            // bytes of the data (a string's NUL included)
  uint32_t type;            // XQCtbAttrType, or another number the reader reports as unknown
  uint32_t reserved;
};
static_assert(sizeof(XQCtbBlobAttr) == 32);

// Column type codes.
enum XQCtbType : int32_t {
  XQCTB_INT32 = 0,
  XQCTB_INT64 = 1,
  XQCTB_DOUBLE = 2,
  XQCTB_CHAR = 3,
  XQCTB_VARCHAR = 4,
  XQCTB_DECSEXT = 5,
  XQCTB_BINARY = 6,
  XQCTB_VARBINARY = 7,
  XQCTB_DATE = 8,
  XQCTB_TIME = 9,
  XQCTB_DATETIME = 10,
  XQCTB_ZOV_DATE = 11,
  XQCTB_ZOV_TIME = 12,
  XQCTB_ZOV_DATETIME = 13,
};

// Attribute types: numeric data is an array of 4-byte (int32) or 8-byte
// items; string data is a NUL-terminated text.
enum XQCtbAttrType : uint32_t {
  XQCTB_ATTR_INT32 = 0,
  XQCTB_ATTR_INT64 = 1,
  XQCTB_ATTR_DOUBLE = 2,
  XQCTB_ATTR_STRING = 3,
  XQCTB_ATTR_TEXT = 4,
};

// A varchar or varbinary item in a row.
struct XQCtbVarField {
  uint64_t address;
  int64_t length;
};
static_assert(sizeof(XQCtbVarField) == 16);

// ---------------------------------------------------------------------------
// Objects the extension hands out.

struct XQCtbAttr {
  const char* key;
  const void* data;
  uint64_t size;
  uint32_t type;
  uint32_t reserved;
  XQCtbAttr* next;          // null at the end
};
static_assert(offsetof(XQCtbAttr, size) == 16 && offsetof(XQCtbAttr, type) == 24 && offsetof(XQCtbAttr, next) == 32);

struct XQCtbColumn;
typedef XQCtbAttr* (*XQCtbFindColumnAttrFn)(XQCtbColumn* column, const char* key, int64_t keyLength);

struct XQCtbColumn {
  const char* name;
  const char* label;
  const char* format;
  int32_t type;
  int32_t reserved;
  int64_t width;
  int64_t items;
  int64_t maxLength;
  int64_t offset;
  // Operation 6: the attribute of that key; a null key and length 0 give the first.
  XQCtbFindColumnAttrFn findAttribute;
  XQCtbAttr* firstAttr;     // the extension's own
};
static_assert(offsetof(XQCtbColumn, type) == 24 && offsetof(XQCtbColumn, width) == 32 &&
              offsetof(XQCtbColumn, offset) == 56 && offsetof(XQCtbColumn, findAttribute) == 64);

// A row reference: its first word is the address of the row's bytes. The
// table object's row access hands out one that the next access overwrites.
struct XQCtbRowRef {
  const uint8_t* row;
};

struct XQCtbTable;
typedef XQCtbRowRef* (*XQCtbRowAccessFn)(XQCtbTable* table, int64_t row, int64_t zero);
typedef XQStatus (*XQCtbWrappedFn)(XQCtbTable* table, int64_t flag);
typedef XQCtbAttr* (*XQCtbFindAttrFn)(XQCtbTable* table, const char* key, int64_t keyLength);

struct XQCtbTable {
  const char* name;
  const char* title;
  const char* label;
  int64_t nColumns;
  int64_t nRows;
  XQCtbColumn* columns;     // never null, also without columns
  XQCtbRowAccessFn rowAccess;     // operation 4: null for a row outside the table
  XQCtbWrappedFn wrapped;         // operation 7: (table, 1) when a client wraps it
  XQCtbFindAttrFn findAttribute;  // operation 10
  int64_t wrapCount;        // calls of operation 7 with 1
};
static_assert(offsetof(XQCtbTable, nColumns) == 24 && offsetof(XQCtbTable, columns) == 40 &&
              offsetof(XQCtbTable, rowAccess) == 48);

struct XQCtbInterface;
typedef XQStatus (*XQCtbInterfaceDestroyFn)(XQCtbInterface** iface);
typedef XQStatus (*XQCtbTableDestroyFn)(void* zero1, void* zero2, XQCtbTable** table);
typedef XQCtbTable* (*XQCtbBuildFn)(XQCtbInterface* iface, const void* blob);

// The table interface: a table of words, its operations at the word of their number.
struct XQCtbInterface {
  uint64_t eyecatcher;                    // XQ_EYECATCHER
  XQCtbInterfaceDestroyFn destroy;        // operation 1: (&interface) frees it and clears the pointer
  void* reserved2[3];
  XQCtbTableDestroyFn destroyTable;       // operation 5: (0, 0, &table) frees it and clears the pointer
  void* reserved6[2];
  XQCtbBuildFn build;                     // operation 8: null for a blob that fails its checks
  XQ_EXT_S* ext;
};
static_assert(offsetof(XQCtbInterface, destroy) == 8 && offsetof(XQCtbInterface, destroyTable) == 40 &&
              offsetof(XQCtbInterface, build) == 64);

struct XQCtbExt;
typedef XQCtbInterface* (*XQCtbGetInterfaceFn)(XQCtbExt* ext, void* block[5], XQJnl* jnl);

struct XQCtbExt {
  XQ_EXT_S hdr;
  void* op0;                              // unused
  XQCtbGetInterfaceFn getInterface;       // operation 1: (ext, zeroed five words, journal)
};
static_assert(offsetof(XQCtbExt, getInterface) == 80);
