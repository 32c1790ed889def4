// Table objects over table blobs.
#include "tables.h"

#include <cstring>
#include <new>
#include <vector>

namespace ctb {

namespace {

// Builds a Table over a blob without copying its contents: texts, attribute data and rows remain
// pointers into the blob, which must stay in place and outlive the table. build runs fill, which
// checks offsets and sizes through Extent before it follows them, and sets the table's operations
// only when fill succeeds. As its last step fill turns the variable-length fields into addresses
// inside the blob and records the blob's own address, so the blob must be writable. That record
// lets a later build start from the same bytes, even after they were copied elsewhere.
template <class T>
T readAt(const uint8_t* p) {
  T v;
  // Copies instead of casting, so a record need not be aligned.
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The extent of one blob: every range it hands out lies inside it.
class Extent {
 public:
  Extent(const uint8_t* base, uint64_t length) : base_(base), length_(length) {}
  const uint8_t* base() const { return base_; }
  // Subtracts only after offset is known to fit, so nothing wraps. With a length of 100, offset 96
  // and size 8 fail because 8 > 4, while offset 100 with size 0 passes.
  bool holds(uint64_t offset, uint64_t size) const { return offset <= length_ && size <= length_ - offset; }
  // A record array of n items of `size` bytes at offset.
  bool holdsArray(uint64_t offset, int64_t n, uint64_t size) const {
    // The division keeps n * size from overflowing. size must not be 0, and an empty array passes
    // at any offset.
    return n >= 0 && (n == 0 || (uint64_t(n) <= length_ / size && holds(offset, uint64_t(n) * size)));
  }
  // A NUL-terminated text at offset (0: none).
  bool text(uint64_t offset, const char** out) const {
    *out = nullptr;
    if (offset == 0) return true;
    if (offset >= length_) return false;
    // The search stops at the blob's end, so an unterminated text is refused.
    const void* nul = std::memchr(base_ + offset, '\0', length_ - offset);
    if (!nul) return false;
    *out = reinterpret_cast<const char*>(base_ + offset);
    return true;
  }

 private:
  const uint8_t* base_;
  uint64_t length_;
};

// The bytes of one item of a column type that a reader takes from the field.
int64_t itemBytes(int32_t type) {
  switch (type) {
    case XQCTB_INT32:
    case XQCTB_DATE:
      return 4;
    case XQCTB_INT64:
    case XQCTB_DOUBLE:
    case XQCTB_TIME:
    case XQCTB_DATETIME:
      return 8;
    case XQCTB_VARCHAR:
    case XQCTB_VARBINARY:
      return int64_t(sizeof(XQCtbVarField));
    default:
      // An unknown type has no least width, so fill does not refuse the column for it.
      return 0;
  }
}

// The operations receive the base pointer and cast it back to this type, so they work only on
// tables made by build. Attribute chains point into attrStore, which must not reallocate once they
// exist.
struct Table : XQCtbTable {
  XQCtbRowRef rowRef{};
  const uint8_t* rows = nullptr;
  int64_t rowSize = 0;
  XQCtbAttr* firstAttr = nullptr;
  std::vector<XQCtbColumn> columnStore;
  std::vector<XQCtbAttr> attrStore;  // the table's, then each column's
};

XQCtbAttr* findIn(XQCtbAttr* first, const char* key, int64_t keyLength) {
  // A null key with length 0 returns the head of the chain, from which a caller can walk all
  // attributes.
  if (!key) return keyLength == 0 ? first : nullptr;
  for (XQCtbAttr* a = first; a; a = a->next)
    if (keyLength >= 0 && std::strlen(a->key) == size_t(keyLength) && std::memcmp(a->key, key, size_t(keyLength)) == 0)
      return a;
  return nullptr;
}

XQCtbRowRef* rowAccess(XQCtbTable* t, int64_t row, int64_t) {
  auto* self = static_cast<Table*>(t);
  if (!self || row < 0 || row >= t->nRows) return nullptr;
  // The table has a single rowRef, so each call changes what an earlier result points to.
  self->rowRef.row = self->rows + row * self->rowSize;
  return &self->rowRef;
}

XQStatus wrapped(XQCtbTable* t, int64_t flag) {
  if (t && flag == 1) ++t->wrapCount;
  return 0;
}

XQCtbAttr* findTableAttr(XQCtbTable* t, const char* key, int64_t keyLength) {
  return t ? findIn(static_cast<Table*>(t)->firstAttr, key, keyLength) : nullptr;
}

XQCtbAttr* findColumnAttr(XQCtbColumn* c, const char* key, int64_t keyLength) {
  return c ? findIn(c->firstAttr, key, keyLength) : nullptr;
}

// Reads n attribute records at offset into `out`, chained; false when one fails.
bool readAttrs(const Extent& x, uint64_t offset, int64_t n, std::vector<XQCtbAttr>& out) {
  if (!x.holdsArray(offset, n, sizeof(XQCtbBlobAttr))) return false;
  for (int64_t i = 0; i < n; ++i) {
    const auto r = readAt<XQCtbBlobAttr>(x.base() + offset + uint64_t(i) * sizeof(XQCtbBlobAttr));
    XQCtbAttr a{};
    // A key is required, and data offset 0 is refused even when the size is 0.
    if (!x.text(r.key, &a.key) || !a.key || r.data == 0 || !x.holds(r.data, r.size)) return false;
    switch (r.type) {
      case XQCTB_ATTR_INT32:
        // The size counts bytes: 12 holds three items, 10 is refused.
        if (r.size % 4) return false;
        break;
      case XQCTB_ATTR_INT64:
      case XQCTB_ATTR_DOUBLE:
        if (r.size % 8) return false;
        break;
      case XQCTB_ATTR_STRING:
      case XQCTB_ATTR_TEXT:
        // The size is tested first, as the last byte of empty data would lie in front of it.
        if (r.size == 0 || x.base()[r.data + r.size - 1] != '\0') return false;
        break;
      default:
        break;  // kept; the reader reports its type as unknown
    }
    a.data = x.base() + r.data, a.size = r.size, a.type = r.type;
    out.push_back(a);
  }
  return true;
}

// The varchar and varbinary items of every row: each address inside the
// blob (a varchar's NUL too). With `rewrite` the words become addresses.
bool visitVarFields(Table& t, const Extent& x, uint64_t relocatedAt, bool rewrite) {
  for (const XQCtbColumn& c : t.columnStore) {
    if (c.type != XQCTB_VARCHAR && c.type != XQCTB_VARBINARY) continue;
    for (int64_t r = 0; r < t.nRows; ++r) {
      uint8_t* row = const_cast<uint8_t*>(t.rows) + r * t.rowSize;
      for (int64_t i = 0; i < c.items; ++i) {
        uint8_t* at = row + c.offset + i * int64_t(sizeof(XQCtbVarField));
        auto f = readAt<XQCtbVarField>(at);
        if (f.address == 0) continue;
        // Undoes an earlier relocation. In a new blob relocatedAt is 0 and the word is the offset,
        // say 0x200; built at 0x1000 it becomes 0x1200. A copy built at 0x5000 gets 0x1200 -
        // 0x1000 = 0x200 back and stores 0x5200. A word below relocatedAt wraps to a huge offset,
        // which holds normally refuses.
        const uint64_t offset = f.address - relocatedAt;
        if (!rewrite) {
          if (f.length < 0 || offset == 0 || !x.holds(offset, uint64_t(f.length))) return false;
          if (c.type == XQCTB_VARCHAR &&
              (!x.holds(offset, uint64_t(f.length) + 1) || x.base()[offset + uint64_t(f.length)] != '\0'))
            return false;
        } else {
          f.address = reinterpret_cast<uint64_t>(x.base()) + offset;
          // Writes the first word only, so address must lead XQCtbVarField; the length stays as it
          // was.
          std::memcpy(at, &f.address, sizeof f.address);
        }
      }
    }
  }
  return true;
}

bool fill(Table& t, uint8_t* blob) {
  // Compares the leading word with the header size before the whole header is copied.
  if (readAt<uint64_t>(blob) < sizeof(XQCtbBlobHeader)) return false;
  const auto h = readAt<XQCtbBlobHeader>(blob);
  if ( std::memcmp(h.magic, XQCTB_MAGIC, 4) != 0 || h.version != XQCTB_VERSION) return false;
  const Extent x(blob, h.length);
  if (!x.text(h.name, &t.name) || !x.text(h.title, &t.title) || !x.text(h.label, &t.label)) return false;
  if (h.nRows < 0 || h.rowSize < 0 || h.nColumns < 0) return false;
  // Rows of size 0 take the other branch, because holdsArray divides by the size.
  if (h.rowSize > 0 ? !x.holdsArray(h.rowsOffset, h.nRows, uint64_t(h.rowSize)) : !x.holds(h.rowsOffset, 0))
    return false;
  if (!x.holdsArray(h.columnsOffset, h.nColumns, sizeof(XQCtbBlobColumn))) return false;

  // Attribute nodes first, so that their addresses stay put.
  size_t nAttrs = h.nAttrs > 0 ? size_t(h.nAttrs) : 0;
  std::vector<XQCtbBlobColumn> cols(size_t(h.nColumns));
  for (size_t i = 0; i < cols.size(); ++i) {
    cols[i] = readAt<XQCtbBlobColumn>(blob + h.columnsOffset + i * sizeof(XQCtbBlobColumn));
    if (cols[i].nAttrs < 0) return false;
    nAttrs += size_t(cols[i].nAttrs);
  }
  // Bounds the reservation by what the blob could hold, so an absurd count fails here and not in
  // the allocator.
  if (nAttrs > h.length / sizeof(XQCtbBlobAttr)) return false;
  // Room for all nodes at once: next and firstAttr are addresses in this vector, and growth would
  // leave them dangling.
  t.attrStore.reserve(nAttrs);
  // Links the nodes from `from` to the current end, so it must run before the next owner's nodes
  // are added. With two table attributes and one in the first column, chain(0) links 0 to 1, and
  // chain(2) later returns node 2 alone.
  auto chain = [&](size_t from) -> XQCtbAttr* {
    for (size_t k = from; k + 1 < t.attrStore.size(); ++k) t.attrStore[k].next = &t.attrStore[k + 1];
    return from < t.attrStore.size() ? &t.attrStore[from] : nullptr;
  };
  if (!readAttrs(x, h.attrsOffset, h.nAttrs, t.attrStore)) return false;
  t.firstAttr = chain(0);

  t.columnStore.resize(cols.size() + 1);  // one more: the array exists without columns too
  for (size_t i = 0; i < cols.size(); ++i) {
    const XQCtbBlobColumn& b = cols[i];
    XQCtbColumn& c = t.columnStore[i];
    if (!x.text(b.name, &c.name) || !x.text(b.label, &c.label) || !x.text(b.format, &c.format)) return false;
    if (b.width < 0 || b.items < 0 || b.maxLength < 0 || b.offset < 0) return false;
    // The whole field inside the row, and each item wide enough for its reader.
    if (b.width < itemBytes(b.type)) return false;
    // Dividing avoids overflow in the product below: a row of 100 bytes takes at most 12 items of
    // width 8. Those 96 bytes then allow an offset up to 4.
    if (b.items > 0 && b.width > 0 && (b.width > h.rowSize || b.items > h.rowSize / b.width)) return false;
    if (b.offset > h.rowSize || b.width * b.items > h.rowSize - b.offset) return false;
    c.type = b.type, c.width = b.width, c.items = b.items, c.maxLength = b.maxLength, c.offset = b.offset;
    c.findAttribute = findColumnAttr;
    const size_t from = t.attrStore.size();
    if (!readAttrs(x, b.attrsOffset, b.nAttrs, t.attrStore)) return false;
    c.firstAttr = chain(from);
  }
  // Drops the spare element but keeps the storage, so data() is not null for a table without
  // columns.
  t.columnStore.pop_back();

  t.rows = blob + h.rowsOffset;
  t.rowSize = h.rowSize;
  t.nRows = h.nRows;
  t.nColumns = h.nColumns;
  // Checks every field before the second pass writes any, so a refused blob is left unchanged.
  // Both passes read the rows and counts set just above.
  if (!visitVarFields(t, x, h.relocatedAt, false)) return false;
  visitVarFields(t, x, h.relocatedAt, true);
  const uint64_t at = reinterpret_cast<uint64_t>(blob);
  // Has to match the words just rewritten, or the next build would work out wrong offsets from
  // them.
  std::memcpy(blob + offsetof(XQCtbBlobHeader, relocatedAt), &at, sizeof at);
  return true;
}

}  // namespace

// Returns null for a null blob, a refused one or lack of memory. The blob must really hold as many
// bytes as its header declares, and it stays the caller's to free.
XQCtbTable* build(void* blob) {
  if (!blob) return nullptr;
  auto* t = new (std::nothrow) Table();
  if (!t) return nullptr;
  bool ok = false;
  // The vectors in fill may throw; a half-filled table is then deleted like a refused one.
  try {
    ok = fill(*t, static_cast<uint8_t*>(blob));
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) {
    delete t;
    return nullptr;
  }
  t->columns = t->columnStore.data();
  t->rowAccess = rowAccess;
  t->wrapped = wrapped;
  t->findAttribute = findTableAttr;
  return t;
}

// Deletes as Table so that the vectors go too; the blob is not touched, and null does nothing.
void destroy(XQCtbTable* table) { delete static_cast<Table*>(table); }

}  // namespace ctb
