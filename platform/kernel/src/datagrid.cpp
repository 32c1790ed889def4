// The data grid: columns of typed cells, rows added one block at a time.
#include "xqk/datagrid.h"

#include <map>

#include "xq/status.h"

namespace {

// Keeps a table of cells in memory behind the function table kOps, with rows stored as vectors of
// cells. gridCreate attaches the functions, callers add columns and rows and set cells through
// them, and the grid functions at the end read the content back. Each row has exactly one cell per
// column, which columnAdd and rowAdd maintain together. A fault planted by gridFail makes a chosen
// call of an operation return a given status instead of doing its work.
struct Grid : XQDataGrid {
  struct Cell {
    std::string text;
    int64_t number = 0;
  };
  std::vector<xqk::GridColumn> columns;
  std::vector<std::vector<Cell>> rows;
  std::map<std::string, std::pair<int, XQStatus>> faults;

  // The status an injected fault gives this call, or 0.
  XQStatus fault(const std::string& operation) {
    auto it = faults.find(operation);
    // Counts down the calls still to let through. With a count of 2 the first call leaves 1 and
    // passes; the second reaches 0, returns the status and removes the fault, so it strikes once.
    if (it == faults.end() || --it->second.first > 0) return 0;
    const XQStatus status = it->second.second;
    faults.erase(it);
    return status;
  }
};

// Valid only for grids made by gridCreate, since the cast is not checked.
Grid* G(XQDataGrid* grid) { return static_cast<Grid*>(grid); }
const Grid* G(const XQDataGrid* grid) { return static_cast<const Grid*>(grid); }

XQStatus clear(XQDataGrid* g) {
  Grid* grid = G(g);
  // Tested before anything changes, so a failed call leaves the grid as it was. Clearing keeps
  // pending faults.
  if (const XQStatus s = grid->fault("xqdgClear")) return s;
  grid->columns.clear();
  grid->rows.clear();
  return 0;
}

XQStatus columnAdd(XQDataGrid* g, const char* name, int32_t type) {
  Grid* grid = G(g);
  if (!name || (type != XQDG_TEXT && type != XQDG_INT64)) return XQS_INVALID;
  // Follows the argument check, so a call with invalid arguments does not use up a fault's count.
  if (const XQStatus s = grid->fault("xqdgColumnAdd")) return s;
  grid->columns.push_back({name, type});
  // Gives rows that already exist an empty cell for the new column; without it valueSet would
  // index past their end.
  for (auto& row : grid->rows) row.resize(grid->columns.size());
  return 0;
}

XQStatus rowAdd(XQDataGrid* g, int64_t rows) {
  Grid* grid = G(g);
  if (rows < 1) return XQS_INVALID;
  if (const XQStatus s = grid->fault("xqdgRowAdd")) return s;
  for (int64_t i = 0; i < rows; ++i) grid->rows.emplace_back(grid->columns.size());
  return 0;
}

XQStatus valueSet(XQDataGrid* g, int32_t column, int64_t row, int32_t type, const char* text, int64_t number) {
  Grid* grid = G(g);
  // The type must equal the column's; nothing is converted.
  if (column < 0 || static_cast<size_t>(column) >= grid->columns.size() || row < 0 ||
      static_cast<size_t>(row) >= grid->rows.size() || grid->columns[column].type != type)
    return XQS_INVALID;
  if (const XQStatus s = grid->fault("xqdgValueSet")) return s;
  // Starts from an empty cell, so a null text stores an empty string and no old value survives.
  Grid::Cell cell;
  if (type == XQDG_TEXT && text) cell.text = text;
  if (type == XQDG_INT64) cell.number = number;
  grid->rows[row][column] = std::move(cell);
  return 0;
}

const XQDataGridOps kOps = {clear, columnAdd, rowAdd, valueSet};

}  // namespace

namespace xqk {

XQDataGrid* gridCreate() {
  Grid* grid = new Grid;
  // Callers reach the operations through this pointer. The grid belongs to the caller until
  // gridDestroy.
  grid->ops = &kOps;
  return grid;
}
void gridDestroy(XQDataGrid* grid) { delete G(grid); }
std::vector<GridColumn> gridColumns(const XQDataGrid* grid) { return G(grid)->columns; }
int64_t gridRows(const XQDataGrid* grid) { return static_cast<int64_t>(G(grid)->rows.size()); }

std::string gridText(const XQDataGrid* grid, int32_t column, int64_t row) {
  // An index outside the grid, negative ones included, throws std::out_of_range. A number column
  // gives an empty text, as a text column gives 0 in gridNumber.
  return G(grid)->rows.at(row).at(column).text;
}
int64_t gridNumber(const XQDataGrid* grid, int32_t column, int64_t row) {
  return G(grid)->rows.at(row).at(column).number;
}

void gridFail(XQDataGrid* grid, const std::string& operation, int nth, XQStatus status) {
  // Replaces a fault still pending for the same operation. The name must be the one the operation
  // passes to fault, such as "xqdgRowAdd".
  G(grid)->faults[operation] = {nth, status};
}

}  // namespace xqk
