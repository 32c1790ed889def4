// Prints, as JSON, where the Python module keeps what plov_bench.py reads
// in place through ctypes: the client object in a Python object, the table
// object in a client table, and the table object's rows and columns.
#include <cstddef>
#include <cstdio>

#include "binding.h"
#include "table.h"
#include "xqctb.h"

int main() {
  std::printf(
      "{\"object\": %zu, \"table\": %zu, \"nColumns\": %zu, \"columns\": %zu, \"rowAccess\": %zu, "
      "\"columnSize\": %zu, \"columnType\": %zu, \"columnWidth\": %zu, \"columnItems\": %zu, "
      "\"columnOffset\": %zu, \"int32\": %d, \"int64\": %d, \"double\": %d}\n",
      offsetof(plov::bind::PlovObject, obj), offsetof(ZELTable, table), offsetof(XQCtbTable, nColumns),
      offsetof(XQCtbTable, columns), offsetof(XQCtbTable, rowAccess), sizeof(XQCtbColumn),
      offsetof(XQCtbColumn, type), offsetof(XQCtbColumn, width), offsetof(XQCtbColumn, items),
      offsetof(XQCtbColumn, offset), XQCTB_INT32, XQCTB_INT64, XQCTB_DOUBLE);
  return 0;
}
