// The table extension's blob checks and the table objects it builds, on
// blobs made here.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "blob_writer.h"
#include "tables.h"

namespace {

using namespace ctb;

// An int32 column, a varchar column and a varbinary column over two rows,
// with an attribute on the table and one on the varchar column.
BlobWriter smallTable() {
  // Each row is 40 bytes: the int32 at 0, a gap at 4 to 7, the varchar's 16-byte field at 8 and
  // the varbinary's at 24, which ends exactly at the row's end. The refusal cases below depend on
  // these offsets.
  BlobWriter w(40, 2);
  w.name = "t";
  w.attrs = {int32Attr("n", {7})};
  ColumnSpec i32{"i", {}, {}, XQCTB_INT32, 4, 1, 0, 0, {}};
  ColumnSpec vc{"vc", {}, {}, XQCTB_VARCHAR, 16, 1, 10, 8, {stringAttr("s", "x")}};
  ColumnSpec vb{"vb", {}, {}, XQCTB_VARBINARY, 16, 1, 10, 24, {}};
  w.columns = {i32, vc, vb};
  w.put<int32_t>(0, 0, 1);
  w.put<int32_t>(1, 0, 2);
  // The varchar's length of 3 leaves out the NUL that must follow the text.
  w.putVar(0, 8, "abc", true);
  w.putVarNull(1, 8, 0);
  // The explicit size of 2 is needed: without it the string would end at the leading NUL and be
  // empty.
  w.putVar(0, 24, std::string("\0\1", 2), false);
  w.putVar(1, 24, "", false);
  return w;
}

// Owns both a blob's bytes and the table built over them. The table reads those bytes in place, so
// the storage has to stay put for as long as the table is used.
struct Built {
  std::vector<uint64_t> storage;  // aligned as a pool block is
  XQCtbTable* table = nullptr;
  // Rounds up to whole words, with 1 to 8 zero bytes left over: 17 bytes take 3 words, and so do
  // 16.
  explicit Built(const std::string& blob) : storage(blob.size() / 8 + 1) {
    std::memcpy(storage.data(), blob.data(), blob.size());
    table = build(storage.data());
  }
  ~Built() { destroy(table); }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(storage.data()); }
};

// Copies a var field out of its row. The row must exist, since rowAccess gives null outside the
// table and the result is used unchecked.
XQCtbVarField varAt(XQCtbTable* t, int64_t row, int64_t column) {
  XQCtbVarField f;
  std::memcpy(&f, t->rowAccess(t, row, 0)->row + t->columns[column].offset, sizeof f);
  return f;
}

TEST(XqctbBlob, BuildsATableReadInPlace) {
  Built b(smallTable().finish());
  XQCtbTable* t = b.table;
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "t");
  EXPECT_EQ(t->title, nullptr);
  EXPECT_EQ(t->nColumns, 3);
  EXPECT_EQ(t->nRows, 2);
  // Rows are the blob's own bytes.
  const uint8_t* row1 = t->rowAccess(t, 1, 0)->row;
  // Row 1 starts one row width, 40 bytes, after the header.
  EXPECT_EQ(row1, b.bytes() + sizeof(XQCtbBlobHeader) + 40);
  EXPECT_EQ(t->rowAccess(t, 2, 0), nullptr);
  EXPECT_EQ(t->rowAccess(t, -1, 0), nullptr);
  // Var fields now hold addresses inside the blob.
  XQCtbVarField f = varAt(t, 0, 1);
  EXPECT_EQ(f.length, 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(f.address), "abc");
  // A null value keeps address 0 instead of becoming the address of the blob's start.
  EXPECT_EQ(varAt(t, 1, 1).address, 0u);
  // Compared as bytes, because the value begins with a NUL and would read as an empty string.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(varAt(t, 0, 2).address), "\0\1", 2), 0);
  // Attributes: the first by a null key, the others by key.
  XQCtbAttr* a = t->findAttribute(t, nullptr, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->key, "n");
  EXPECT_EQ(a->next, nullptr);
  EXPECT_EQ(t->findAttribute(t, "m", 1), nullptr);
  XQCtbColumn* vc = &t->columns[1];
  EXPECT_STREQ(vc->findAttribute(vc, "s", 1)->key, "s");
  EXPECT_EQ(t->columns[0].findAttribute(&t->columns[0], nullptr, 0), nullptr);
  t->wrapped(t, 1);
  EXPECT_EQ(t->wrapCount, 1);
}

TEST(XqctbBlob, BuildsAgainAndAfterACopy) {
  Built first(smallTable().finish());
  ASSERT_NE(first.table, nullptr);
  // The built blob's words are addresses now: building it again, in place
  // or copied elsewhere, reads the same texts.
  const std::string built(reinterpret_cast<const char*>(first.bytes()), first.storage.size() * 8);
  Built copy(built);
  ASSERT_NE(copy.table, nullptr);
  // The first blob is still alive with the same text, so the text alone would not show which blob
  // is read; the address is checked as well.
  const XQCtbVarField f = varAt(copy.table, 0, 1);
  EXPECT_GE(f.address, reinterpret_cast<uint64_t>(copy.bytes()));
  EXPECT_STREQ(reinterpret_cast<const char*>(f.address), "abc");
  // A second table over the same storage. It is destroyed by hand, as Built destroys only the one
  // it made.
  XQCtbTable* again = build(first.storage.data());
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(varAt(again, 0, 1).address), "abc");
  destroy(again);
}

TEST(XqctbBlob, TablesWithoutRowsOrColumns) {
  BlobWriter noRows(8, 0);
  noRows.columns = {ColumnSpec{"a", {}, {}, XQCTB_INT64, 8, 1, 0, 0, {}}};
  Built a(noRows.finish());
  ASSERT_NE(a.table, nullptr);
  EXPECT_EQ(a.table->nRows, 0);
  EXPECT_EQ(a.table->rowAccess(a.table, 0, 0), nullptr);
  Built b(BlobWriter(0, 3).finish());
  ASSERT_NE(b.table, nullptr);
  EXPECT_EQ(b.table->nColumns, 0);
  // Even with no columns the column pointer is set.
  EXPECT_NE(b.table->columns, nullptr);
}

// Each case spoils a good blob; the spoilt one gets no table and stays as it was.
TEST(XqctbBlob, RefusesBlobsThatReachOutside) {
  // A case changes either the writer before the blob is finished or the finished bytes; the step
  // it does not use is null.
  struct Case {
    const char* what;
    std::function<void(BlobWriter&)> edit;
    std::function<void(std::string&)> cut;
  };
  auto header = [](std::string& blob) { return reinterpret_cast<XQCtbBlobHeader*>(blob.data()); };
  // In the first two cases the field passes the 40-byte row: 32 + 16 is 48, and 11 items of 4
  // bytes are 44.
  const Case cases[] = {
      {"column field past the row's end", [](BlobWriter& w) { w.columns[2].offset = 32; }, nullptr},
      {"array field past the row's end", [](BlobWriter& w) { w.columns[0].items = 11; }, nullptr},
      {"int32 item narrower than 4 bytes", [](BlobWriter& w) { w.columns[0].width = 2; }, nullptr},
      {"negative offset", [](BlobWriter& w) { w.columns[0].offset = -4; }, nullptr},
      {"attribute of 6 bytes typed int32",
       [](BlobWriter& w) { w.attrs = {{"six", XQCTB_ATTR_INT32, std::string(6, '\1')}}; }, nullptr},
      {"int64 attribute of 12 bytes",
       [](BlobWriter& w) { w.columns[0].attrs = {{"twelve", XQCTB_ATTR_INT64, std::string(12, '\1')}}; }, nullptr},
      {"string attribute without its NUL",
       [](BlobWriter& w) { w.attrs = {{"s", XQCTB_ATTR_STRING, "abc"}}; }, nullptr},
      {"varchar reaching past the blob", nullptr,
       [](std::string& blob) {
         // Row 0's varchar field starts 8 bytes into the rows, with its address word first and its
         // length word at 16.
         int64_t len = 1 << 20;
         std::memcpy(&blob[sizeof(XQCtbBlobHeader) + 16], &len, 8);
       }},
      {"varchar address before the blob", nullptr,
       [](std::string& blob) {
         // Added to the blob's start, this wraps round to 8 bytes before it.
         const uint64_t at = uint64_t(-8);
         std::memcpy(&blob[sizeof(XQCtbBlobHeader) + 8], &at, 8);
       }},
      {"varchar without its NUL", nullptr,
       [](std::string& blob) {
         // Before building, the address word is an offset from the blob's start, so at + 3 is the
         // NUL after "abc".
         uint64_t at = 0;
         std::memcpy(&at, &blob[sizeof(XQCtbBlobHeader) + 8], 8);
         blob[at + 3] = 'd';
       }},
      {"truncated blob", nullptr,
       [&](std::string& blob) {
         blob.resize(blob.size() - 24);
         // The declared length is made to match the shortened blob, so the refusal has to come
         // from a part that no longer fits. The header is fetched after the resize.
         header(blob)->length = blob.size();
       }},
      {"rows past the end", nullptr, [&](std::string& blob) { header(blob)->nRows = 1000; }},
      {"negative row count", nullptr, [&](std::string& blob) { header(blob)->nRows = -1; }},
      {"column records past the end", nullptr, [&](std::string& blob) { header(blob)->nColumns = 1 << 30; }},
      {"name text past the end", nullptr, [&](std::string& blob) { header(blob)->name = blob.size() + 8; }},
      {"length below the header", nullptr, [&](std::string& blob) { header(blob)->length = 16; }},
      {"another format", nullptr, [&](std::string& blob) { header(blob)->magic[0] = 'Y'; }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh table, so no damage carries over to the next.
    BlobWriter w = smallTable();
    if (c.edit) c.edit(w);
    std::string blob = w.finish();
    if (c.cut) c.cut(blob);
    Built b(blob);
    EXPECT_EQ(b.table, nullptr) << c.what;
    // Only the blob's own bytes are compared, not the padding after them; a var field already
    // rewritten before the failing check would show here.
    EXPECT_EQ(std::memcmp(b.bytes(), blob.data(), blob.size()), 0) << c.what;
  }
}

}  // namespace
