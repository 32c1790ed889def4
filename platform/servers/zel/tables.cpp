// Tables the stand-in server sends.
#include "tables.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "blob_writer.h"

namespace zeltables {

namespace {

using namespace ctb;

// The smallest integer of each width stands for a missing value in the integer, date and time
// columns below.
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

// Columns laid out one after another in the row.
struct Layout {
  std::vector<ColumnSpec> columns;
  int64_t rowSize = 0;
  // Adds a column and returns its offset.
  int64_t add(const char* name, int32_t type, int64_t width, int64_t items, int64_t maxLength = 0) {
    // The offset is the row size before this column is added. A 4-byte column followed by one of
    // three 4-byte items gives offsets 0 and 4, and the next column starts at 16. No padding is
    // put in, so fields may be unaligned.
    ColumnSpec c;
    c.name = name, c.label = std::string(name) + " label", c.format = "F8.";
    c.type = type, c.width = width, c.items = items, c.maxLength = maxLength, c.offset = rowSize;
    columns.push_back(c);
    rowSize += width * items;
    return c.offset;
  }
};

double missingDouble() {
  // A NaN with a payload of its own, to show it passes unchanged.
  const uint64_t bits = 0xFFFFFE0000000000ull;
  // The bits are copied rather than converted, which keeps the NaN's payload. The exponent bits
  // are all ones and the fraction is not zero, hence a NaN.
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// One column of every type, single and array, over three rows: values,
// missing values, other values.
std::string types() {
  // The order of these calls fixes the offsets: chr starts at 64, the unowned gap at 69, chra at
  // 72 and vc at 78. The complete row is 284 bytes.
  Layout l;
  const int64_t i32 = l.add("i32", XQCTB_INT32, 4, 1), i32a = l.add("i32a", XQCTB_INT32, 4, 3);
  const int64_t i64 = l.add("i64", XQCTB_INT64, 8, 1), i64a = l.add("i64a", XQCTB_INT64, 8, 2);
  const int64_t dbl = l.add("dbl", XQCTB_DOUBLE, 8, 1), dbla = l.add("dbla", XQCTB_DOUBLE, 8, 2);
  const int64_t chr = l.add("chr", XQCTB_CHAR, 5, 1);
  const int64_t after = l.rowSize;  // bytes no column owns, right behind the char field
  // Growing rowSize by hand leaves bytes 69 to 71 to no column, so the next add starts at 72.
  l.rowSize += 3;
  const int64_t chra = l.add("chra", XQCTB_CHAR, 3, 2);
  // Variable-length columns take 16 bytes per item in the row, whatever their maximum length; the
  // last argument is that maximum.
  const int64_t vc = l.add("vc", XQCTB_VARCHAR, 16, 1, 20), vca = l.add("vca", XQCTB_VARCHAR, 16, 2, 8);
  const int64_t dec = l.add("dec", XQCTB_DECSEXT, 8, 1);
  const int64_t bin = l.add("bin", XQCTB_BINARY, 4, 1), bin2 = l.add("bin2", XQCTB_BINARY, 2, 1);
  const int64_t bina = l.add("bina", XQCTB_BINARY, 2, 2);
  const int64_t vb = l.add("vb", XQCTB_VARBINARY, 16, 1, 6), vba = l.add("vba", XQCTB_VARBINARY, 16, 2, 4);
  const int64_t date = l.add("date", XQCTB_DATE, 4, 1), datea = l.add("datea", XQCTB_DATE, 4, 2);
  const int64_t time = l.add("time", XQCTB_TIME, 8, 1), timea = l.add("timea", XQCTB_TIME, 8, 2);
  const int64_t dt = l.add("dt", XQCTB_DATETIME, 8, 1), dta = l.add("dta", XQCTB_DATETIME, 8, 2);
  l.add("zdate", XQCTB_ZOV_DATE, 8, 1);
  l.add("ztime", XQCTB_ZOV_TIME, 8, 1);
  l.add("zdt", XQCTB_ZOV_DATETIME, 8, 2);
  // A column of zero items adds nothing to the row: its offset is 284, which is also the row size.
  l.add("none", XQCTB_INT32, 4, 0);
  (void)dec;

  BlobWriter w(l.rowSize, 3);
  w.name = "types", w.title = "Every column type", w.label = "types label";
  w.columns = l.columns;
  // The gap holds visible letters in all three rows, so a reader that runs past the five bytes of
  // chr shows a Z in its result.
  for (int64_t r = 0; r < 3; ++r) w.putBytes(r, after, "ZZZ", 3);
  // Row 0: values.
  w.put<int32_t>(0, i32, 7);
  // Stores 1, -2 and 3; the sign of the middle item tells the array's order apart from a plain
  // count.
  for (int32_t k = 0; k < 3; ++k) w.put<int32_t>(0, i32a + 4 * k, (k + 1) * (k == 1 ? -1 : 1));
  w.put<int64_t>(0, i64, int64_t(1) << 40);
  w.put<int64_t>(0, i64a, -5), w.put<int64_t>(0, i64a + 8, 6);
  w.put<double>(0, dbl, 2.5);
  w.put<double>(0, dbla, 0.5), w.put<double>(0, dbla + 8, -1.25);
  w.putBytes(0, chr, "ab   ", 5);
  // One write fills both items of the array: "abc" and "def" lie side by side without terminators.
  w.putBytes(0, chra, "abcdef", 6);
  w.putVar(0, vc, "hello", true);
  w.putVar(0, vca, "x", true), w.putVar(0, vca + 16, "yz", true);
  w.putBytes(0, bin, "\xDE\xAD\xBE\xEF", 4);
  w.putBytes(0, bin2, "\x01\x02", 2);
  w.putBytes(0, bina, "\x0A\x0B\x0C\x0D", 4);
  // The length is passed explicitly because the data starts with a NUL, at which a plain C string
  // would already end.
  w.putVar(0, vb, std::string("\x00\xFF\x10", 3), false);
  w.putVar(0, vba, "a", false), w.putVar(0, vba + 16, "bc", false);
  w.put<int32_t>(0, date, 22000);
  w.put<int32_t>(0, datea, 1), w.put<int32_t>(0, datea + 4, 2);
  w.put<int64_t>(0, time, 3600);
  w.put<int64_t>(0, timea, 1), w.put<int64_t>(0, timea + 8, 2);
  w.put<int64_t>(0, dt, 1000000000);
  w.put<int64_t>(0, dta, -1), w.put<int64_t>(0, dta + 8, 1);
  // Row 1: missing values as the server stores them.
  w.put<int32_t>(1, i32, kMin32);
  for (int32_t k = 0; k < 3; ++k) w.put<int32_t>(1, i32a + 4 * k, kMin32);
  w.put<int64_t>(1, i64, kMin64);
  w.put<int64_t>(1, i64a, kMin64), w.put<int64_t>(1, i64a + 8, kMin64);
  w.put<double>(1, dbl, missingDouble());
  w.put<double>(1, dbla, missingDouble()), w.put<double>(1, dbla + 8, missingDouble());
  w.putBytes(1, chr, "     ", 5);
  w.putBytes(1, chra, "      ", 6);
  w.putVarNull(1, vc, 0);
  // The first item is null and the second an empty string, so the two cases stand next to each
  // other in one array.
  w.putVarNull(1, vca, 0), w.putVar(1, vca + 16, "", true);
  w.putVarNull(1, vb, 0);
  w.putVarNull(1, vba, 0), w.putVar(1, vba + 16, "", false);
  w.put<int32_t>(1, date, kMin32);
  w.put<int32_t>(1, datea, kMin32), w.put<int32_t>(1, datea + 4, kMin32);
  w.put<int64_t>(1, time, kMin64);
  w.put<int64_t>(1, timea, kMin64), w.put<int64_t>(1, timea + 8, kMin64);
  w.put<int64_t>(1, dt, kMin64);
  w.put<int64_t>(1, dta, kMin64), w.put<int64_t>(1, dta + 8, kMin64);
  // Row 2: other values; the varbinary is longer than its column's maximum length.
  w.put<int32_t>(2, i32, std::numeric_limits<int32_t>::max());
  w.put<int64_t>(2, i64, std::numeric_limits<int64_t>::max());
  // Negative zero compares equal to 0.0, so only a look at the sign bit tells whether it came
  // through unchanged.
  w.put<double>(2, dbl, -0.0);
  w.putBytes(2, chr, "abcde", 5);
  // Three characters in five bytes of UTF-8, which makes a mix-up of byte length and character
  // count visible.
  w.putVar(2, vc, "\xC3\xA9t\xC3\xA9", true);
  w.putVar(2, vca, "", true), w.putVarNull(2, vca + 16, 0);
  w.putVar(2, vb, "123456789", false);
  w.putVarNull(2, vba, 0), w.putVarNull(2, vba + 16, 0);
  w.put<int32_t>(2, date, -1);
  w.put<int64_t>(2, time, 0);
  w.put<int64_t>(2, dt, -86400);
  return w.finish();
}

// Table and column attributes of every type and size.
std::string attributes() {
  Layout l;
  l.add("a", XQCTB_INT32, 4, 1);
  l.add("b", XQCTB_DOUBLE, 8, 1);
  BlobWriter w(l.rowSize, 1);
  w.name = "attributes";
  w.columns = l.columns;
  // The lists cover no value, one value and several. The text attribute is given with length 5 so
  // that its trailing NUL counts as data, and "odd" carries a bare type number with eight zero
  // bytes.
  w.attrs = {int32Attr("one32", {5}),
             int32Attr("two32", {1, 2}),
             int64Attr("one64", {int64_t(1) << 40}),
             int64Attr("three64", {kMin64, 2, 3}),
             doubleAttr("dbl", {1.5}),
             doubleAttr("dbls", {1.0, 2.0}),
             stringAttr("str", "text"),
             {"txt", XQCTB_ATTR_TEXT, std::string("more\0", 5)},
             {"odd", 9, std::string(8, '\0')},
             int32Attr("none32", {})};
  // These attributes belong to the first column; the second is given none here.
  w.columns[0].attrs = {int32Attr("c32", {9}),
                        int32Attr("c32a", {4, 5, 6}),
                        int64Attr("c64", {-7}),
                        int64Attr("c64a", {kMin64, 8}),
                        doubleAttr("cdbl", {0.25}),
                        doubleAttr("cdbla", {1.0, 2.0, 3.0}),
                        stringAttr("cstr", "column text"),
                        {"codd", 7, std::string(4, '\0')}};
  w.put<int32_t>(0, 0, 1);
  // Offset 4 is column b, right behind the four bytes of a.
  w.put<double>(0, 4, 2.0);
  return w.finish();
}

// The columns are described in full although the row count is 0, so a reader still gets names and
// types.
std::string noRows() {
  Layout l;
  l.add("a", XQCTB_INT64, 8, 1);
  l.add("b", XQCTB_VARCHAR, 16, 1, 10);
  BlobWriter w(l.rowSize, 0);
  w.name = "no rows";
  w.columns = l.columns;
  return w.finish();
}

// The opposite case: two rows of zero bytes each, with a table attribute as the only content set
// besides the name.
std::string noColumns() {
  BlobWriter w(0, 2);
  w.name = "no columns";
  w.attrs = {stringAttr("note", "empty")};
  return w.finish();
}

// Eight fixed-width columns over `rows` rows, kept once per row count.
std::string large(int64_t rows) {
  // Sessions run in threads of their own, so the lock guards the map. It is held while a table is
  // built: two requests for the same row count build it once, and a request for another count
  // waits. Tables stay in memory until the process ends.
  static std::mutex mu;
  static std::map<int64_t, std::string> made;
  std::lock_guard<std::mutex> g(mu);
  auto it = made.find(rows);
  if (it != made.end()) return it->second;
  Layout l;
  // The offsets come out as 0, 8, 12, 20, 24, 32, 40 and 48, so a row has 56 bytes and 200,000
  // rows hold 11.2 million bytes of row data.
  const int64_t a = l.add("id", XQCTB_INT64, 8, 1), b = l.add("n", XQCTB_INT32, 4, 1);
  const int64_t c = l.add("x", XQCTB_DOUBLE, 8, 1), d = l.add("day", XQCTB_DATE, 4, 1);
  const int64_t e = l.add("at", XQCTB_DATETIME, 8, 1), f = l.add("t", XQCTB_TIME, 8, 1);
  const int64_t g8 = l.add("code", XQCTB_CHAR, 8, 1), h = l.add("y", XQCTB_DOUBLE, 8, 1);
  BlobWriter w(l.rowSize, rows);
  w.name = "large";
  w.columns = l.columns;
  // The values follow from the row number, so a reader can check a row by itself. Row 100001 gets
  // n 1, x 12500.125, day 10001, at 6000060, t 13601 and code "C0100001".
  for (int64_t r = 0; r < rows; ++r) {
    w.put<int64_t>(r, a, r);
    w.put<int32_t>(r, b, int32_t(r % 1000));
    w.put<double>(r, c, double(r) / 8);
    w.put<int32_t>(r, d, int32_t(r % 30000));
    w.put<int64_t>(r, e, r * 60);
    w.put<int64_t>(r, f, r % 86400);
    // The letter, seven digits and the terminator take nine bytes. The modulo keeps the number to
    // seven digits, and the eight bytes stored leave the terminator out.
    char code[9];
    std::snprintf(code, sizeof code, "C%07lld", static_cast<long long>(r % 10000000));
    w.putBytes(r, g8, code, 8);
    w.put<double>(r, h, std::sqrt(double(r)));
  }
  return made[rows] = w.finish();
}

}  // namespace

// Names not matched here go on to benchBlob, whose empty result for an unknown name becomes the
// result of this function.
std::string blob(const std::string& name, int64_t rows) {
  if (name == "types") return types();
  if (name == "attributes") return attributes();
  if (name == "no-rows") return noRows();
  if (name == "no-columns") return noColumns();
  if (name == "refused") {
    // A column whose field ends past the row: the table extension refuses it.
    BlobWriter w(8, 1);
    // The row is 8 bytes long, but the 8-byte field starts at offset 4 and so would end at 12.
    w.columns = {ColumnSpec{"a", {}, {}, XQCTB_INT64, 8, 1, 0, 4, {}}};
    return w.finish();
  }
  // A row count of 0 or below, as when the request gives none, selects 200,000 rows.
  if (name == "large") return large(rows > 0 ? rows : 200000);
  return benchBlob(name, rows);
}

}  // namespace zeltables
