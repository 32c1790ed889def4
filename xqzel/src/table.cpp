// Result tables: wrapping a table value and reading the table object in
// place (metadata, attributes, columns and cells).
#include "table.h"

#include <algorithm>
#include <cstring>

#include "plov_host.h"
#include "xq/chars.h"
#include "xq/log.h"
#include "zelz.h"
#include "zelz_kernel.h"

using namespace xq;
using namespace zel;

namespace {

constexpr const char* kTableTypeName = "table";
constexpr const char* kTablePoolName = "ZELTable pool";

// One getter call: the morph, then (with a table) a cleared last-error
// text. ok() is false when the morph failed (raised) or there is no table.
class Call {
 public:
  // The morph comes first and is checked even for a null table, so a failed morph is raised in
  // both cases. With a table, the old error text is wiped, so an empty text after a getter that
  // got past the morph means that no failure was recorded. When the morph fails, the previous text
  // stays. Calls can nest, as in asString, and the inner one then clears the text again.
  explicit Call(ZELTable* t) : t_(t), morph_(Exported_XQHandle) {
    ok_ = morph_.okOrRaise() && t;
    if (ok_) t->hdr.lastError[0] = '\0';
  }
  bool ok() const { return ok_; }

 private:
  ZELTable* t_;
  Morph morph_;
  bool ok_ = false;
};

// Renders the status into the table's last-error text; returns false.
template <class... A>
bool fail(ZELTable* t, XQStatus status, A... inserts) {
  // The false result is there for the comma expressions below: "return fail(...), nullptr" records
  // the status, drops the false and returns the caller's own failure value.
  setLastError(&t->hdr, status, inserts...);
  return false;
}

// The descriptor of a column: the table object and its descriptors, then
// the index (the range status with inserts column, 0, columns - 1).
XQCtbColumn* columnOf(ZELTable* t, int64_t column, XQStatus rangeStatus) {
  // The object check has to come before the range check, because nColumns is read from the table
  // object. A lost object and a bad index therefore leave different statuses.
  if (!t->table || !t->table->columns) return fail(t, ZEL_LOST_OBJECT), nullptr;
  const int64_t n = t->table->nColumns;
  // With 3 columns, index 3 fails and the inserts read 3, 0, 2. With no columns every index fails
  // and the upper bound reads -1.
  if (column < 0 || column >= n) return fail(t, rangeStatus, int(column), 0, int(n - 1)), nullptr;
  return &t->table->columns[column];
}

// Where an attribute is looked up: the table (column < 0 is never a
// column here; `onColumn` tells) or one column.
struct Site {
  bool onColumn;
  int64_t column;
  // Stays null until findAttr resolves the column, so columnName() gives an empty text before that
  // and for table attributes.
  XQCtbColumn* desc = nullptr;
  const char* columnName() const { return desc && desc->name ? desc->name : ""; }
};

XQCtbAttr* findAttr(ZELTable* t, Site& s, const char* key) {
  const int64_t keyLength = key ? int64_t(std::strlen(key)) : 0;
  if (!s.onColumn) {
    if (!t->table) return fail(t, ZEL_LOST_OBJECT), nullptr;
    // A null key would ask for the first attribute: it names none.
    XQCtbAttr* a = key && t->table->findAttribute ? t->table->findAttribute(t->table, key, keyLength) : nullptr;
    if (!a) fail(t, ZEL_TABLE_ATTR_MISSING, key ? key : "");
    return a;
  }
  // A bad column index has already been recorded by columnOf, so no second status is set over it.
  if (!(s.desc = columnOf(t, s.column, ZEL_INDEX))) return nullptr;
  XQCtbAttr* a = key && s.desc->findAttribute ? s.desc->findAttribute(s.desc, key, keyLength) : nullptr;
  if (!a) fail(t, ZEL_COLUMN_ATTR_MISSING, s.columnName(), key ? key : "");
  return a;
}

// Both branches return false from fail; the callers ignore it and use this for the recorded status
// alone.
bool unknownType(ZELTable* t, const Site& s, const XQCtbAttr* a) {
  return s.onColumn ? fail(t, ZEL_COLUMN_ATTR_TYPE, s.columnName(), int(a->type))
                    : fail(t, ZEL_TABLE_ATTR_TYPE, int(a->type));
}

// The array form is derived from the byte size, since the attribute type is the same for one
// number or many. An int32 attribute of 12 bytes is "int32-array", while one of 4 bytes is
// "int32", even if it was meant as an array of one. The returned names are literals, so the caller
// has nothing to free.
const char* attrType(ZELTable* t, Site s, const char* key) {
  Call call(t);
  if (!call.ok()) return "unknown";
  XQCtbAttr* a = findAttr(t, s, key);
  if (!a) return "unknown";
  switch (a->type) {
    case XQCTB_ATTR_INT32:
      return a->size > 4 ? "int32-array" : "int32";
    case XQCTB_ATTR_INT64:
      return a->size > 8 ? "int64-array" : "int64";
    case XQCTB_ATTR_DOUBLE:
      return a->size > 8 ? "double-array" : "double";
    case XQCTB_ATTR_STRING:
    case XQCTB_ATTR_TEXT:
      return "string";
    default:
      unknownType(t, s, a);
      return "unknown";
  }
}

// Numbers are counted by dividing the byte size by the element size: 24 bytes are 6 int32 items or
// 3 int64 or double items. A text counts as one item whatever its length. A result of 0 can also
// mean failure, which the last-error text tells apart.
int64_t attrNItems(ZELTable* t, Site s, const char* key) {
  Call call(t);
  if (!call.ok()) return 0;
  XQCtbAttr* a = findAttr(t, s, key);
  if (!a) return 0;
  switch (a->type) {
    case XQCTB_ATTR_INT32:
      return int64_t(a->size / 4);
    case XQCTB_ATTR_INT64:
    case XQCTB_ATTR_DOUBLE:
      return int64_t(a->size / 8);
    case XQCTB_ATTR_STRING:
    case XQCTB_ATTR_TEXT:
      return 1;
    default:
      unknownType(t, s, a);
      return 0;
  }
}

// Item `item` of a numeric attribute of type `type`; 0 on failure.
template <class T>
T attrItem(ZELTable* t, Site s, const char* key, int64_t item, uint32_t type) {
  // T and type must describe the same element: T sets the item count and the byte step, type is
  // what the attribute is checked against. A valid item may itself be 0, so only the last-error
  // text separates it from a failure.
  Call call(t);
  if (!call.ok()) return T(0);
  XQCtbAttr* a = findAttr(t, s, key);
  if (!a) return T(0);
  // The match is exact, with no widening: asking for an int64 item of an int32 attribute fails.
  // The key can go into the message as it is, because findAttr has already turned a null key away.
  if (a->type != type) {
    s.onColumn ? fail(t, ZEL_COLUMN_ATTR_OTHER, key, s.columnName()) : fail(t, ZEL_TABLE_ATTR_OTHER, key);
    return T(0);
  }
  // Whole items only: 20 bytes hold two 8-byte items, so items 0 and 1 pass and item 2 is out of
  // range.
  const int64_t items = int64_t(a->size / sizeof(T));
  if (item < 0 || item >= items || !a->data) {
    s.onColumn ? fail(t, ZEL_COLUMN_ATTR_ITEM, key, s.columnName()) : fail(t, ZEL_TABLE_ATTR_ITEM, key);
    return T(0);
  }
  T v;
  // The bytes are copied out rather than read through a T pointer, so the data needs no particular
  // alignment.
  std::memcpy(&v, static_cast<const uint8_t*>(a->data) + item * int64_t(sizeof(T)), sizeof v);
  return v;
}

// Hands out the attribute's own data, not a copy: the text belongs to the table object and goes
// away with it.
const char* attrString(ZELTable* t, Site s, const char* key) {
  Call call(t);
  if (!call.ok()) return nullptr;
  XQCtbAttr* a = findAttr(t, s, key);
  if (!a) return nullptr;
  if (a->type != XQCTB_ATTR_STRING && a->type != XQCTB_ATTR_TEXT) {
    s.onColumn ? fail(t, ZEL_COLUMN_ATTR_OTHER, key, s.columnName()) : fail(t, ZEL_TABLE_ATTR_OTHER, key);
    return nullptr;
  }
  return static_cast<const char*>(a->data);
}

// The decimal text of a 64-bit number in the table's number text. The
// number comes from `get`, called under the same morph, which does the
// checks and sets the last-error text; a missing table gives null.
template <class Get>
const char* asString(ZELTable* t, Get get) {
  // The result lies in t->text, one buffer per table, so the next number rendered as text for the
  // same table overwrites it. A caller that needs two such texts at once has to copy the first.
  Call call(t);
  if (!call.ok()) return nullptr;
  // The getter makes a nested Call on the same table and leaves its own error text. A failed
  // getter returns 0, so the caller then gets the text "0" with the error set, not a null pointer.
  const int64_t v = get();
  int64_t n = 0;
  zelzFormatBuff(formatLocale(&t->hdr), wide(U"%lld"), 0, t->text, ZEL_TABLE_TEXT_SIZE, &n, (long long)v);
  // The reported length is clamped before it is used as an index: a negative one gives an empty
  // text, and one equal to the buffer size puts the terminator on the last byte.
  t->text[std::clamp<int64_t>(n, 0, ZEL_TABLE_TEXT_SIZE - 1)] = '\0';
  const char* p = t->text;
  while (*p && xqnlsisspace(static_cast<unsigned char>(*p))) ++p;
  // Leading blanks are skipped, not removed, so the result may point past the start of t->text.
  return p;
}

// The field of a cell after the checks in their order: table, column,
// row, item, row access, type. `item` < 0 asks for a single value (item 0
// of a column with at least one item).
const uint8_t* cellField(ZELTable* t, int64_t row, int64_t column, int64_t item, std::initializer_list<int32_t> types,
                         XQCtbColumn** out = nullptr) {
  // Returns a pointer to the raw bytes of the field; the caller must read them with a type that
  // fits the column. The descriptor goes to `out` only when all checks pass, so it may be used
  // once the result is known to be non-null.
  XQCtbColumn* c = columnOf(t, column, ZEL_COLUMN_INDEX);
  if (!c) return nullptr;
  const int64_t rows = t->table->nRows;
  if (row < 0 || row >= rows) return fail(t, ZEL_ROW_INDEX, int(column), 0, int(rows - 1)), nullptr;
  // Any negative item selects the single form. That is why array getters must not pass a caller's
  // negative item straight through.
  const bool single = item < 0;
  if (single ? c->items < 1 : item >= c->items)
    return fail(t, ZEL_ELEMENT_INDEX, int(column), 0, int(c->items - 1)), nullptr;
  // The row is fetched only after the index checks, so rowAccess is asked only for rows from 0 to
  // rows - 1.
  XQCtbRowRef* ref = t->table->rowAccess ? t->table->rowAccess(t->table, row, 0) : nullptr;
  if (!ref || !ref->row) return fail(t, ZEL_ROW_READ, int(row)), nullptr;
  // The type is checked last: a wrong index on a column of the wrong type is reported as the index
  // error.
  if (std::find(types.begin(), types.end(), c->type) == types.end()) return fail(t, ZEL_CELL_TYPE, int(row)), nullptr;
  if (out) *out = c;
  // This two-way size fits just the fixed-size numbers. Text and binary getters pass -1 and so
  // never step by it; an array getter for them would need its own step.
  const int64_t itemSize = c->type == XQCTB_INT32 || c->type == XQCTB_DATE ? 4 : 8;
  // For an int32 column at offset 16, item 3 lies at byte 16 + 3 * 4 = 28 of the row. A single
  // value lies at byte 16.
  return ref->row + c->offset + (single ? 0 : item * itemSize);
}

// Array getters pass their item through this: a negative one is out of range, never "single".
template <class T>
T cellValue(ZELTable* t, int64_t row, int64_t column, int64_t item, std::initializer_list<int32_t> types) {
  // sizeof(T) bytes are copied from the field, so T must have the size of the accepted column
  // types: 4 bytes for int32 and date, 8 for int64, double, time and datetime.
  Call call(t);
  if (!call.ok()) return T(0);
  const uint8_t* f = cellField(t, row, column, item, types);
  if (!f) return T(0);
  T v;
  std::memcpy(&v, f, sizeof v);
  return v;
}

// The record of length and address for a varying-length value is copied out of the row, as the
// field may not be aligned for it. The value's bytes themselves are elsewhere, at the address.
XQCtbVarField varField(const uint8_t* f) {
  XQCtbVarField v;
  std::memcpy(&v, f, sizeof v);
  return v;
}

// Column metadata: `read` takes the descriptor; failure gives `none`.
template <class T, class Read>
T columnMeta(ZELTable* t, int64_t column, T none, Read read) {
  // `read` runs only with a descriptor that passed the range check, so the lambdas need no checks
  // on the column of their own. Texts they return are the descriptor's, not copies.
  Call call(t);
  if (!call.ok()) return none;
  XQCtbColumn* c = columnOf(t, column, ZEL_INDEX);
  return c ? read(*c) : none;
}

// Releases what a wrap gathered, in order: table object, interface,
// extension, pool.
void releaseGathered(XQCtbInterface* iface, XQCtbTable* table, XQCtbExt* ext, XQPool* pool) {
  // Any of the four may still be null, depending on how far the wrap got. The table object is
  // destroyed through the interface that built it, so it must go first; the interface in turn came
  // from the extension. The last two calls rely on destroyObject accepting null.
  if (iface && table && iface->destroyTable) iface->destroyTable(nullptr, nullptr, &table);
  if (iface && iface->destroy) iface->destroy(&iface);
  destroyObject(ext);
  destroyObject(pool);
}

}  // namespace

extern "C" {

// The first index is the column's type code, the second is 1 for a column with more than one item.
// The rows must stay in the order of the type codes, because zelTableGetColumnType indexes them
// directly.
const char* const ZELColumnType[14][2] = {
    {"int32", "int32-array"},       {"int64", "int64-array"},
    {"double", "double-array"},     {"char", "char-array"},
    {"varchar", "varchar-array"},   {"decsext", "decsext-array"},
    {"binary", "binary-array"},     {"varbinary", "varbinary-array"},
    {"date", "date-array"},         {"time", "time-array"},
    {"datetime", "datetime-array"}, {"zov-date", "zov-date-array"},
    {"zov-time", "zov-time-array"}, {"zov-datetime", "zov-datetime-array"},
};

// Builds the table in stages: pool, extension, interface, table object, then the ZELTable record
// in that pool. Errors go to the value's last-error text, since the caller gets no table to ask.
// The caller ends the table with zelTableDestroy.
ZELTable* zelValueGetTable(ZELValue* v) {
  if (!v) return nullptr;
  v->hdr.lastError[0] = '\0';
  XQHndlp h = Exported_XQHandle;
  Morph morph(h);
  if (!morph.okOrRaise()) return nullptr;
  XQPool* pool = nullptr;
  XQCtbExt* ext = nullptr;
  XQCtbInterface* iface = nullptr;
  XQCtbTable* object = nullptr;
  // For failures up to the allocation of the record. It captures by reference, so it releases
  // whatever has been gathered at the moment of the call.
  auto fail = [&](XQStatus status, auto... inserts) -> ZELTable* {
    setLastError(&v->hdr, status, inserts...);
    releaseGathered(iface, object, ext, pool);
    return nullptr;
  };
  if (!v->item) return fail(ZEL_LOST_OBJECT);
  pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, v->hdr.jnl, kTablePoolName);
  if (!pool) return fail(ZEL_POOL_CREATE, wide(U"ZELTable"));
  ext = reinterpret_cast<XQCtbExt*>(service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, wide(U"xqctb"), 5, v->hdr.jnl));
  if (!ext) return fail(ZEL_EXT_LOAD, wide(U"xqCtb"));
  void* block[5] = {};
  iface = ext->getInterface ? ext->getInterface(ext, block, v->hdr.jnl) : nullptr;
  if (!iface) return fail(ZEL_EXT_OBJECT, wide(U"xqCtb"));
  // Only a table value's slot holds a blob; another type's is a number or a text.
  const void* blob = v->item->type == kXQCalTable ? v->item->value.opaque : nullptr;
  // A value of another type and a blob the interface can't build from end in the same status.
  if (!blob || !iface->build || !(object = iface->build(iface, blob))) return fail(ZEL_NO_TABLE);
  // The zero fill matters: the base64 getter takes a null buffer with capacity 0 as "none yet",
  // and the cursors start out empty.
  auto* t = static_cast<ZELTable*>(zelz::poolAlloc(pool, sizeof(ZELTable), POOL_ZERO_FILL));
  if (!t) return fail(ZEL_NOMEM, wide(U"ZELTable"));

  t->iface = iface, t->ext = ext, t->hdr.pool = pool;
  t->hdr.jnl = v->hdr.jnl, t->hdr.options = v->hdr.options, t->hdr.locale = v->hdr.locale;
  // From here the record holds everything gathered, so a later failure must go through
  // zelTableDestroy. Calling the local fail as well would release the same objects twice.
  t->table = object;
  const size_t columns = size_t(object->nColumns > 0 ? object->nColumns : 0);
  // One slot more than there are columns, so a table without columns still asks for a non-empty
  // block and a null result can be taken as out of memory.
  t->firstColumnAttrs = static_cast<XQCtbAttr**>(zelz::poolAlloc(pool, (columns + 1) * sizeof(XQCtbAttr*), POOL_ZERO_FILL));
  t->columnCursors = static_cast<XQCtbAttr**>(zelz::poolAlloc(pool, (columns + 1) * sizeof(XQCtbAttr*), POOL_ZERO_FILL));
  if (!t->firstColumnAttrs || !t->columnCursors) {
    setLastError(&v->hdr, ZEL_NOMEM, wide(U"ZELTable"));
    zelTableDestroy(t);
    return nullptr;
  }
  // A null key with length 0 asks for the first attribute. firstAttr keeps that start while
  // attrCursor moves along the list with each key handed out.
  if (object->findAttribute) t->firstAttr = t->attrCursor = object->findAttribute(object, nullptr, 0);
  for (size_t i = 0; i < columns; ++i) {
    XQCtbColumn& c = object->columns[i];
    if (c.findAttribute) t->firstColumnAttrs[i] = t->columnCursors[i] = c.findAttribute(&c, nullptr, 0);
  }
  if (object->wrapped) object->wrapped(object, 1);
  // Set as the last step, so a record that carries the type name has been built completely.
  t->hdr.typeName = kTableTypeName;
  return t;
}

// Takes the same order as releaseGathered, and also serves a wrap that failed after the record was
// made. When the morph fails, it returns with nothing released. The pool has to go last because
// the record, whose fields are read here, lives in it.
void zelTableDestroy(ZELTable* t) {
  if (!t) return;
  Morph morph(Exported_XQHandle);
  if (!morph.okOrRaise()) return;
  if (t->iface && t->table && t->iface->destroyTable) t->iface->destroyTable(nullptr, nullptr, &t->table);
  if (t->iface && t->iface->destroy) t->iface->destroy(&t->iface);
  destroyObject(t->ext);
  // The journal, options and locale are the value's; the pool frees the
  // record and every buffer of the table.
  destroyPoolOwner(&t->hdr, sizeof *t);
}

int zelTableIsNULL(ZELTable* t) { return isNull(t ? &t->hdr : nullptr); }
const char* zelTableGetTypeName(ZELTable* t) { return typeName(t ? &t->hdr : nullptr); }
const char* zelTableGetSOptions(ZELTable* t) { return options(t ? &t->hdr : nullptr); }
// Goes to the header without a Call, as a Call would wipe the very text that is asked for.
const char* zelTableGetLastErrorMessage(ZELTable* t) { return lastError(t ? &t->hdr : nullptr); }

// Metadata.
#define ZEL_TABLE_FIELD(fn, T, none, field)                              \
  T fn(ZELTable* t) {                                                    \
    Call call(t);                                                        \
    if (!call.ok()) return none;                                         \
    if (!t->table) return fail(t, ZEL_LOST_OBJECT), none;                \
    return t->table->field;                                              \
  }
// Each use expands to a getter with its own Call and object check. The texts are the table
// object's own, and a count of 0 may be a real one or a failure, which the last-error text tells
// apart.
ZEL_TABLE_FIELD(zelTableGetName, const char*, nullptr, name)
ZEL_TABLE_FIELD(zelTableGetLabel, const char*, nullptr, label)
ZEL_TABLE_FIELD(zelTableGetTitle, const char*, nullptr, title)
ZEL_TABLE_FIELD(zelTableGetNColumns, int64_t, 0, nColumns)
ZEL_TABLE_FIELD(zelTableGetNRows, int64_t, 0, nRows)
#undef ZEL_TABLE_FIELD

// Table attributes.
const char* zelTableGetNextAttributeKey(ZELTable* t) {
  Call call(t);
  if (!call.ok()) return nullptr;
  if (!t->table) return fail(t, ZEL_LOST_OBJECT), nullptr;
  // Each call hands out one key and moves on, so the walk is state of the table that all its users
  // share. After the last key the cursor is null and further calls return null with an empty error
  // text.
  XQCtbAttr* a = t->attrCursor;
  if (!a) return nullptr;
  t->attrCursor = a->next;
  return a->key;
}
// The 0 is a filler: with onColumn false the column number isn't read.
const char* zelTableGetAttributeType(ZELTable* t, const char* key) { return attrType(t, {false, 0}, key); }
int64_t zelTableGetAttributeNItems(ZELTable* t, const char* key) { return attrNItems(t, {false, 0}, key); }
int32_t zelTableGetInt32ArrayAttributeItem(ZELTable* t, const char* key, int64_t item) {
  return attrItem<int32_t>(t, {false, 0}, key, item, XQCTB_ATTR_INT32);
}
int64_t zelTableGetInt64ArrayAttributeItem(ZELTable* t, const char* key, int64_t item) {
  return attrItem<int64_t>(t, {false, 0}, key, item, XQCTB_ATTR_INT64);
}
double zelTableGetDoubleArrayAttributeItem(ZELTable* t, const char* key, int64_t item) {
  return attrItem<double>(t, {false, 0}, key, item, XQCTB_ATTR_DOUBLE);
}
const char* zelTableGetInt64ArrayAttributeItemAsString(ZELTable* t, const char* key, int64_t item) {
  return asString(t, [&] { return zelTableGetInt64ArrayAttributeItem(t, key, item); });
}
// Reads item 0, so on an array attribute it gives the first number rather than an error.
int32_t zelTableGetInt32Attribute(ZELTable* t, const char* key) { return zelTableGetInt32ArrayAttributeItem(t, key, 0); }
int64_t zelTableGetInt64Attribute(ZELTable* t, const char* key) { return zelTableGetInt64ArrayAttributeItem(t, key, 0); }
double zelTableGetDoubleAttribute(ZELTable* t, const char* key) { return zelTableGetDoubleArrayAttributeItem(t, key, 0); }
const char* zelTableGetInt64AttributeAsString(ZELTable* t, const char* key) {
  return zelTableGetInt64ArrayAttributeItemAsString(t, key, 0);
}
const char* zelTableGetStringAttribute(ZELTable* t, const char* key) { return attrString(t, {false, 0}, key); }

// Column attributes.
const char* zelTableGetNextColumnAttributeKey(ZELTable* t, int64_t column) {
  Call call(t);
  // The range check must pass before the cursor array is indexed. Each column has a cursor of its
  // own, so walks over different columns don't disturb each other.
  if (!call.ok() || !columnOf(t, column, ZEL_INDEX) || !t->columnCursors) return nullptr;
  XQCtbAttr* a = t->columnCursors[column];
  if (!a) return nullptr;
  t->columnCursors[column] = a->next;
  return a->key;
}
const char* zelTableGetColumnAttributeType(ZELTable* t, int64_t column, const char* key) {
  return attrType(t, {true, column}, key);
}
int64_t zelTableGetColumnAttributeNItems(ZELTable* t, int64_t column, const char* key) {
  return attrNItems(t, {true, column}, key);
}
int32_t zelTableGetColumnInt32ArrayAttributeItem(ZELTable* t, int64_t column, const char* key, int64_t item) {
  return attrItem<int32_t>(t, {true, column}, key, item, XQCTB_ATTR_INT32);
}
int64_t zelTableGetColumnInt64ArrayAttributeItem(ZELTable* t, int64_t column, const char* key, int64_t item) {
  return attrItem<int64_t>(t, {true, column}, key, item, XQCTB_ATTR_INT64);
}
double zelTableGetColumnDoubleArrayAttributeItem(ZELTable* t, int64_t column, const char* key, int64_t item) {
  return attrItem<double>(t, {true, column}, key, item, XQCTB_ATTR_DOUBLE);
}
const char* zelTableGetColumnInt64ArrayAttributeItemAsString(ZELTable* t, int64_t column, const char* key,
                                                              int64_t item) {
  return asString(t, [&] { return zelTableGetColumnInt64ArrayAttributeItem(t, column, key, item); });
}
int32_t zelTableGetColumnInt32Attribute(ZELTable* t, int64_t column, const char* key) {
  return zelTableGetColumnInt32ArrayAttributeItem(t, column, key, 0);
}
int64_t zelTableGetColumnInt64Attribute(ZELTable* t, int64_t column, const char* key) {
  return zelTableGetColumnInt64ArrayAttributeItem(t, column, key, 0);
}
double zelTableGetColumnDoubleAttribute(ZELTable* t, int64_t column, const char* key) {
  return zelTableGetColumnDoubleArrayAttributeItem(t, column, key, 0);
}
const char* zelTableGetColumnInt64AttributeAsString(ZELTable* t, int64_t column, const char* key) {
  return zelTableGetColumnInt64ArrayAttributeItemAsString(t, column, key, 0);
}
const char* zelTableGetColumnStringAttribute(ZELTable* t, int64_t column, const char* key) {
  return attrString(t, {true, column}, key);
}

// Column metadata.
const char* zelTableGetColumnName(ZELTable* t, int64_t column) {
  return columnMeta<const char*>(t, column, nullptr, [](const XQCtbColumn& c) { return c.name; });
}
const char* zelTableGetColumnLabel(ZELTable* t, int64_t column) {
  return columnMeta<const char*>(t, column, nullptr, [](const XQCtbColumn& c) { return c.label; });
}
const char* zelTableGetColumnFormat(ZELTable* t, int64_t column) {
  return columnMeta<const char*>(t, column, nullptr, [](const XQCtbColumn& c) { return c.format; });
}
const char* zelTableGetColumnType(ZELTable* t, int64_t column) {
  return columnMeta<const char*>(t, column, "unknown", [](const XQCtbColumn& c) {
    // Keeps the type code inside the rows of ZELColumnType. An unknown code gives "unknown"
    // without an error text, unlike a bad column index, which gives the same word with one.
    if (c.type < 0 || c.type > XQCTB_ZOV_DATETIME) return "unknown";
    return ZELColumnType[c.type][c.items > 1 ? 1 : 0];
  });
}
int64_t zelTableGetColumnWidth(ZELTable* t, int64_t column) {
  return columnMeta<int64_t>(t, column, 0, [](const XQCtbColumn& c) {
    // For the varying types the answer is the longest value the column may hold, since the row
    // keeps only a length and an address for them.
    return c.type == XQCTB_VARCHAR || c.type == XQCTB_VARBINARY ? c.maxLength : c.width;
  });
}
int64_t zelTableGetColumnArrayNItems(ZELTable* t, int64_t column) {
  return columnMeta<int64_t>(t, column, 0, [](const XQCtbColumn& c) { return c.items; });
}

// Cells.
int32_t zelTableGetCellInt32Value(ZELTable* t, int64_t row, int64_t column) {
  return cellValue<int32_t>(t, row, column, -1, {XQCTB_INT32});
}
int32_t zelTableGetCellInt32ArrayValue(ZELTable* t, int64_t row, int64_t column, int64_t item) {
  // INT64_MAX is at or above any item count, so a negative item ends in the item range error.
  // Passed on as it is, -1 would quietly read item 0.
  return cellValue<int32_t>(t, row, column, item < 0 ? INT64_MAX : item, {XQCTB_INT32});
}
int64_t zelTableGetCellInt64Value(ZELTable* t, int64_t row, int64_t column) {
  return cellValue<int64_t>(t, row, column, -1, {XQCTB_INT64});
}
int64_t zelTableGetCellInt64ArrayValue(ZELTable* t, int64_t row, int64_t column, int64_t item) {
  return cellValue<int64_t>(t, row, column, item < 0 ? INT64_MAX : item, {XQCTB_INT64});
}
const char* zelTableGetCellInt64ValueAsString(ZELTable* t, int64_t row, int64_t column) {
  return asString(t, [&] { return zelTableGetCellInt64Value(t, row, column); });
}
const char* zelTableGetCellInt64ArrayValueAsString(ZELTable* t, int64_t row, int64_t column, int64_t item) {
  return asString(t, [&] { return zelTableGetCellInt64ArrayValue(t, row, column, item); });
}
double zelTableGetCellDoubleValue(ZELTable* t, int64_t row, int64_t column) {
  return cellValue<double>(t, row, column, -1, {XQCTB_DOUBLE});
}
double zelTableGetCellDoubleArrayValue(ZELTable* t, int64_t row, int64_t column, int64_t item) {
  return cellValue<double>(t, row, column, item < 0 ? INT64_MAX : item, {XQCTB_DOUBLE});
}

const char* zelTableGetCellStringValue(ZELTable* t, int64_t row, int64_t column) {
  Call call(t);
  if (!call.ok()) return nullptr;
  XQCtbColumn* c = nullptr;
  const uint8_t* f = cellField(t, row, column, -1, {XQCTB_CHAR, XQCTB_VARCHAR}, &c);
  if (!f) return nullptr;
  // A char field is width bytes in place, not terminated: readers bound it by the column's width.
  if (c->type == XQCTB_CHAR) return reinterpret_cast<const char*>(f);
  // An address of zero comes out as null with no error text, which tells it apart from a failed
  // check.
  return reinterpret_cast<const char*>(varField(f).address);
}

const void* zelTableGetCellBinaryValue(ZELTable* t, int64_t row, int64_t column) {
  Call call(t);
  if (!call.ok()) return nullptr;
  XQCtbColumn* c = nullptr;
  const uint8_t* f = cellField(t, row, column, -1, {XQCTB_BINARY, XQCTB_VARBINARY}, &c);
  if (!f) return nullptr;
  // The pointer carries no length; zelTableGetCellBinaryNBytes gives it for the same cell.
  return c->type == XQCTB_BINARY ? static_cast<const void*>(f) : reinterpret_cast<const void*>(varField(f).address);
}

int64_t zelTableGetCellBinaryNBytes(ZELTable* t, int64_t row, int64_t column) {
  Call call(t);
  if (!call.ok()) return 0;
  XQCtbColumn* c = nullptr;
  const uint8_t* f = cellField(t, row, column, -1, {XQCTB_BINARY, XQCTB_VARBINARY}, &c);
  if (!f) return 0;
  return c->type == XQCTB_BINARY ? c->width : varField(f).length;
}

// The text lies in a buffer the table keeps and reuses, so the next base64 call on the same table
// may overwrite or free it.
const char* zelTableGetCellBinaryBase64Value(ZELTable* t, int64_t row, int64_t column) {
  Call call(t);
  if (!call.ok()) return nullptr;
  XQCtbColumn* c = nullptr;
  const uint8_t* f = cellField(t, row, column, -1, {XQCTB_BINARY, XQCTB_VARBINARY}, &c);
  if (!f) return nullptr;
  const void* bytes = f;
  int64_t n = c->width;
  if (c->type == XQCTB_VARBINARY) {
    const XQCtbVarField v = varField(f);
    // A missing value (no address) is the empty text.
    bytes = reinterpret_cast<const void*>(v.address);
    n = bytes && v.length > 0 ? v.length : 0;
  }
  // Room for the column's longest value, and for this one when the server
  // sent a longer one.
  const int64_t longest = std::max(n, c->type == XQCTB_VARBINARY ? c->maxLength : c->width);
  // Base64 turns each started group of 3 bytes into 4 characters, plus one for the terminator. For
  // 10 bytes that is (10 + 2) / 3 * 4 + 1 = 17; for none it is 1.
  const int64_t need = (longest + 2) / 3 * 4 + 1;
  if (t->base64Cap < need) {
    if (t->base64) service<FreeFn>(Exported_XQHandle, K_FREE)(Exported_XQHandle, t->base64);
    // Both fields are reset before the new allocation, so if it fails the table doesn't keep a
    // freed pointer and the next call starts afresh.
    t->base64 = nullptr, t->base64Cap = 0;
    if (!(t->base64 = static_cast<char*>(zelz::poolAlloc(t->hdr.pool, size_t(need))))) return nullptr;
    t->base64Cap = need;
  }
  // The encoder gets copies of the pointer and the capacity, so whatever it writes to them leaves
  // the table's own fields as they were.
  char* out = t->base64;
  int64_t cap = t->base64Cap;
  return zelzBase64Encode(t->hdr.pool, bytes, n, &out, &cap) == 0 ? out : nullptr;
}

int32_t zelTableGetCellDateValue(ZELTable* t, int64_t row, int64_t column) {
  // Gives the stored number without conversion. Only the date type is accepted: a "zov-date"
  // column fails with the cell type status.
  return cellValue<int32_t>(t, row, column, -1, {XQCTB_DATE});
}
int64_t zelTableGetCellTimeValue(ZELTable* t, int64_t row, int64_t column) {
  return cellValue<int64_t>(t, row, column, -1, {XQCTB_TIME});
}
const char* zelTableGetCellTimeValueAsString(ZELTable* t, int64_t row, int64_t column) {
  // The lambda picks the typed getter, so the text form goes through the same index and type
  // checks as the number.
  return asString(t, [&] { return zelTableGetCellTimeValue(t, row, column); });
}
int64_t zelTableGetCellDatetimeValue(ZELTable* t, int64_t row, int64_t column) {
  return cellValue<int64_t>(t, row, column, -1, {XQCTB_DATETIME});
}
const char* zelTableGetCellDatetimeValueAsString(ZELTable* t, int64_t row, int64_t column) {
  return asString(t, [&] { return zelTableGetCellDatetimeValue(t, row, column); });
}

}  // extern "C"
