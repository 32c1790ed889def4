// The stand-in kernel's data grid, as tests make and read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xq/datagrid.h"

namespace xqk {

struct GridColumn {
  std::string name;
  int32_t type;
};

XQDataGrid* gridCreate();
void gridDestroy(XQDataGrid* grid);
std::vector<GridColumn> gridColumns(const XQDataGrid* grid);
int64_t gridRows(const XQDataGrid* grid);
// A cell as it was set; empty text and 0 for a cell never set.
std::string gridText(const XQDataGrid* grid, int32_t column, int64_t row);
int64_t gridNumber(const XQDataGrid* grid, int32_t column, int64_t row);
// The nth call from now of the operation ("xqdgClear", "xqdgColumnAdd",
// "xqdgRowAdd", "xqdgValueSet") on this grid answers the status.
void gridFail(XQDataGrid* grid, const std::string& operation, int nth, XQStatus status);

}  // namespace xqk
