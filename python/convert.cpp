// The methods written by hand: a value to Python objects (toPython), a
// table to a list of row tuples (toTuples) and text wrapped into pieces
// (wraptext).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "binding.h"
#include "xqctb.h"
#include "zelz_kernel.h"

namespace plov::bind {

namespace {

// A new reference, or null with an exception set.
PyObject* importAttribute(const char* module, const char* name) {
  PyObject* m = PyImport_ImportModule(module);
  if (!m) return nullptr;
  PyObject* a = PyObject_GetAttrString(m, name);
  Py_DECREF(m);
  return a;
}

PyObject* call1(PyObject* fn, PyObject* arg) {
  if (!arg) return nullptr;
  PyObject* r = PyObject_CallFunctionObjArgs(fn, arg, nullptr);
  Py_DECREF(arg);
  return r;
}

// ---------------------------------------------------------------------------
// toPython

struct ValueArgs {
  PyObject* tableFirst;
  const char* errors;
  PyObject* tableSecond;
  PyObject* tableConverter;
  PyObject* datetimeConverter;
  PyObject* dateConverter;
  PyObject* timeConverter;
  PyObject* blob;          // plov.blob
  PlovObject* self;        // the value converted: the parent of its tables
  ZELValue* value;
};

PyObject* decode(const char* text, size_t len, const char* errors) {
  if (!text) Py_RETURN_NONE;
  return PyUnicode_DecodeUTF8(text, Py_ssize_t(len), errors);
}

// The table of a table item, as an owned table object made from the value.
PyObject* tableOf(const ValueArgs& a, XQCalValue* item) {
  ZELTable* t = nullptr;
  if (item == a.value->item) {
    t = zelValueGetTable(a.value);
  } else {
    // An item inside the value's lists: a value record of the same frame
    // on the stack; its failure text goes to the converted value.
    ZELValue nested{};
    nested.hdr = a.value->hdr;
    nested.item = item;
    t = zelValueGetTable(&nested);
    if (!t) std::memcpy(a.value->hdr.lastError, nested.hdr.lastError, sizeof nested.hdr.lastError);
  }
  if (PyErr_Occurred()) {
    if (t) zelTableDestroy(t);
    return nullptr;
  }
  PyObject* table = wrap(TABLE, t, true, a.self);
  if (!table) return nullptr;
  PyObject* r = PyObject_CallFunctionObjArgs(a.tableConverter, table, a.tableFirst, a.tableSecond, nullptr);
  Py_DECREF(table);
  return r;
}

PyObject* toPython(const ValueArgs& a, XQCalValue* item);

PyObject* listToPython(const ValueArgs& a, XQCalValue* item) {
  const int64_t n = item->value.items ? item->count : 0;
  const bool keyed = n > 0 && item->value.items[0] && item->value.items[0]->key && item->value.items[0]->key[0];
  PyObject* out = keyed ? PyDict_New() : PyList_New(0);
  if (!out) return nullptr;
  for (int64_t i = 0; i < n; ++i) {
    XQCalValue* each = item->value.items[i];
    PyObject* v = each ? toPython(a, each) : (Py_INCREF(Py_None), Py_None);
    if (!v) {
      Py_DECREF(out);
      return nullptr;
    }
    int rc;
    if (keyed) {
      const char* key = each && each->key ? each->key : "";
      PyObject* k = decode(key, std::strlen(key), a.errors);
      rc = k ? PyDict_SetItem(out, k, v) : -1;
      Py_XDECREF(k);
    } else {
      rc = PyList_Append(out, v);
    }
    Py_DECREF(v);
    if (rc != 0) {
      Py_DECREF(out);
      return nullptr;
    }
  }
  return out;
}

PyObject* toPython(const ValueArgs& a, XQCalValue* item) {
  switch (item->type) {
    case kXQCalNil:
      Py_RETURN_NONE;
    case kXQCalInt32:
      return PyLong_FromLong(long(int32_t(item->value.i)));
    case kXQCalInt64:
      return PyLong_FromLongLong(item->value.i);
    case kXQCalDouble:
      return PyFloat_FromDouble(item->value.d);
    case kXQCalString:
      return decode(item->value.text, item->value.text ? std::strlen(item->value.text) : 0, a.errors);
    case kXQCalBoolean:
      return PyBool_FromLong(item->value.i != 0);
    case kXQCalTable:
      return tableOf(a, item);
    case kXQCalList: {
      if (Py_EnterRecursiveCall(" converting a nested value list")) return nullptr;
      PyObject* r = listToPython(a, item);
      Py_LeaveRecursiveCall();
      return r;
    }
    case kXQCalBlob: {
      const int64_t n = item->value.bytes && item->count > 0 ? item->count : 0;
      return call1(a.blob, PyBytes_FromStringAndSize(n ? item->value.bytes : "", Py_ssize_t(n)));
    }
    case kXQCalDate:
      return call1(a.dateConverter, PyLong_FromLong(long(int32_t(item->value.i))));
    case kXQCalTime:
      return call1(a.timeConverter, PyLong_FromLongLong(item->value.i));
    case kXQCalDatetime:
      return call1(a.datetimeConverter, PyLong_FromLongLong(item->value.i));
    default:
      // An item-store value (kXQCalItems) holds the extension's blob, not
      // items the client can read: it is reported like any other type
      // the conversion does not know.
      PyErr_Format(PyExc_TypeError, "Unrecognized data type: %d", int(item->type));
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// toTuples

constexpr int32_t MISSING_DATE = std::numeric_limits<int32_t>::min();
constexpr int64_t MISSING_TIME = std::numeric_limits<int64_t>::min();

struct ColumnPlan {
  int32_t type;
  int64_t offset;
  int64_t stride;  // bytes of one element's field in the row
  int64_t width;   // as the table reports it: a char or binary field's width
  int64_t items;
};

template <class T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

size_t trimmedLength(const char* p, size_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

struct TupleArgs {
  const char* errors;
  PyObject* datetimeConverter;
  PyObject* dateConverter;
  PyObject* timeConverter;
  PyObject* nat;
};

PyObject* natRef(const TupleArgs& a) {
  Py_INCREF(a.nat);
  return a.nat;
}

// The Python object of one element whose field starts at f.
PyObject* element(const TupleArgs& a, const ColumnPlan& c, const uint8_t* f) {
  switch (c.type) {
    case XQCTB_INT32:
      return PyLong_FromLong(long(load<int32_t>(f)));
    case XQCTB_INT64:
      return PyLong_FromLongLong(load<int64_t>(f));
    case XQCTB_DOUBLE: {
      const double d = load<double>(f);
      if (std::isnan(d)) Py_RETURN_NONE;
      return PyFloat_FromDouble(d);
    }
    case XQCTB_CHAR:
    case XQCTB_DECSEXT: {
      // The field is the column's width in place; a NUL inside it ends the text.
      const char* p = reinterpret_cast<const char*>(f);
      const size_t n = strnlen(p, size_t(c.width > 0 ? c.width : 0));
      return PyUnicode_DecodeUTF8(p, Py_ssize_t(trimmedLength(p, n)), a.errors);
    }
    case XQCTB_VARCHAR: {
      const XQCtbVarField v = load<XQCtbVarField>(f);
      const char* p = reinterpret_cast<const char*>(v.address);
      const size_t n = p && v.length > 0 ? trimmedLength(p, size_t(v.length)) : 0;
      return PyUnicode_DecodeUTF8(n ? p : "", Py_ssize_t(n), a.errors);
    }
    case XQCTB_BINARY:
      return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(f), Py_ssize_t(c.width > 0 ? c.width : 0));
    case XQCTB_VARBINARY: {
      const XQCtbVarField v = load<XQCtbVarField>(f);
      const char* p = reinterpret_cast<const char*>(v.address);
      const Py_ssize_t n = p && v.length > 0 ? Py_ssize_t(v.length) : 0;
      return PyBytes_FromStringAndSize(n ? p : "", n);
    }
    case XQCTB_DATE: {
      const int32_t d = load<int32_t>(f);
      return d == MISSING_DATE ? natRef(a) : call1(a.dateConverter, PyLong_FromLong(long(d)));
    }
    case XQCTB_TIME:
    case XQCTB_DATETIME: {
      const int64_t t = load<int64_t>(f);
      if (t == MISSING_TIME) return natRef(a);
      return call1(c.type == XQCTB_TIME ? a.timeConverter : a.datetimeConverter, PyLong_FromLongLong(t));
    }
    default:
      // The kinds that follow datetime hold places in the tuple but no value the client reads.
      Py_RETURN_NONE;
  }
}

// Kinds whose elements are numbers, texts, bytes or None: never a converter's object.
bool atomicKind(int32_t type) { return type < XQCTB_DATE || type > XQCTB_DATETIME; }

PyObject* rowTuple(const TupleArgs& a, const std::vector<ColumnPlan>& plan, Py_ssize_t width, const uint8_t* row,
                   bool atomic) {
  PyObject* tuple = PyTuple_New(width);
  if (!tuple) return nullptr;
  Py_ssize_t at = 0;
  for (const ColumnPlan& c : plan) {
    for (int64_t k = 0; k < c.items; ++k) {
      PyObject* v = element(a, c, row + c.offset + k * c.stride);
      if (!v || PyTuple_SetItem(tuple, at++, v) != 0) {
        Py_DECREF(tuple);
        return nullptr;
      }
    }
  }
  // A tuple of such values can take part in no reference cycle: the
  // collector need not track it (it would untrack it on its first pass).
  if (atomic) PyObject_GC_UnTrack(tuple);
  return tuple;
}

// The rows of the table as tuples; a table without rows or columns gives an
// empty list.
PyObject* tuplesOf(const TupleArgs& a, ZELTable* t) {
  XQCtbTable* table = t ? t->table : nullptr;
  if (!table || table->nRows <= 0 || table->nColumns <= 0 || !table->columns) return PyList_New(0);
  std::vector<ColumnPlan> plan;
  Py_ssize_t width = 0;
  bool atomic = true;
  try {
    for (int64_t i = 0; i < table->nColumns; ++i) {
      const XQCtbColumn& c = table->columns[i];
      const int64_t items = c.items > 0 ? c.items : 0;
      plan.push_back({c.type, c.offset, c.width, zelTableGetColumnWidth(t, i), items});
      width += Py_ssize_t(items);
      atomic = atomic && (items == 0 || atomicKind(c.type));
    }
  } catch (...) {
    return PyErr_NoMemory();
  }
  // The list holds every row from the start; a failure leaves the places
  // not reached empty, which the list's deallocation skips.
  PyObject* out = PyList_New(Py_ssize_t(table->nRows));
  if (!out) return nullptr;
  for (int64_t r = 0; r < table->nRows; ++r) {
    XQCtbRowRef* ref = table->rowAccess ? table->rowAccess(table, r, 0) : nullptr;
    PyObject* tuple = nullptr;
    if (!ref || !ref->row)
      PyErr_Format(PyExc_RuntimeError, "The row %lld of the table could not be read", (long long)r);
    else
      tuple = rowTuple(a, plan, width, ref->row, atomic);
    if (!tuple || PyList_SetItem(out, Py_ssize_t(r), tuple) != 0) {
      Py_DECREF(out);
      return nullptr;
    }
  }
  return out;
}


// ---------------------------------------------------------------------------
// wraptext

int64_t characters(const char* p, int64_t n) {
  int64_t count = 0;
  for (int64_t i = 0; i < n; ++i) count += (static_cast<unsigned char>(p[i]) & 0xC0) != 0x80;
  return count;
}

bool appendPiece(PyObject* list, const char* p, int64_t n) {
  PyObject* s = PyUnicode_DecodeUTF8(p, Py_ssize_t(n), "surrogatepass");
  if (!s) return false;
  const int rc = PyList_Append(list, s);
  Py_DECREF(s);
  return rc == 0;
}

bool appendObject(PyObject* list, PyObject* o) { return PyList_Append(list, o) == 0; }

// The words of the text, split at blanks and line feeds by the string
// extension; empty pieces (separators side by side) are no words.
bool splitWords(ZELConnection* c, const char* text, int64_t len, std::vector<XQStringPiece>* words) {
  if (!c || !c->str || !c->str->splitText || !c->hdr.pool) return false;
  zel::Morph morph(zel::handleOf(c));
  if (!morph.okOrRaise()) return false;
  static const char* const kSeparators[] = {" ", "\n"};
  XQStringPiece* pieces = nullptr;
  int64_t count = 0;
  if (c->str->splitText(c->str, c->hdr.pool, text, len, kSeparators, 2, &pieces, &count) != 0) return false;
  try {
    for (int64_t i = 0; i < count; ++i)
      if (pieces[i].len > 0) words->push_back(pieces[i]);
  } catch (...) {
    zelz::poolFree(c->hdr.pool, pieces);
    return false;
  }
  zelz::poolFree(c->hdr.pool, pieces);
  return true;
}

PyObject* listsFailed() {
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "An error occurred while creating lists");
  return nullptr;
}

}  // namespace

PyObject* valueToPython(PyObject* self, PyObject* args) {
  if (!checkCount(args, 9, "toPython")) return nullptr;
  ValueArgs a{};
  PyObject* owner = PyTuple_GetItem(args, 0);
  (void)owner;  // handed in by callers; the conversion does not use it
  a.tableFirst = PyTuple_GetItem(args, 1);
  Py_ssize_t len = 0;
  if (!textArg(PyTuple_GetItem(args, 2), &a.errors, &len, false, "toPython: the error handler")) return nullptr;
  a.tableSecond = PyTuple_GetItem(args, 3);
  a.tableConverter = PyTuple_GetItem(args, 4);
  a.datetimeConverter = PyTuple_GetItem(args, 6);
  a.dateConverter = PyTuple_GetItem(args, 7);
  a.timeConverter = PyTuple_GetItem(args, 8);
  a.self = asPlov(self);
  a.value = static_cast<ZELValue*>(a.self->obj);
  a.blob = importAttribute("plov", "blob");
  if (!a.blob) return nullptr;
  PyObject* r;
  if (!a.value || !a.value->item) {
    r = Py_None;
    Py_INCREF(r);
  } else {
    InUse use(a.self);
    r = use.end(use.ok() ? toPython(a, a.value->item) : PyErr_NoMemory());
  }
  Py_DECREF(a.blob);
  return r;
}

PyObject* tableToTuples(PyObject* self, PyObject* args) {
  if (!checkCount(args, 4, "toTuples")) return nullptr;
  TupleArgs a{};
  Py_ssize_t len = 0;
  if (!textArg(PyTuple_GetItem(args, 0), &a.errors, &len, false, "toTuples: the error handler")) return nullptr;
  a.datetimeConverter = PyTuple_GetItem(args, 1);
  a.dateConverter = PyTuple_GetItem(args, 2);
  a.timeConverter = PyTuple_GetItem(args, 3);
  a.nat = importAttribute("pandas", "NaT");
  if (!a.nat) return nullptr;
  auto* t = static_cast<ZELTable*>(asPlov(self)->obj);
  PyObject* out;
  {
    InUse use(asPlov(self));
    out = use.end(use.ok() ? tuplesOf(a, t) : PyErr_NoMemory());
  }
  Py_DECREF(a.nat);
  return out;
}

PyObject* connectionWraptext(PyObject* self, PyObject* args) {
  if (!checkCount(args, 4, "wraptext")) return nullptr;
  const char *text = nullptr, *first = nullptr, *next = nullptr;
  Py_ssize_t textBytes = 0, firstBytes = 0, nextBytes = 0;
  if (!textArg(PyTuple_GetItem(args, 0), &text, &textBytes, false, "wraptext: the text")) return nullptr;
  PyObject* widthObject = PyTuple_GetItem(args, 1);
  if (!PyLong_Check(widthObject)) {
    PyErr_SetString(PyExc_TypeError, "wraptext: the width must be int");
    return nullptr;
  }
  const long long width = PyLong_AsLongLong(widthObject);
  if (width == -1 && PyErr_Occurred()) return nullptr;
  if (!textArg(PyTuple_GetItem(args, 2), &first, &firstBytes, false, "wraptext: the initial indent") ||
      !textArg(PyTuple_GetItem(args, 3), &next, &nextBytes, false, "wraptext: the subsequent indent"))
    return nullptr;
  PyObject* initial = PyTuple_GetItem(args, 2);
  PyObject* subsequent = PyTuple_GetItem(args, 3);

  PyObject* pieces = PyList_New(0);
  if (!pieces || !appendObject(pieces, initial)) {
    Py_XDECREF(pieces);
    return listsFailed();
  }
  int64_t line = characters(first, firstBytes);
  const int64_t textLength = characters(text, textBytes);
  if (width - line >= textLength) {
    if (!appendObject(pieces, PyTuple_GetItem(args, 0))) {
      Py_DECREF(pieces);
      return listsFailed();
    }
    return pieces;
  }
  std::vector<XQStringPiece> words;
  if (!splitWords(static_cast<ZELConnection*>(asPlov(self)->obj), text, textBytes, &words)) {
    Py_DECREF(pieces);
    return listsFailed();
  }
  const int64_t indent = characters(next, nextBytes);
  bool holdsWord = false;
  for (const XQStringPiece& w : words) {
    const int64_t n = characters(w.text, w.len);
    bool ok;
    if (line + n > width && holdsWord) {
      ok = appendPiece(pieces, "\n", 1) && appendObject(pieces, subsequent) && appendPiece(pieces, w.text, w.len);
      line = indent + n;
    } else {
      ok = (!holdsWord || appendPiece(pieces, " ", 1)) && appendPiece(pieces, w.text, w.len);
      line += n + 1;
    }
    holdsWord = true;
    if (!ok) {
      Py_DECREF(pieces);
      return listsFailed();
    }
  }
  return pieces;
}

}  // namespace plov::bind
