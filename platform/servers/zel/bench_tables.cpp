// Tables the stand-in server sends for the Python module's benchmark:
// "numeric" (eight int32, int64 and double columns) and "mixed" (an id,
// char, varchar, date and datetime), `rows` rows each, kept once per count.
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "blob_writer.h"
#include "tables.h"

namespace zeltables {

namespace {

using namespace ctb;

ColumnSpec column(const char* name, int32_t type, int64_t width, int64_t offset, int64_t maxLength = 0) {
  ColumnSpec c;
  c.name = name, c.type = type, c.width = width, c.offset = offset, c.maxLength = maxLength;
  return c;
}

// Columns are packed without alignment gaps: the last starts at 44 and takes 8 bytes, giving the
// row size of 52. Each put below must repeat its column's offset and type.
std::string numeric(int64_t rows) {
  BlobWriter w(52, rows);
  w.name = "numeric";
  w.columns = {column("id", XQCTB_INT64, 8, 0),   column("n", XQCTB_INT32, 4, 8),  column("x", XQCTB_DOUBLE, 8, 12),
               column("m", XQCTB_INT64, 8, 20),   column("k", XQCTB_INT32, 4, 28), column("y", XQCTB_DOUBLE, 8, 32),
               column("j", XQCTB_INT32, 4, 40),   column("z", XQCTB_DOUBLE, 8, 44)};
  for (int64_t r = 0; r < rows; ++r) {
    w.put<int64_t>(r, 0, r);
    w.put<int32_t>(r, 8, int32_t(r % 1000));
    w.put<double>(r, 12, double(r) / 8);
    // Values exceed the int32 range from row 2148 on, so this column really needs its 64 bits.
    w.put<int64_t>(r, 20, r * 1000003);
    w.put<int32_t>(r, 28, int32_t(-r));
    w.put<double>(r, 32, std::sqrt(double(r)));
    w.put<int32_t>(r, 40, int32_t(r % 7));
    w.put<double>(r, 44, double(r % 100) - 0.5);
  }
  return w.finish();
}

// The widths 8, 8, 16, 4, 8 and 8 again add up to 52.
std::string mixed(int64_t rows) {
  BlobWriter w(52, rows);
  w.name = "mixed";
  w.columns = {column("id", XQCTB_INT64, 8, 0), column("code", XQCTB_CHAR, 8, 8),
               column("name", XQCTB_VARCHAR, 16, 16, 12), column("day", XQCTB_DATE, 4, 32),
               column("at", XQCTB_DATETIME, 8, 36), column("x", XQCTB_DOUBLE, 8, 44)};
  for (int64_t r = 0; r < rows; ++r) {
    char text[16];
    w.put<int64_t>(r, 0, r);
    // At most six digits, padded on the right to seven, make the text exactly 8 characters: row 42
    // gives "C42" and five spaces. The terminating zero is not copied.
    std::snprintf(text, sizeof text, "C%-7lld", static_cast<long long>(r % 1000000));
    w.putBytes(r, 8, text, 8);
    // The longest text, "name 99999", has 10 characters and stays within the column's maxLength of
    // 12.
    std::snprintf(text, sizeof text, "name %lld", static_cast<long long>(r % 100000));
    w.putVar(r, 16, text, true);
    w.put<int32_t>(r, 32, int32_t(r % 30000));
    w.put<int64_t>(r, 36, r * 60);
    w.put<double>(r, 44, double(r) / 4);
  }
  return w.finish();
}

}  // namespace

std::string benchBlob(const std::string& name, int64_t rows) {
  static std::mutex mu;
  static std::map<std::pair<std::string, int64_t>, std::string> made;
  // Unknown names return before the map is touched, so they leave no entry.
  if (name != "numeric" && name != "mixed") return {};
  // Done before the lookup, so 0 and an explicit 200000 share one entry.
  if (rows <= 0) rows = 200000;
  std::lock_guard<std::mutex> g(mu);
  auto& blob = made[{name, rows}];
  // An empty string marks a table not yet built. The lock is held while building, so concurrent
  // callers wait and then reuse the result.
  if (blob.empty()) blob = name == "numeric" ? numeric(rows) : mixed(rows);
  return blob;
}

}  // namespace zeltables
