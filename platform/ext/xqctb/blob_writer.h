// Writes table blobs: rows filled field by field, columns and attributes
// described by value. Used by the stand-in server, the tests and the
// benchmark.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "xqctb.h"

namespace ctb {

struct AttrSpec {
  std::string key;
  uint32_t type;
  std::string data;  // the data's bytes as stored (a string's NUL included)
};
AttrSpec int32Attr(const std::string& key, const std::vector<int32_t>& items);
AttrSpec int64Attr(const std::string& key, const std::vector<int64_t>& items);
AttrSpec doubleAttr(const std::string& key, const std::vector<double>& items);
AttrSpec stringAttr(const std::string& key, const std::string& text);

struct ColumnSpec {
  std::optional<std::string> name, label, format;
  int32_t type = XQCTB_INT32;
  int64_t width = 4;
  int64_t items = 1;
  int64_t maxLength = 0;
  int64_t offset = 0;
  std::vector<AttrSpec> attrs;
};

class BlobWriter {
 public:
  BlobWriter(int64_t rowSize, int64_t nRows);

  std::optional<std::string> name, title, label;
  std::vector<AttrSpec> attrs;
  std::vector<ColumnSpec> columns;

  template <class T>
  void put(int64_t row, int64_t offset, T value) {
    putBytes(row, offset, &value, sizeof value);
  }
  void putBytes(int64_t row, int64_t offset, const void* bytes, size_t n);
  // A varchar (a NUL is stored behind it) or varbinary item.
  void putVar(int64_t row, int64_t offset, const std::string& bytes, bool varchar);
  // A missing item: address 0 with the length given.
  void putVarNull(int64_t row, int64_t offset, int64_t length);

  // The blob. Header at 0, rows at sizeof(XQCtbBlobHeader), then the column
  // records, the attribute records and the texts and data.
  std::string finish() const;

 private:
  struct Patch {
    size_t at;      // in rows_
    uint64_t heap;  // offset inside the heap
  };
  int64_t rowSize_, nRows_;
  std::string rows_;
  std::string varHeap_;
  std::vector<Patch> patches_;
};

}  // namespace ctb
