// libFuzzer target: table blobs as the server sends them, through the
// table extension's checks (built into the target, so that they are
// instrumented too) and, when it builds a table, through every getter of
// the client over every column, row and attribute. The blob's
// first word is set to its size, as the server-client extension delivers
// only blobs whose declared length is what arrived.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/zel_table_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/zel_table_fuzz
#include <cstdint>
#include <cstring>
#include <vector>

#include "boot.h"
#include "table.h"
#include "tables.h"
#include "xqk/host.h"

namespace {

ZELValueList* gList = nullptr;
ZELValue* gValue = nullptr;

void readAttributes(ZELTable* t, int64_t column) {
  for (;;) {
    const char* key = column < 0 ? zelTableGetNextAttributeKey(t) : zelTableGetNextColumnAttributeKey(t, column);
    if (!key) break;
    if (column < 0) {
      zelTableGetAttributeType(t, key);
      const int64_t n = zelTableGetAttributeNItems(t, key);
      for (int64_t i = -1; i <= n && i < 8; ++i) {
        zelTableGetInt32ArrayAttributeItem(t, key, i);
        zelTableGetDoubleArrayAttributeItem(t, key, i);
        zelTableGetInt64ArrayAttributeItemAsString(t, key, i);
      }
      if (const char* s = zelTableGetStringAttribute(t, key)) (void)std::strlen(s);
    } else {
      zelTableGetColumnAttributeType(t, column, key);
      const int64_t n = zelTableGetColumnAttributeNItems(t, column, key);
      for (int64_t i = -1; i <= n && i < 8; ++i) {
        zelTableGetColumnInt32ArrayAttributeItem(t, column, key, i);
        zelTableGetColumnDoubleArrayAttributeItem(t, column, key, i);
        zelTableGetColumnInt64ArrayAttributeItemAsString(t, column, key, i);
      }
      if (const char* s = zelTableGetColumnStringAttribute(t, column, key)) (void)std::strlen(s);
    }
  }
}

void readCells(ZELTable* t, int64_t row, int64_t column) {
  const int64_t items = zelTableGetColumnArrayNItems(t, column);
  for (int64_t i = -1; i <= items && i < 4; ++i) {
    zelTableGetCellInt32ArrayValue(t, row, column, i);
    zelTableGetCellInt64ArrayValueAsString(t, row, column, i);
    zelTableGetCellDoubleArrayValue(t, row, column, i);
  }
  zelTableGetCellInt32Value(t, row, column);
  zelTableGetCellInt64ValueAsString(t, row, column);
  zelTableGetCellDoubleValue(t, row, column);
  zelTableGetCellDateValue(t, row, column);
  zelTableGetCellTimeValueAsString(t, row, column);
  zelTableGetCellDatetimeValueAsString(t, row, column);
  // Texts and bytes read as their readers read them: char within the width, varchar to its NUL.
  const int64_t width = zelTableGetColumnWidth(t, column);
  const char* type = zelTableGetColumnType(t, column);
  if (const char* s = zelTableGetCellStringValue(t, row, column)) {
    volatile char sink = 0;
    if (std::strncmp(type, "char", 4) == 0)
      for (int64_t k = 0; k < width; ++k) sink = sink ^ s[k];
    else
      (void)std::strlen(s);
  }
  if (const void* b = zelTableGetCellBinaryValue(t, row, column)) {
    const int64_t n = zelTableGetCellBinaryNBytes(t, row, column);
    volatile uint8_t sink = 0;
    for (int64_t k = 0; k < n; ++k) sink = sink ^ static_cast<const uint8_t*>(b)[k];
  }
  if (const char* s = zelTableGetCellBinaryBase64Value(t, row, column)) (void)std::strlen(s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xqk::BootOptions options;
  options.searchPath = {XQ_DEFAULT_MODULE_DIR};
  xqboot_handle_manager(xqk::boot(options));
  gList = zelValueListCreate(1, nullptr);
  gValue = zelValueListGetItem(gList, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  std::vector<uint64_t> blob(size / 8 + 1);
  std::memcpy(blob.data(), data, size);
  blob[0] = size;
  xqk::clearCaptures();  // the stand-in kernel logs every call
  {
    std::vector<uint64_t> copy(blob);
    XQCtbTable* checked = ctb::build(copy.data());
    if (!checked) return 0;
    ctb::destroy(checked);
  }
  gValue->item->type = kXQCalTable;
  gValue->item->value.opaque = blob.data();
  gValue->item->count = int64_t(size);
  ZELTable* t = zelValueGetTable(gValue);
  if (!t) return 0;
  zelTableGetName(t), zelTableGetTitle(t), zelTableGetLabel(t);
  readAttributes(t, -1);
  const int64_t columns = zelTableGetNColumns(t), rows = zelTableGetNRows(t);
  for (int64_t c = -1; c <= columns && c < 16; ++c) {
    if (const char* s = zelTableGetColumnName(t, c)) (void)std::strlen(s);
    zelTableGetColumnType(t, c);
    if (c >= 0 && c < columns) readAttributes(t, c);
    for (int64_t r = -1; r <= rows && r < 16; ++r) readCells(t, r, c);
  }
  zelTableDestroy(t);
  return 0;
}
