// Table blobs for the stand-in server, the tests and the benchmark.
#include "blob_writer.h"

namespace ctb {

namespace {

// Collects rows, columns and attributes by value and lays them out as one blob in finish. Until
// then a variable-length item sits in varHeap_, and a patch remembers which row field is to
// receive its offset. finish fixes the offsets of the record arrays first, because the heap starts
// behind them, then fills the heap while it builds the records that point into it. The header goes
// out with its length known only after the last text has been added.
template <class T>
AttrSpec numeric(const std::string& key, uint32_t type, const std::vector<T>& items) {
  return {key, type, std::string(reinterpret_cast<const char*>(items.data()), items.size() * sizeof(T))};
}

// Rounds up to a multiple of eight: 13 gives 20 & ~7 = 16, and 8 stays 8.
size_t padded(size_t n) { return (n + 7) & ~size_t(7); }

// Texts and data behind the records; offsets are final once the heap's
// start is known.
class Heap {
 public:
  explicit Heap(uint64_t start) : start_(start) {}
  uint64_t add(const void* bytes, size_t n) {
    const uint64_t at = start_ + bytes_.size();
    bytes_.append(static_cast<const char*>(bytes), n);
    bytes_.resize(padded(bytes_.size()), '\0');
    return at;
  }
  // Offset 0 means no text, while an empty text still takes a NUL and gets an offset of its own.
  uint64_t text(const std::optional<std::string>& t) { return t ? add(t->c_str(), t->size() + 1) : 0; }
  const std::string& bytes() const { return bytes_; }

 private:
  uint64_t start_;
  std::string bytes_;
};

XQCtbBlobAttr attrRecord(Heap& heap, const AttrSpec& a) {
  XQCtbBlobAttr r{};
  r.key = heap.text(a.key);
  r.data = heap.add(a.data.data(), a.data.size());
  r.size = a.data.size();
  r.type = a.type;
  return r;
}

template <class T>
void append(std::string& out, const T& record) {
  out.append(reinterpret_cast<const char*>(&record), sizeof record);
}

}  // namespace

AttrSpec int32Attr(const std::string& key, const std::vector<int32_t>& items) {
  return numeric(key, XQCTB_ATTR_INT32, items);
}
AttrSpec int64Attr(const std::string& key, const std::vector<int64_t>& items) {
  return numeric(key, XQCTB_ATTR_INT64, items);
}
AttrSpec doubleAttr(const std::string& key, const std::vector<double>& items) {
  return numeric(key, XQCTB_ATTR_DOUBLE, items);
}
AttrSpec stringAttr(const std::string& key, const std::string& text) {
  // The size + 1 takes in the terminating NUL, which the reader requires as the last byte of a
  // string attribute.
  return {key, XQCTB_ATTR_STRING, std::string(text.c_str(), text.size() + 1)};
}

BlobWriter::BlobWriter(int64_t rowSize, int64_t nRows)
    : rowSize_(rowSize), nRows_(nRows), rows_(size_t(rowSize * nRows), '\0') {}

void BlobWriter::putBytes(int64_t row, int64_t offset, const void* bytes, size_t n) {
  std::memcpy(&rows_[size_t(row * rowSize_ + offset)], bytes, n);
}

void BlobWriter::putVar(int64_t row, int64_t offset, const std::string& bytes, bool varchar) {
  // The heap's place in the blob is not known yet, so only the position is noted. For the varchar
  // "abc", four bytes are stored and padded to eight, while the length written is 3.
  patches_.push_back({size_t(row * rowSize_ + offset), varHeap_.size()});
  varHeap_ += bytes;
  if (varchar) varHeap_ += '\0';
  varHeap_.resize(padded(varHeap_.size()), '\0');
  put<int64_t>(row, offset + 8, int64_t(bytes.size()));
}

void BlobWriter::putVarNull(int64_t row, int64_t offset, int64_t length) {
  put<uint64_t>(row, offset, 0);
  put<int64_t>(row, offset + 8, length);
}

std::string BlobWriter::finish() const {
  // relocatedAt stays 0, which tells the reader that the address words are plain offsets from the
  // blob's start.
  XQCtbBlobHeader h{};
  std::memcpy(h.magic, XQCTB_MAGIC, 4);
  h.version = XQCTB_VERSION;
  h.nColumns = int64_t(columns.size());
  h.nRows = nRows_;
  h.rowSize = rowSize_;
  h.rowsOffset = sizeof h;
  h.columnsOffset = h.rowsOffset + padded(rows_.size());
  // Counts the columns' attributes too, since they all lie ahead of the heap; h.nAttrs covers the
  // table's own only.
  size_t nAttrs = attrs.size();
  for (const auto& c : columns) nAttrs += c.attrs.size();
  h.attrsOffset = h.columnsOffset + columns.size() * sizeof(XQCtbBlobColumn);
  h.nAttrs = int64_t(attrs.size());
  Heap heap(h.attrsOffset + nAttrs * sizeof(XQCtbBlobAttr));

  const uint64_t varStart = heap.add(varHeap_.data(), varHeap_.size());
  // Patches a copy, so finish can be called again.
  std::string rows = rows_;
  for (const Patch& p : patches_) {
    const uint64_t at = varStart + p.heap;
    std::memcpy(&rows[p.at], &at, sizeof at);
  }
  h.name = heap.text(name), h.title = heap.text(title), h.label = heap.text(label);

  std::string columnRecords, attrRecords;
  for (const auto& a : attrs) append(attrRecords, attrRecord(heap, a));
  // Column attributes follow the table's in column order. With one table attribute and columns
  // holding 2 and 0, the columns start at records 1 and 3.
  uint64_t nextAttr = h.attrsOffset + attrs.size() * sizeof(XQCtbBlobAttr);
  for (const auto& c : columns) {
    XQCtbBlobColumn r{};
    r.name = heap.text(c.name), r.label = heap.text(c.label), r.format = heap.text(c.format);
    r.type = c.type, r.width = c.width, r.items = c.items, r.maxLength = c.maxLength, r.offset = c.offset;
    r.attrsOffset = nextAttr, r.nAttrs = int64_t(c.attrs.size());
    nextAttr += c.attrs.size() * sizeof(XQCtbBlobAttr);
    for (const auto& a : c.attrs) append(attrRecords, attrRecord(heap, a));
    append(columnRecords, r);
  }

  std::string out;
  h.length = h.attrsOffset + attrRecords.size() + heap.bytes().size();
  append(out, h);
  out += rows;
  // Adds the padding that columnsOffset already counts; without it the column records would start
  // too early.
  out.resize(padded(out.size()), '\0');
  out += columnRecords;
  out += attrRecords;
  out += heap.bytes();
  return out;
}

}  // namespace ctb
