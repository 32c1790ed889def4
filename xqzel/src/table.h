// Result tables: a table value wrapped as a ZELTable over the table object
// that the kernel's table extension builds from it, read in place.
#pragma once

#include <cstdint>

#include "frame.h"
#include "values.h"
#include "xqctb.h"

// Gives C callers typed read access to one table. zelValueGetTable turns a value into a ZELTable,
// the handle the other functions take first, and zelTableDestroy ends it. A caller asks for
// counts, type names and attributes, then picks the getter that matches the type, giving row,
// column and, for array columns, the item. The handle carries state between calls: attribute walks
// keep their position in it and text results are written into its buffers, so calls on one table
// affect each other and threads must not use the same one at once.
enum : size_t { ZEL_TABLE_TEXT_SIZE = 21 };

struct ZELTable {
  // Because journal, options and locale are borrowed, the table should be destroyed before the
  // list or response that the value came from.
  ZELHeader hdr;                 // its own pool; journal, options and locale are the value's
  XQCtbTable* table;
  XQCtbExt* ext;
  XQCtbInterface* iface;
  // The start of the table's own attributes, kept apart from the cursor so that moving the cursor
  // does not lose it.
  XQCtbAttr* firstAttr;
  XQCtbAttr* attrCursor;
  // Indexed by column, in step with columnCursors: both entries for a column describe the same
  // attribute chain.
  XQCtbAttr** firstColumnAttrs;  // one per column
  XQCtbAttr** columnCursors;     // one per column
  // The next base64 text may overwrite or move this buffer, so a caller copies a result it wants
  // to keep.
  char* base64;                  // reused by every base64 text of the table
  int64_t base64Cap;
  // The longest int64 text, -9223372036854775808, has 20 characters, and the NUL makes 21. There
  // is one such buffer for the table, so a second AsString call replaces the first result, even
  // for another cell or attribute.
  char text[ZEL_TABLE_TEXT_SIZE];  // the last AsString result
};

extern "C" {
// Type names by type code: [code][0] for a column of at most one item,
// [code][1] for an array column.
XQ_EXPORT extern const char* const ZELColumnType[14][2];

XQ_EXPORT ZELTable* zelValueGetTable(ZELValue* value);
XQ_EXPORT void zelTableDestroy(ZELTable* table);
XQ_EXPORT int zelTableIsNULL(ZELTable* table);
XQ_EXPORT const char* zelTableGetTypeName(ZELTable* table);
XQ_EXPORT const char* zelTableGetSOptions(ZELTable* table);
XQ_EXPORT const char* zelTableGetLastErrorMessage(ZELTable* table);

XQ_EXPORT const char* zelTableGetName(ZELTable* table);
XQ_EXPORT const char* zelTableGetLabel(ZELTable* table);
XQ_EXPORT const char* zelTableGetTitle(ZELTable* table);
XQ_EXPORT int64_t zelTableGetNColumns(ZELTable* table);
XQ_EXPORT int64_t zelTableGetNRows(ZELTable* table);

// Takes no position, because the place reached is kept in the table; two loops over the same
// table's attributes would therefore advance one shared cursor. The key returned is what the
// attribute getters below expect.
XQ_EXPORT const char* zelTableGetNextAttributeKey(ZELTable* table);
XQ_EXPORT const char* zelTableGetAttributeType(ZELTable* table, const char* key);
XQ_EXPORT int64_t zelTableGetAttributeNItems(ZELTable* table, const char* key);
XQ_EXPORT int32_t zelTableGetInt32ArrayAttributeItem(ZELTable* table, const char* key, int64_t item);
XQ_EXPORT int64_t zelTableGetInt64ArrayAttributeItem(ZELTable* table, const char* key, int64_t item);
XQ_EXPORT double zelTableGetDoubleArrayAttributeItem(ZELTable* table, const char* key, int64_t item);
// The text keeps every digit where a caller's number type is a double: 9007199254740993 is 2 to
// the 53rd plus 1 and would round to 9007199254740992.
XQ_EXPORT const char* zelTableGetInt64ArrayAttributeItemAsString(ZELTable* table, const char* key, int64_t item);
XQ_EXPORT int32_t zelTableGetInt32Attribute(ZELTable* table, const char* key);
XQ_EXPORT int64_t zelTableGetInt64Attribute(ZELTable* table, const char* key);
XQ_EXPORT double zelTableGetDoubleAttribute(ZELTable* table, const char* key);
XQ_EXPORT const char* zelTableGetInt64AttributeAsString(ZELTable* table, const char* key);
XQ_EXPORT const char* zelTableGetStringAttribute(ZELTable* table, const char* key);

// The cursor is kept per column, so walks over different columns can be interleaved without
// disturbing each other or the walk over the table's attributes.
XQ_EXPORT const char* zelTableGetNextColumnAttributeKey(ZELTable* table, int64_t column);
XQ_EXPORT const char* zelTableGetColumnAttributeType(ZELTable* table, int64_t column, const char* key);
XQ_EXPORT int64_t zelTableGetColumnAttributeNItems(ZELTable* table, int64_t column, const char* key);
XQ_EXPORT int32_t zelTableGetColumnInt32ArrayAttributeItem(ZELTable* table, int64_t column, const char* key,
                                                           int64_t item);
XQ_EXPORT int64_t zelTableGetColumnInt64ArrayAttributeItem(ZELTable* table, int64_t column, const char* key,
                                                           int64_t item);
XQ_EXPORT double zelTableGetColumnDoubleArrayAttributeItem(ZELTable* table, int64_t column, const char* key,
                                                           int64_t item);
XQ_EXPORT const char* zelTableGetColumnInt64ArrayAttributeItemAsString(ZELTable* table, int64_t column,
                                                                       const char* key, int64_t item);
XQ_EXPORT int32_t zelTableGetColumnInt32Attribute(ZELTable* table, int64_t column, const char* key);
XQ_EXPORT int64_t zelTableGetColumnInt64Attribute(ZELTable* table, int64_t column, const char* key);
XQ_EXPORT double zelTableGetColumnDoubleAttribute(ZELTable* table, int64_t column, const char* key);
XQ_EXPORT const char* zelTableGetColumnInt64AttributeAsString(ZELTable* table, int64_t column, const char* key);
XQ_EXPORT const char* zelTableGetColumnStringAttribute(ZELTable* table, int64_t column, const char* key);

XQ_EXPORT const char* zelTableGetColumnName(ZELTable* table, int64_t column);
XQ_EXPORT const char* zelTableGetColumnLabel(ZELTable* table, int64_t column);
XQ_EXPORT const char* zelTableGetColumnFormat(ZELTable* table, int64_t column);
XQ_EXPORT const char* zelTableGetColumnType(ZELTable* table, int64_t column);
XQ_EXPORT int64_t zelTableGetColumnWidth(ZELTable* table, int64_t column);
// Tells whether the plain cell getters or the ArrayValue ones apply, and bounds the item argument
// of the latter.
XQ_EXPORT int64_t zelTableGetColumnArrayNItems(ZELTable* table, int64_t column);

XQ_EXPORT int32_t zelTableGetCellInt32Value(ZELTable* table, int64_t row, int64_t column);
XQ_EXPORT int32_t zelTableGetCellInt32ArrayValue(ZELTable* table, int64_t row, int64_t column, int64_t item);
XQ_EXPORT int64_t zelTableGetCellInt64Value(ZELTable* table, int64_t row, int64_t column);
XQ_EXPORT int64_t zelTableGetCellInt64ArrayValue(ZELTable* table, int64_t row, int64_t column, int64_t item);
XQ_EXPORT const char* zelTableGetCellInt64ValueAsString(ZELTable* table, int64_t row, int64_t column);
XQ_EXPORT const char* zelTableGetCellInt64ArrayValueAsString(ZELTable* table, int64_t row, int64_t column,
                                                              int64_t item);
XQ_EXPORT double zelTableGetCellDoubleValue(ZELTable* table, int64_t row, int64_t column);
XQ_EXPORT double zelTableGetCellDoubleArrayValue(ZELTable* table, int64_t row, int64_t column, int64_t item);
XQ_EXPORT const char* zelTableGetCellStringValue(ZELTable* table, int64_t row, int64_t column);
XQ_EXPORT const void* zelTableGetCellBinaryValue(ZELTable* table, int64_t row, int64_t column);
// Needed together with the binary value: the bytes may contain zeros, so their length cannot be
// found by looking for a NUL.
XQ_EXPORT int64_t zelTableGetCellBinaryNBytes(ZELTable* table, int64_t row, int64_t column);
XQ_EXPORT const char* zelTableGetCellBinaryBase64Value(ZELTable* table, int64_t row, int64_t column);
XQ_EXPORT int32_t zelTableGetCellDateValue(ZELTable* table, int64_t row, int64_t column);
XQ_EXPORT int64_t zelTableGetCellTimeValue(ZELTable* table, int64_t row, int64_t column);
// Shares the table's text buffer with the int64 and datetime texts, so copy one result before
// asking for the next.
XQ_EXPORT const char* zelTableGetCellTimeValueAsString(ZELTable* table, int64_t row, int64_t column);
XQ_EXPORT int64_t zelTableGetCellDatetimeValue(ZELTable* table, int64_t row, int64_t column);
XQ_EXPORT const char* zelTableGetCellDatetimeValueAsString(ZELTable* table, int64_t row, int64_t column);
}
