// The kernel's data grid, handed in by callers: columns addressed by index
// in the order they were added, rows by index from 0. The grid carries its
// own operation table; every operation answers 0 or a status.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "xq/types.h"

// Cell types: NUL-terminated UTF-8 text, and 64-bit integers.
enum : int32_t { XQDG_TEXT = 0, XQDG_INT64 = 4 };

struct XQDataGrid;
struct XQDataGridOps {
  XQStatus (*clear)(XQDataGrid* grid);
  XQStatus (*columnAdd)(XQDataGrid* grid, const char* name, int32_t type);
  XQStatus (*rowAdd)(XQDataGrid* grid, int64_t rows);
  // `text` for XQDG_TEXT, of which the grid keeps its own copy; `number` for XQDG_INT64.
  XQStatus (*valueSet)(XQDataGrid* grid, int32_t column, int64_t row, int32_t type, const char* text,
                       int64_t number);
};
struct XQDataGrid {
  const XQDataGridOps* ops;
};

// Removes every column and row.
inline XQStatus xqdgClear(XQDataGrid* grid) { return grid->ops->clear(grid); }
inline XQStatus xqdgColumnAdd(XQDataGrid* grid, const char* name, int32_t type) {
  return grid->ops->columnAdd(grid, name, type);
}
inline XQStatus xqdgRowAdd(XQDataGrid* grid, int64_t rows) { return grid->ops->rowAdd(grid, rows); }
// The value follows the type: a `const char*` for XQDG_TEXT, an `int64_t` for XQDG_INT64.
inline XQStatus xqdgValueSet(XQDataGrid* grid, int32_t column, int64_t row, int32_t type, ...) {
  va_list args;
  va_start(args, type);
  const char* text = nullptr;
  int64_t number = 0;
  if (type == XQDG_TEXT)
    text = va_arg(args, const char*);
  else
    number = va_arg(args, int64_t);
  va_end(args);
  return grid->ops->valueSet(grid, column, row, type, text, number);
}
