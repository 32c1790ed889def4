// Result tables sent by the stand-in ZEL server: wrapping table values and
// reading metadata, attributes, columns and cells through the getters.
#include <Python.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "actions.h"
#include "client_fixture.h"
#include "table.h"
#include "zel_fixture.h"

namespace {

// The tests expect row 1 of the "types" table to hold these minimums as its missing int32, date,
// int64, time and datetime values.
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

// Columns of the server's "types" table.
enum Col : int64_t {
  // The enumerators double as column indexes, so their order must match the order of the columns
  // in the server's table. I32 is 0 and NONE is 25, which makes NCOLS 26. Some expected error
  // texts spell these numbers out, such as 16 for DATE, so inserting a column means changing those
  // texts too.
  I32, I32A, I64, I64A, DBL, DBLA, CHR, CHRA, VC, VCA, DEC, BIN, BIN2, BINA, VB, VBA,
  DATE, DATEA, TIME, TIMEA, DT, DTA, ZDATE, ZTIME, ZDT, NONE, NCOLS
};

// Doubles are compared by bits where == cannot tell: a NaN is unequal to itself, and -0.0 equals
// 0.0.
uint64_t bitsOf(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// A call expected to fail: true when it returned its failure result, and
// the last-error text it leaves.
struct Failure {
  const char* what;
  // The callables capture the test's locals by reference, so they have to run before that test
  // body returns.
  std::function<bool()> call;
  std::string error;
};
// The text is read straight after its call, because the next call on the same table replaces it.
// The order of the cases therefore does not matter, and a failed case does not stop the rest.
void expectFailures(ZELTable* t, const std::vector<Failure>& cases) {
  for (const Failure& k : cases) {
    EXPECT_TRUE(k.call()) << k.what;
    EXPECT_EQ(std::string(zelTableGetLastErrorMessage(t)), k.error) << k.what;
  }
}

// Keeps one connection for the test and collects the responses and tables made through it, so that
// test bodies can leave early on a failed assertion without releasing anything themselves.
class Tables : public zeltest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // Statuses rendered with their inserts, so that the tests see them.
    const std::pair<XQStatus, const char*> messages[] = {
        {ZEL_INDEX, "814 %d %d %d"},          {ZEL_COLUMN_INDEX, "81C %d %d %d"},
        {ZEL_ROW_INDEX, "81D %d %d %d"},      {ZEL_ELEMENT_INDEX, "82C %d %d %d"},
        {ZEL_ROW_READ, "81E %d"},             {ZEL_CELL_TYPE, "839 %d"},
        {ZEL_LOST_OBJECT, "815"},             {ZEL_NO_TABLE, "81B"},
        {ZEL_TABLE_ATTR_TYPE, "82D %d"},      {ZEL_TABLE_ATTR_MISSING, "82E %hs"},
        {ZEL_TABLE_ATTR_OTHER, "82F %hs"},    {ZEL_TABLE_ATTR_ITEM, "830 %hs"},
        {ZEL_COLUMN_ATTR_TYPE, "831 %hs %d"}, {ZEL_COLUMN_ATTR_MISSING, "832 %hs %hs"},
        {ZEL_COLUMN_ATTR_OTHER, "833 %hs %hs"}, {ZEL_COLUMN_ATTR_ITEM, "834 %hs %hs"},
        {ZEL_EXT_LOAD, "805 %Us"},            {ZEL_EXT_OBJECT, "806 %Us"},
        {ZEL_POOL_CREATE, "801 %Us"},         {ZEL_NOMEM, "803 %Us"},
    };
    // The formats are short codes followed by raw inserts, so an expected text such as "814 26 0
    // 25" checks both the status and the order of its inserts.
    for (const auto& [status, format] : messages) xqk::addMessage(status, format);
    xq::test::presetClientOptions();
    c = zelConnectionOpen("127.0.0.1", xq::test::ZelServerSet::get().plain.port(), "alice", "secret", nullptr);
    // A fatal failure here skips the test body, but TearDown still runs, with c null and both
    // vectors empty.
    ASSERT_NE(c, nullptr);
  }
  void TearDown() override {
    // Tables go before the responses whose values they were wrapped from, and the connection goes
    // last.
    for (ZELTable* t : tables) zelTableDestroy(t);
    for (ZELResponse* r : responses) zelResponseDestroy(r);
    zelConnectionDestroy(c);
    // The counts are compared after everything above is destroyed, so a pool or block that one of
    // those calls leaves behind fails the test that used it.
    EXPECT_EQ(xqk::livePools(), poolsBefore);
    EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
    ClientTest::TearDown();
  }

  // The first result of the action "table" asking for `name` (or of
  // another action), kept until the test ends.
  ZELValue* result(const char* action, const char* name) {
    // The argument list has a single item with the key "name". It is destroyed as soon as the call
    // has been sent, before any reply is read.
    ZELValueList* l = zelValueListCreate(1, nullptr);
    zelValueListSetString(l, 0, "name", name);
    EXPECT_EQ(zelConnectionInvoke(c, action, l), 0u) << zelConnectionGetLastErrorMessage(c);
    zelValueListDestroy(l);
    ZELResponse* last = nullptr;
    // Receives until null, so no message of this call is left for the next one. If several
    // messages convert to a response, each is kept for TearDown and the last one supplies the
    // result.
    while (ZELMessage* m = zelConnectionReceive(c)) {
      if (ZELResponse* r = zelMessageToResponse(m, c)) responses.push_back(last = r);
      zelMessageDestroy(m);
    }
    // Null means that no message converted to a response, or that the response had no result;
    // callers have to check for it.
    return last ? zelResponseGetNextResult(last) : nullptr;
  }
  // Registers a successful wrap for TearDown. A test that destroys such a table itself must also
  // take it out of the vector.
  ZELTable* wrap(ZELValue* v) {
    ZELTable* t = zelValueGetTable(v);
    if (t) tables.push_back(t);
    return t;
  }
  // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value.
  // Callers repeat the null check with ASSERT_NE to stop the test.
  ZELTable* table(const char* name) {
    ZELValue* v = result("table", name);
    EXPECT_NE(v, nullptr) << name;
    // A null value is passed on without a check, since wrapping null gives null. Both expectations
    // then report the failure.
    ZELTable* t = wrap(v);
    EXPECT_NE(t, nullptr) << zelValueGetLastErrorMessage(v);
    return t;
  }
  // Returns a copy, so the text stays as it was when later calls on the table change the last
  // error.
  std::string error(ZELTable* t) { return zelTableGetLastErrorMessage(t); }

  ZELConnection* c = nullptr;
  std::vector<ZELResponse*> responses;
  std::vector<ZELTable*> tables;
};

TEST_F(Tables, MetadataAndColumnDescriptions) {
  ZELTable* t = table("types");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(zelTableGetTypeName(t), "table");
  EXPECT_STREQ(zelTableGetName(t), "types");
  EXPECT_STREQ(zelTableGetTitle(t), "Every column type");
  EXPECT_STREQ(zelTableGetLabel(t), "types label");
  EXPECT_EQ(zelTableGetNColumns(t), NCOLS);
  EXPECT_EQ(zelTableGetNRows(t), 3);
  struct Case {
    Col col;
    const char* name;
    const char* type;
    // For array columns the width is that of one item: i32a has width 4 and 3 items, not width 12.
    // The column "none" has 0 items, which the cell checks use later.
    int64_t width, items;
  };
  // BIN2 has no row here; it is the second binary column, which the base64 test uses for its
  // shorter text.
  const Case cases[] = {
      {I32, "i32", "int32", 4, 1},          {I32A, "i32a", "int32-array", 4, 3},
      {I64, "i64", "int64", 8, 1},          {I64A, "i64a", "int64-array", 8, 2},
      {DBL, "dbl", "double", 8, 1},         {DBLA, "dbla", "double-array", 8, 2},
      {CHR, "chr", "char", 5, 1},           {CHRA, "chra", "char-array", 3, 2},
      {VC, "vc", "varchar", 20, 1},         {VCA, "vca", "varchar-array", 8, 2},
      {DEC, "dec", "decsext", 8, 1},        {BIN, "bin", "binary", 4, 1},
      {BINA, "bina", "binary-array", 2, 2}, {VB, "vb", "varbinary", 6, 1},
      {VBA, "vba", "varbinary-array", 4, 2}, {DATE, "date", "date", 4, 1},
      {DATEA, "datea", "date-array", 4, 2}, {TIME, "time", "time", 8, 1},
      {TIMEA, "timea", "time-array", 8, 2}, {DT, "dt", "datetime", 8, 1},
      {DTA, "dta", "datetime-array", 8, 2}, {ZDATE, "zdate", "zov-date", 8, 1},
      {ZTIME, "ztime", "zov-time", 8, 1},   {ZDT, "zdt", "zov-datetime-array", 8, 2},
      {NONE, "none", "int32", 4, 0},
  };
  for (const Case& k : cases) {
    EXPECT_STREQ(zelTableGetColumnName(t, k.col), k.name);
    // One side is a std::string, so this compares characters and not addresses.
    EXPECT_EQ(zelTableGetColumnLabel(t, k.col), std::string(k.name) + " label");
    EXPECT_STREQ(zelTableGetColumnFormat(t, k.col), "F8.");
    EXPECT_STREQ(zelTableGetColumnType(t, k.col), k.type) << k.name;
    // Varchar and varbinary report their maximum length, not their 16-byte field.
    EXPECT_EQ(zelTableGetColumnWidth(t, k.col), k.width) << k.name;
    EXPECT_EQ(zelTableGetColumnArrayNItems(t, k.col), k.items) << k.name;
    EXPECT_EQ(error(t), "");
  }
  // Column -1 and column n: 0x89FFF814 with column, 0, n - 1, for every column getter.
  for (int64_t bad : {int64_t(-1), int64_t(NCOLS)}) {
    // With 26 columns the two texts are "814 -1 0 25" and "814 26 0 25": the index asked for, then
    // the first and last valid index.
    const std::string want = "814 " + std::to_string(bad) + " 0 " + std::to_string(NCOLS - 1);
    EXPECT_EQ(zelTableGetColumnName(t, bad), nullptr);
    EXPECT_EQ(error(t), want);
    // The type getter reports failure with the text "unknown" where the name getter returns null,
    // so its result can be printed without a null check.
    EXPECT_STREQ(zelTableGetColumnType(t, bad), "unknown");
    EXPECT_EQ(error(t), want);
    EXPECT_EQ(zelTableGetColumnWidth(t, bad), 0);
    EXPECT_EQ(zelTableGetNextColumnAttributeKey(t, bad), nullptr);
    EXPECT_EQ(error(t), want);
    EXPECT_EQ(zelTableGetColumnInt32Attribute(t, bad, "c32"), 0);
    EXPECT_EQ(error(t), want);
  }
}

// Every cell getter on its column, single and array, rows of values and of
// missing values; missing values come back as the server stored them.
TEST_F(Tables, CellsOfEveryType) {
  ZELTable* t = table("types");
  ASSERT_NE(t, nullptr);
  struct I32Case {
    int64_t row;
    Col col;
    int64_t item;  // -1: the single-value getter
    // Held as 64 bits so that the int32 and the int64 cases can share the struct; the int32
    // results are widened for the comparison.
    int64_t want;
  };
  const I32Case ints[] = {
      {0, I32, -1, 7},          {1, I32, -1, kMin32},     {2, I32, -1, 2147483647},
      {0, I32, 0, 7},           // an array getter on a one-item column, item 0
      {0, I32A, -1, 1},         // a single-value getter on an array column reads item 0
      {0, I32A, 1, -2},         {0, I32A, 2, 3},          {1, I32A, 2, kMin32},
      {0, DATE, -1, 22000},     {1, DATE, -1, kMin32},    {2, DATE, -1, -1},
  };
  for (const auto& k : ints) {
    // DATE is tested first because its cases also carry item -1 and would otherwise go to the
    // int32 getter, which refuses a date column.
    const int32_t got = k.col == DATE ? zelTableGetCellDateValue(t, k.row, k.col)
                        : k.item < 0  ? zelTableGetCellInt32Value(t, k.row, k.col)
                                      : zelTableGetCellInt32ArrayValue(t, k.row, k.col, k.item);
    EXPECT_EQ(got, k.want) << "row " << k.row << " col " << k.col << " item " << k.item;
    EXPECT_EQ(error(t), "");
  }
  // The value 1 << 40 does not fit in 32 bits, so a getter that narrowed its result anywhere would
  // be caught. The minimum and maximum cover both ends of the range.
  const I32Case longs[] = {
      {0, I64, -1, int64_t(1) << 40}, {1, I64, -1, kMin64},  {2, I64, -1, std::numeric_limits<int64_t>::max()},
      {0, I64A, -1, -5},              {0, I64A, 1, 6},       {1, I64A, 1, kMin64},
  };
  for (const auto& k : longs) {
    const int64_t got = k.item < 0 ? zelTableGetCellInt64Value(t, k.row, k.col)
                                   : zelTableGetCellInt64ArrayValue(t, k.row, k.col, k.item);
    EXPECT_EQ(got, k.want) << "row " << k.row << " item " << k.item;
    // The text getters must agree with the numeric ones for the same cell, including item 0 of an
    // array column when the single-value form is used.
    const char* text = k.item < 0 ? zelTableGetCellInt64ValueAsString(t, k.row, k.col)
                                  : zelTableGetCellInt64ArrayValueAsString(t, k.row, k.col, k.item);
    EXPECT_EQ(text, std::to_string(k.want));
  }
  EXPECT_EQ(zelTableGetCellTimeValue(t, 0, TIME), 3600);
  EXPECT_EQ(zelTableGetCellTimeValue(t, 1, TIME), kMin64);
  EXPECT_STREQ(zelTableGetCellTimeValueAsString(t, 1, TIME), "-9223372036854775808");
  EXPECT_EQ(zelTableGetCellDatetimeValue(t, 0, DT), 1000000000);
  // A negative datetime is an ordinary value and must not be taken for a missing one, which is the
  // 64-bit minimum in row 1.
  EXPECT_EQ(zelTableGetCellDatetimeValue(t, 2, DT), -86400);
  EXPECT_EQ(zelTableGetCellDatetimeValue(t, 1, DT), kMin64);
  // The 20-character text of the 64-bit minimum fits the number text.
  EXPECT_STREQ(zelTableGetCellDatetimeValueAsString(t, 1, DT), "-9223372036854775808");

  EXPECT_EQ(zelTableGetCellDoubleValue(t, 0, DBL), 2.5);
  // Compared by bits so that losing the sign of the zero fails; == would accept +0.0.
  EXPECT_EQ(bitsOf(zelTableGetCellDoubleValue(t, 2, DBL)), bitsOf(-0.0));
  // This pattern has all exponent bits set and a nonzero fraction, so it is a NaN. The bits must
  // come through unchanged, since they mark the value as missing.
  EXPECT_EQ(bitsOf(zelTableGetCellDoubleValue(t, 1, DBL)), 0xFFFFFE0000000000ull);
  EXPECT_EQ(zelTableGetCellDoubleValue(t, 0, DBLA), 0.5);
  EXPECT_EQ(zelTableGetCellDoubleArrayValue(t, 0, DBLA, 1), -1.25);
  EXPECT_EQ(bitsOf(zelTableGetCellDoubleArrayValue(t, 1, DBLA, 1)), 0xFFFFFE0000000000ull);

  // Char: the field's address; width bytes of text, then bytes of no column.
  const char* chr = zelTableGetCellStringValue(t, 0, CHR);
  ASSERT_NE(chr, nullptr);
  // The column is 5 wide, so "ab" is padded with three blanks, and the ZZZ lies beyond the field.
  // No terminator follows the text, so a caller has to take the length from the column width.
  EXPECT_EQ(std::string(chr, 8), "ab   ZZZ");
  EXPECT_EQ(std::string(zelTableGetCellStringValue(t, 0, CHRA), 3), "abc");
  // Varchar: the stored text, a null address for a missing one.
  EXPECT_STREQ(zelTableGetCellStringValue(t, 0, VC), "hello");
  // The text is UTF-8: three characters in five bytes, returned without conversion.
  EXPECT_STREQ(zelTableGetCellStringValue(t, 2, VC), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(zelTableGetCellStringValue(t, 1, VC), nullptr);
  EXPECT_STREQ(zelTableGetCellStringValue(t, 0, VCA), "x");

  // Binary: the field and the column's width; varbinary: the stored address and count.
  EXPECT_EQ(std::memcmp(zelTableGetCellBinaryValue(t, 0, BIN), "\xDE\xAD\xBE\xEF", 4), 0);
  EXPECT_EQ(zelTableGetCellBinaryNBytes(t, 0, BIN), 4);
  // The first byte is zero, so a string comparison would stop at once. The length has to come from
  // the byte count getter.
  EXPECT_EQ(std::memcmp(zelTableGetCellBinaryValue(t, 0, VB), "\x00\xFF\x10", 3), 0);
  EXPECT_EQ(zelTableGetCellBinaryNBytes(t, 0, VB), 3);
  EXPECT_EQ(zelTableGetCellBinaryValue(t, 1, VB), nullptr);
  EXPECT_EQ(zelTableGetCellBinaryNBytes(t, 1, VB), 0);
  EXPECT_EQ(std::memcmp(zelTableGetCellBinaryValue(t, 0, BINA), "\x0A\x0B", 2), 0);
  // The count covers one item of the array, 2 bytes, and not the 4 bytes of both items together.
  EXPECT_EQ(zelTableGetCellBinaryNBytes(t, 0, BINA), 2);
  EXPECT_EQ(error(t), "");
}

TEST_F(Tables, Base64TextsShareOneGrowingBuffer) {
  ZELTable* t = table("types");
  ASSERT_NE(t, nullptr);
  // A width-4 binary gives 8 characters in a buffer of at least 9 bytes.
  const char* first = zelTableGetCellBinaryBase64Value(t, 0, BIN);
  EXPECT_STREQ(first, "3q2+7w==");
  EXPECT_GE(t->base64Cap, 9);
  // Remembered so that the next, shorter text can be shown to leave the buffer's size alone.
  const int64_t cap = t->base64Cap;
  // A width-2 column reuses it.
  EXPECT_EQ(zelTableGetCellBinaryBase64Value(t, 0, BIN2), first);
  EXPECT_STREQ(first, "AQI=");
  EXPECT_EQ(t->base64Cap, cap);
  // Three bytes fill one base64 group exactly, so the four characters have no padding.
  EXPECT_STREQ(zelTableGetCellBinaryBase64Value(t, 0, VB), "AP8Q");
  // A missing varbinary is the empty text, as its tuple value is empty bytes.
  EXPECT_STREQ(zelTableGetCellBinaryBase64Value(t, 1, VB), "");
  EXPECT_STREQ(zelTableGetCellBinaryBase64Value(t, 1, VBA), "");
  // A value longer than the column's maximum length is encoded whole.
  EXPECT_STREQ(zelTableGetCellBinaryBase64Value(t, 2, VB), "MTIzNDU2Nzg5");
  EXPECT_EQ(error(t), "");
  EXPECT_EQ(zelTableGetCellBinaryBase64Value(t, 0, I32), nullptr);
  EXPECT_EQ(error(t), "839 0");
}

// The cell checks in their order, each with its inserts.
TEST_F(Tables, CellChecks) {
  ZELTable* t = table("types");
  ASSERT_NE(t, nullptr);
  // The last valid column index as text, 25, which is the third insert of a failed column check.
  const std::string last = std::to_string(NCOLS - 1);
  // The inserts differ by check. A bad column is named itself, but a bad row gives the column and
  // the last row: row 3 in column 0 reads "81D 0 0 2". A bad item gives the column and the last
  // item, which is -1 for a column with no items. A wrong type gives the row, so the int64 cell in
  // row 1 reads "839 1". As text, a failure gives "0" and not null.
  expectFailures(t, {
      {"column -1", [&] { return zelTableGetCellInt32Value(t, 0, -1) == 0; }, "81C -1 0 " + last},
      {"column n", [&] { return zelTableGetCellStringValue(t, 0, NCOLS) == nullptr; }, "81C 26 0 " + last},
      {"column checked before row", [&] { return zelTableGetCellInt32Value(t, 9, NCOLS) == 0; }, "81C 26 0 " + last},
      {"row 3", [&] { return zelTableGetCellInt32Value(t, 3, I32) == 0; }, "81D 0 0 2"},
      {"row -1, column first in the inserts", [&] { return zelTableGetCellDateValue(t, -1, DATE) == 0; }, "81D 16 0 2"},
      {"row out of range as text",
       [&] { return std::string(zelTableGetCellInt64ValueAsString(t, 5, I64)) == "0"; }, "81D 2 0 2"},
      {"item count 0", [&] { return zelTableGetCellInt32Value(t, 0, NONE) == 0; }, "82C 25 0 -1"},
      {"item 3 of 3", [&] { return zelTableGetCellInt32ArrayValue(t, 0, I32A, 3) == 0; }, "82C 1 0 2"},
      {"item -1", [&] { return zelTableGetCellDoubleArrayValue(t, 0, DBLA, -1) == 0.0; }, "82C 5 0 1"},
      {"item 1 of a single column", [&] { return zelTableGetCellInt64ArrayValue(t, 0, I64, 1) == 0; }, "82C 2 0 0"},
      {"double getter on int64", [&] { return zelTableGetCellDoubleValue(t, 1, I64) == 0.0; }, "839 1"},
      {"int32 getter on date", [&] { return zelTableGetCellInt32Value(t, 0, DATE) == 0; }, "839 0"},
      {"string getter on binary", [&] { return zelTableGetCellStringValue(t, 0, BIN) == nullptr; }, "839 0"},
      {"binary getter on varchar", [&] { return zelTableGetCellBinaryNBytes(t, 0, VC) == 0; }, "839 0"},
      {"no getter for decsext", [&] { return zelTableGetCellInt64Value(t, 0, DEC) == 0; }, "839 0"},
      {"time getter on datetime", [&] { return zelTableGetCellTimeValue(t, 2, DT) == 0; }, "839 2"},
  });
  // A later good call clears the text.
  EXPECT_EQ(zelTableGetCellInt32Value(t, 0, I32), 7);
  EXPECT_EQ(error(t), "");
}

TEST_F(Tables, TableAttributes) {
  ZELTable* t = table("attributes");
  ASSERT_NE(t, nullptr);
  struct Case {
    const char* key;
    const char* type;
    int64_t items;
  };
  const Case cases[] = {
      {"one32", "int32", 1},   {"two32", "int32-array", 2}, {"one64", "int64", 1},
      {"three64", "int64-array", 3}, {"dbl", "double", 1}, {"dbls", "double-array", 2},
      {"str", "string", 1},    {"txt", "string", 1},        {"none32", "int32", 0},
  };
  for (const Case& k : cases) {
    EXPECT_STREQ(zelTableGetAttributeType(t, k.key), k.type) << k.key;
    EXPECT_EQ(zelTableGetAttributeNItems(t, k.key), k.items) << k.key;
    EXPECT_EQ(error(t), "") << k.key;
  }
  // The key exists, but its type number 9 has no name. The insert is that number, which tells this
  // case apart from a missing key, where the insert is the key.
  EXPECT_STREQ(zelTableGetAttributeType(t, "odd"), "unknown");
  EXPECT_EQ(error(t), "82D 9");
  EXPECT_EQ(zelTableGetAttributeNItems(t, "odd"), 0);
  EXPECT_EQ(error(t), "82D 9");
  EXPECT_STREQ(zelTableGetAttributeType(t, "absent"), "unknown");
  EXPECT_EQ(error(t), "82E absent");
  // A null key is treated as a missing attribute and shows as an empty insert.
  EXPECT_STREQ(zelTableGetAttributeType(t, nullptr), "unknown");
  EXPECT_EQ(error(t), "82E ");

  EXPECT_EQ(zelTableGetInt32Attribute(t, "one32"), 5);
  EXPECT_EQ(zelTableGetInt32ArrayAttributeItem(t, "two32", 1), 2);
  EXPECT_EQ(zelTableGetInt64Attribute(t, "one64"), int64_t(1) << 40);
  // The single-value getter on a three-item array attribute reads item 0.
  EXPECT_EQ(zelTableGetInt64Attribute(t, "three64"), kMin64);
  EXPECT_EQ(zelTableGetInt64ArrayAttributeItem(t, "three64", 2), 3);
  // Without an item index the text getter also reads item 0, like the numeric getter above.
  EXPECT_STREQ(zelTableGetInt64AttributeAsString(t, "three64"), "-9223372036854775808");
  EXPECT_STREQ(zelTableGetInt64ArrayAttributeItemAsString(t, "three64", 1), "2");
  EXPECT_EQ(zelTableGetDoubleAttribute(t, "dbl"), 1.5);
  EXPECT_EQ(zelTableGetDoubleArrayAttributeItem(t, "dbls", 1), 2.0);
  EXPECT_STREQ(zelTableGetStringAttribute(t, "str"), "text");
  EXPECT_STREQ(zelTableGetStringAttribute(t, "txt"), "more");
  EXPECT_EQ(error(t), "");

  // These inserts name the key but not the item index, so items 3 and -1 of "three64" leave the
  // same text. An attribute with no items fails on item 0 in the same way, even though its type
  // matches the getter.
  expectFailures(t, {
      {"item 3 of 3", [&] { return zelTableGetInt64ArrayAttributeItem(t, "three64", 3) == 0; }, "830 three64"},
      {"item -1", [&] { return zelTableGetInt64ArrayAttributeItem(t, "three64", -1) == 0; }, "830 three64"},
      {"item 0 of none", [&] { return zelTableGetInt32Attribute(t, "none32") == 0; }, "830 none32"},
      {"as text, failing", [&] { return std::string(zelTableGetInt64ArrayAttributeItemAsString(t, "three64", 3)) == "0"; },
       "830 three64"},
      {"int32 getter on int64", [&] { return zelTableGetInt32Attribute(t, "one64") == 0; }, "82F one64"},
      {"double getter on int32", [&] { return zelTableGetDoubleAttribute(t, "one32") == 0.0; }, "82F one32"},
      {"string getter on double", [&] { return zelTableGetStringAttribute(t, "dbl") == nullptr; }, "82F dbl"},
      {"int64 getter on a string", [&] { return zelTableGetInt64Attribute(t, "str") == 0; }, "82F str"},
      {"missing", [&] { return zelTableGetStringAttribute(t, "nope") == nullptr; }, "82E nope"},
  });

  // The keys in order, once: the end is null, and stays null.
  std::vector<std::string> keys;
  while (const char* k = zelTableGetNextAttributeKey(t)) keys.push_back(k);
  // The walk also returns "odd", whose type cannot be read, and "none32", which has no items. A
  // caller has to be ready for attribute getters to fail on keys it was given here.
  EXPECT_EQ(keys, (std::vector<std::string>{"one32", "two32", "one64", "three64", "dbl", "dbls", "str", "txt", "odd",
                                            "none32"}));
  EXPECT_EQ(zelTableGetNextAttributeKey(t), nullptr);
  EXPECT_EQ(zelTableGetNextAttributeKey(t), nullptr);
  EXPECT_EQ(error(t), "");
}

TEST_F(Tables, ColumnAttributes) {
  ZELTable* t = table("attributes");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(zelTableGetColumnAttributeType(t, 0, "c32"), "int32");
  EXPECT_STREQ(zelTableGetColumnAttributeType(t, 0, "c32a"), "int32-array");
  EXPECT_STREQ(zelTableGetColumnAttributeType(t, 0, "c64a"), "int64-array");
  EXPECT_STREQ(zelTableGetColumnAttributeType(t, 0, "cdbla"), "double-array");
  EXPECT_STREQ(zelTableGetColumnAttributeType(t, 0, "cstr"), "string");
  EXPECT_EQ(zelTableGetColumnAttributeNItems(t, 0, "c32a"), 3);
  EXPECT_EQ(zelTableGetColumnAttributeNItems(t, 0, "cdbla"), 3);
  EXPECT_EQ(zelTableGetColumnAttributeNItems(t, 0, "cstr"), 1);
  EXPECT_EQ(zelTableGetColumnInt32Attribute(t, 0, "c32"), 9);
  EXPECT_EQ(zelTableGetColumnInt32ArrayAttributeItem(t, 0, "c32a", 2), 6);
  EXPECT_EQ(zelTableGetColumnInt64Attribute(t, 0, "c64"), -7);
  EXPECT_EQ(zelTableGetColumnInt64ArrayAttributeItem(t, 0, "c64a", 1), 8);
  // The attribute has two items, and the form without an index gives the text of item 0, the
  // 64-bit minimum.
  EXPECT_STREQ(zelTableGetColumnInt64AttributeAsString(t, 0, "c64a"), "-9223372036854775808");
  EXPECT_STREQ(zelTableGetColumnInt64ArrayAttributeItemAsString(t, 0, "c64a", 1), "8");
  EXPECT_EQ(zelTableGetColumnDoubleAttribute(t, 0, "cdbl"), 0.25);
  EXPECT_EQ(zelTableGetColumnDoubleArrayAttributeItem(t, 0, "cdbla", 2), 3.0);
  EXPECT_STREQ(zelTableGetColumnStringAttribute(t, 0, "cstr"), "column text");
  EXPECT_EQ(error(t), "");

  // The order of the inserts changes between statuses: 831 and 832 start with the column name,
  // here "a" or "b", while 833 and 834 start with the key. A bad column index has no name to
  // report, so it gives the 814 text with the index and the valid range.
  expectFailures(t, {
      {"unknown type", [&] { return std::string(zelTableGetColumnAttributeType(t, 0, "codd")) == "unknown"; }, "831 a 7"},
      {"missing", [&] { return zelTableGetColumnInt32Attribute(t, 0, "nope") == 0; }, "832 a nope"},
      {"column without attributes", [&] { return zelTableGetColumnStringAttribute(t, 1, "cstr") == nullptr; },
       "832 b cstr"},
      {"other type", [&] { return zelTableGetColumnDoubleAttribute(t, 0, "c32") == 0.0; }, "833 c32 a"},
      {"item 3 of 3", [&] { return zelTableGetColumnInt32ArrayAttributeItem(t, 0, "c32a", 3) == 0; }, "834 c32a a"},
      {"column 2 of 2", [&] { return zelTableGetColumnInt64Attribute(t, 2, "c64") == 0; }, "814 2 0 1"},
  });

  std::vector<std::string> keys;
  while (const char* k = zelTableGetNextColumnAttributeKey(t, 0)) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"c32", "c32a", "c64", "c64a", "cdbl", "cdbla", "cstr", "codd"}));
  EXPECT_EQ(zelTableGetNextColumnAttributeKey(t, 0), nullptr);
  // Column 1 has no attributes, so its first key is already null. Reaching the end is not an
  // error, and the text stays empty.
  EXPECT_EQ(zelTableGetNextColumnAttributeKey(t, 1), nullptr);
  EXPECT_EQ(error(t), "");
}

TEST_F(Tables, TablesWithoutRowsOrColumns) {
  ZELTable* noRows = table("no-rows");
  ASSERT_NE(noRows, nullptr);
  EXPECT_EQ(zelTableGetNRows(noRows), 0);
  EXPECT_EQ(zelTableGetNColumns(noRows), 2);
  EXPECT_EQ(zelTableGetCellInt64Value(noRows, 0, 0), 0);
  // Row 0 is out of range in an empty table. The last insert is the row count minus one, so it
  // becomes -1.
  EXPECT_EQ(error(noRows), "81D 0 0 -1");
  EXPECT_EQ(zelTableGetNextAttributeKey(noRows), nullptr);

  ZELTable* noColumns = table("no-columns");
  ASSERT_NE(noColumns, nullptr);
  EXPECT_EQ(zelTableGetNColumns(noColumns), 0);
  EXPECT_EQ(zelTableGetNRows(noColumns), 2);
  EXPECT_EQ(zelTableGetColumnName(noColumns, 0), nullptr);
  EXPECT_EQ(error(noColumns), "814 0 0 -1");
  // Row 0 exists here, since the table has two rows, so the failure comes from the column check.
  EXPECT_EQ(zelTableGetCellInt32Value(noColumns, 0, 0), 0);
  EXPECT_EQ(error(noColumns), "81C 0 0 -1");
  // Table attributes do not depend on columns and stay readable when there are none.
  EXPECT_STREQ(zelTableGetStringAttribute(noColumns, "note"), "empty");
}

TEST_F(Tables, EachWrapOfAValueIsItsOwn) {
  ZELValue* v = result("table", "attributes");
  ZELTable* a = wrap(v);
  ASSERT_NE(a, nullptr);
  // Runs the key position of the first wrap to its end. If the two wraps shared it, the second
  // would start at null and not at "one32".
  while (zelTableGetNextAttributeKey(a)) {
  }
  EXPECT_EQ(a->table->wrapCount, 1);
  ZELTable* b = wrap(v);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->table, b->table);
  EXPECT_STREQ(zelTableGetNextAttributeKey(b), "one32");
  EXPECT_EQ(zelTableGetCellInt32Value(b, 0, 0), 1);
  // The table keeps the value's journal, options and locale; it owns only its pool.
  EXPECT_EQ(a->hdr.jnl, v->hdr.jnl);
  EXPECT_EQ(a->hdr.locale, v->hdr.locale);
  // Separate pools are what allow one wrap to be destroyed while the other is still in use, as the
  // next lines do.
  EXPECT_NE(a->hdr.pool, v->hdr.pool);
  zelTableDestroy(a);
  // The first wrap was pushed first, so it is the front element. Leaving it in the vector would
  // make TearDown destroy it a second time.
  tables.erase(tables.begin());
  EXPECT_EQ(zelTableGetInt32Attribute(b, "one32"), 5);
}

TEST_F(Tables, AccessorsWithoutATable) {
  EXPECT_EQ(zelTableIsNULL(nullptr), 1);
  EXPECT_STREQ(zelTableGetTypeName(nullptr), "none");
  EXPECT_STREQ(zelTableGetLastErrorMessage(nullptr), "Object has already been destroyed");
  EXPECT_EQ(zelTableGetName(nullptr), nullptr);
  EXPECT_EQ(zelTableGetNRows(nullptr), 0);
  EXPECT_STREQ(zelTableGetColumnType(nullptr, 0), "unknown");
  // Without a table the text getter returns null, unlike a failed cell read on a real table, which
  // gives "0".
  EXPECT_EQ(zelTableGetCellInt64ValueAsString(nullptr, 0, 0), nullptr);
  EXPECT_EQ(zelTableGetInt64AttributeAsString(nullptr, "k"), nullptr);
  EXPECT_EQ(zelValueGetTable(nullptr), nullptr);
  // Destroying null must be accepted; TearDown and error paths can then do so without a check.
  zelTableDestroy(nullptr);
}

// Every failure of a wrap returns null, leaves the value usable and
// releases what it gathered.
TEST_F(Tables, WrapFailuresReleaseWhatTheyGathered) {
  struct Case {
    const char* what;
    const char* action;
    const char* name;
    // Runs just before the wrap. Arming the fault any earlier would let it strike the calls that
    // fetch the value.
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"no pool", "table", "types", [] { xqk::failFactory("xqPoolCreate"); }, "801 ZELTable"},
      {"xqctb does not load", "table", "types", [] { xqk::failExtensionLoad("xqctb"); }, "805 xqCtb"},
      {"no interface", "table", "types", [] { xqk::setOptionInt("XQCTB.FAIL_INTERFACE", 1); }, "806 xqCtb"},
      {"a blob the extension refuses", "table", "refused", [] {}, "81B"},
      {"a value of another type", "server.connections", "", [] {}, "81B"},
      {"no memory for the table", "table", "types", [] { xqk::failAllocation(1); }, "803 ZELTable"},
      {"no memory for the column arrays", "table", "types", [] { xqk::failAllocation(2); }, "803 ZELTable"},
  };
  for (const Case& k : cases) {
    ZELValue* v = result(k.action, k.name);
    ASSERT_NE(v, nullptr) << k.what;
    // Taken after the value has arrived, so its own pools and blocks are part of the baseline and
    // only what the wrap leaves behind counts. The tables wrapped by earlier rounds are included
    // too.
    const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
    xqk::clearCaptures();
    k.arrange();
    EXPECT_EQ(zelValueGetTable(v), nullptr) << k.what;
    // Faults are cleared before the error text is read, so that a fault which did not fire cannot
    // disturb the checks or the second wrap.
    xqk::clearFaults();
    xqk::clearOption("XQCTB.FAIL_INTERFACE");
    EXPECT_EQ(std::string(zelValueGetLastErrorMessage(v)), k.error) << k.what;
    EXPECT_EQ(xqk::livePools(), pools) << k.what;
    EXPECT_EQ(xqk::liveBlocks(), blocks) << k.what;
    int loads = 0, destroys = 0;
    for (const std::string& call : xqk::callLog()) {
      loads += call == "ext.load xqctb";
      destroys += call == "ext.destroy xqctb";
    }
    // Each load that succeeded is released (a refused load logs its attempt).
    EXPECT_EQ(loads - (k.error.rfind("805", 0) == 0 ? 1 : 0), destroys) << k.what;
    // The value stays usable: its type reads, and a table value wraps now.
    EXPECT_STRNE(zelValueGetType(v), "unknown") << k.what;
    // The remaining cases hold a refused blob or a value of another type, which would fail again
    // without a fault, so the second wrap is tried just for "types".
    if (std::string(k.name) == "types") {
      ZELTable* t = wrap(v);
      ASSERT_NE(t, nullptr) << k.what;
      EXPECT_EQ(zelTableGetCellInt32Value(t, 0, I32), 7) << k.what;
    }
  }
}

}  // namespace
