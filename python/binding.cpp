// The eleven classes of _py314plov. Every method but destroy and the three
// written by hand (convert.cpp) is generated from one table below: the
// method's name, the client function it calls and what becomes of an object
// the function returns. The argument kinds come from the client function's
// own parameter types.
#include "binding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "upload.h"

namespace plov::bind {

namespace {

// A capsule keeps this pointer rather than a copy of the name, so the text must outlive every
// capsule; a literal does.
constexpr const char* POINTER_CAPSULE = "py314plov.pointer";

// Indexed by Kind and filled by addClasses, which leaves one reference to each type here for good.
// An entry is null until then, and isKind answers false for it.
PyTypeObject* gTypes[KIND_COUNT] = {};

// Indexed by Kind, so the order must follow that enum: a swapped pair would name the wrong class
// in argument errors and register types under each other's names.
const char* const kClassNames[KIND_COUNT] = {
    "QZ_ZELConnection", "QZ_ZELRequest",   "QZ_ZELMessage",   "QZ_ZELResponse",
    "QZ_ZELValue",      "QZ_ZELValueList", "QZ_ZELTable",     "QZ_ZELFormatter",
    "QZ_ZELConnectionEventWatcher", "QZ_ZELDataBuffer", "QZ_ZELError",
};

// ---------------------------------------------------------------------------
// Arguments: one converter per C parameter type.

PyObject* argumentError(int position, const char* what) {
  // Positions count from 1, as the caller wrote the arguments. The converters discard the null
  // result through a comma expression and return false.
  PyErr_Format(PyExc_TypeError, "argument %d must be %s", position, what);
  return nullptr;
}

// Left undefined on purpose of the table: a client parameter type without a specialization stops
// the build. Each converter has v, the value passed to the client, and from, which returns false
// with a Python exception set.
template <class T, class Enable = void>
struct Arg;

template <>
struct Arg<const char*> {
  // Borrowed from the str object's cached UTF-8 form: valid while the argument tuple holds that
  // str, which covers the client call. None leaves it null.
  const char* v = nullptr;
  bool from(PyObject* o, int position) {
    if (o == Py_None) return true;
    if (!PyUnicode_Check(o)) return argumentError(position, "str or None"), false;
    Py_ssize_t len = 0;
    v = PyUnicode_AsUTF8AndSize(o, &len);
    if (!v) return false;
    // The client sees only a terminated string, so "ab\0cd" (length 5, strlen 2) would be cut to
    // "ab" without notice; it is refused instead.
    if (std::strlen(v) != size_t(len)) {
      PyErr_Format(PyExc_ValueError, "argument %d: embedded null character", position);
      return false;
    }
    return true;
  }
};

// Integers of the client's widths: Python int (bool included), in range.
template <class T>
struct Arg<T, std::enable_if_t<std::is_integral_v<T>>> {
  T v = 0;
  bool from(PyObject* o, int position) {
    // A float is refused rather than truncated.
    if (!PyLong_Check(o)) return argumentError(position, "int"), false;
    const long long x = PyLong_AsLongLong(o);
    // -1 is also a legitimate value; only a pending exception marks it as a failure, here an int
    // too large for 64 bits.
    if (x == -1 && PyErr_Occurred()) return false;
    // The value is checked while still 64 bits wide, before the narrowing below. For a 32-bit
    // parameter 2147483647 passes and 2147483648 raises OverflowError, where a plain cast would
    // wrap it to a negative number.
    if (x < (long long)std::numeric_limits<T>::min() || x > (long long)std::numeric_limits<T>::max()) {
      PyErr_Format(PyExc_OverflowError, "argument %d is out of the range of a %d-bit integer", position,
                   int(sizeof(T) * 8));
      return false;
    }
    v = T(x);
    return true;
  }
};

template <>
struct Arg<double> {
  double v = 0;
  bool from(PyObject* o, int position) {
    if (!PyFloat_Check(o) && !PyLong_Check(o)) return argumentError(position, "float"), false;
    // An int is accepted as well; one too large for a double raises here. As with integers, -1.0
    // alone does not mean failure.
    v = PyFloat_AsDouble(o);
    return !(v == -1.0 && PyErr_Occurred());
  }
};

// Bytes handed to the client: a bytes object; the length argument that
// follows is checked against it.
template <>
struct Arg<const void*> {
  const void* v = nullptr;
  // The number of bytes behind v, read by lengthsFit. None leaves it 0, so the only length
  // accepted along with None is 0.
  Py_ssize_t size = 0;
  bool from(PyObject* o, int position) {
    if (o == Py_None) return true;
    if (!PyBytes_Check(o)) return argumentError(position, "bytes or None"), false;
    char* p = nullptr;
    if (PyBytes_AsStringAndSize(o, &p, &size) != 0) return false;
    v = p;
    return true;
  }
};

// Client objects: an instance of the kind's class (a destroyed one gives
// no object) or None.
template <class T>
struct Arg<T*, std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, char> && !std::is_void_v<T>>> {
  T* v = nullptr;
  // The Python wrapper behind v, kept because a HOLD method must reference the wrapper and not
  // just the client pointer. Null when None was passed.
  PlovObject* object = nullptr;
  bool from(PyObject* o, int position) {
    if (o == Py_None) return true;
    const Kind kind = KindOf<T>::kind;
    if (!isKind(o, kind)) {
      PyErr_Format(PyExc_TypeError, "argument %d must be %s or None", position, kClassNames[kind]);
      return false;
    }
    object = asPlov(o);
    // Null for an instance whose client object was destroyed or never existed; the client function
    // is then called with null, just as for None.
    v = static_cast<T*>(object->obj);
    return true;
  }
};

// Converts from left to right and stops at the first failure, so one exception is set and it names
// the first bad argument. The caller must have run checkCount before: a missing tuple item would
// reach a converter as a null pointer.
template <class Tuple, size_t... I>
bool convertAll(Tuple& t, [[maybe_unused]] PyObject* args, std::index_sequence<I...>) {
  return (std::get<I>(t).from(PyTuple_GetItem(args, Py_ssize_t(I)), int(I) + 1) && ...);
}

// A byte argument's length (the next argument) within the bytes given.
template <class... A, size_t... I>
bool lengthsFit(std::tuple<Arg<A>...>& t, std::index_sequence<I...>) {
  // Needs converted values, so it runs after convertAll. The pairs are found at compile time:
  // wherever a const void* parameter is directly followed by an integer, that integer is taken as
  // its length.
  bool ok = true;
  [[maybe_unused]] auto check = [&](auto index) {
    constexpr size_t k = decltype(index)::value;
    using Types = std::tuple<A...>;
    if constexpr (k + 1 < sizeof...(A)) {
      if constexpr (std::is_same_v<std::tuple_element_t<k, Types>, const void*> &&
                    std::is_integral_v<std::tuple_element_t<k + 1, Types>>) {
        const auto& bytes = std::get<k>(t);
        const long long length = std::get<k + 1>(t).v;
        // A length shorter than the bytes is fine and passes only the front part. With 4 bytes as
        // argument 2 (k = 1), a length of 5 or -1 is reported for argument 3. After a first
        // failure the remaining pairs are skipped, so its exception stands.
        if (ok && (length < 0 || length > (long long)bytes.size)) {
          PyErr_Format(PyExc_ValueError, "argument %d: the length %lld is outside the %zd bytes given", int(k) + 2,
                       length, bytes.size);
          ok = false;
        }
      }
    }
  };
  (check(std::integral_constant<size_t, I>{}), ...);
  return ok;
}

// ---------------------------------------------------------------------------
// Results.

enum Policy : int {
  PLAIN,   // numbers, texts, pointers
  OWNED,   // a new object of its own
  CHILD,   // a new object that uses this one: owned, kept from this one
  VIEW,    // an object inside this one: never destroyed on collection
  HOLD,    // the object argument is kept and used by this one (a watcher's connections)
  FREE,    // a text the kernel allocated: released after the copy
  CELL,    // a table cell's text: a char field is read within the column width
};

// The branch is chosen at compile time from the client function's return type; the policy matters
// only for char* and object results. Table rows therefore need no policy for numbers, const texts
// and raw pointers.
template <class R, int P>
PyObject* makeResult(R r, PlovObject* self) {
  if constexpr (std::is_same_v<R, const char*>) {
    return clientText(r);
  } else if constexpr (std::is_same_v<R, char*>) {
    static_assert(P == FREE);
    PyObject* text = clientText(r);
    // Released only after clientText has decoded from the buffer, and also when the decoding
    // failed, so the text does not leak on that path.
    zelStringDestroy(r);
    return text;
  } else if constexpr (std::is_same_v<R, const void*>) {
    return pointerObject(r);
  } else if constexpr (std::is_same_v<R, double>) {
    return PyFloat_FromDouble(r);
  } else if constexpr (std::is_integral_v<R>) {
    if constexpr (std::is_signed_v<R>) return PyLong_FromLongLong(r);
    else return PyLong_FromUnsignedLongLong(r);
  } else {
    using T = std::remove_pointer_t<R>;
    // An object returned by a function listed with PLOV_M stops the build here, so nobody can add
    // one without deciding who owns it.
    static_assert(P == OWNED || P == CHILD || P == VIEW, "an object result needs its policy");
    // A VIEW is the one kind not owned. CHILD and VIEW results get self as parent, which keeps
    // self alive as long as they are and lets destroying self detach them; an OWNED result has no
    // tie to self.
    return wrap(KindOf<T>::kind, r, P != VIEW, P == OWNED ? nullptr : self);
  }
}

// Drops a result that an exception raised during the call makes useless.
template <class R, int P>
void discard(R r) {
  // Mirrors the ownership in makeResult: allocated texts and owned objects are released, while a
  // VIEW still belongs to its parent and must be left alone.
  if constexpr (std::is_same_v<R, char*>) {
    zelStringDestroy(r);
  } else if constexpr (std::is_pointer_v<R> && (P == OWNED || P == CHILD)) {
    if (r) destroyClient(KindOf<std::remove_pointer_t<R>>::kind, r);
  }
}

// A method calling client function F with the instance's object first.
template <auto F, int P = PLAIN>
struct Method;

// Takes the signature apart: O is the client object the method works on, A the parameters Python
// must supply. For R f(O*, int, const char*) the method thus takes two arguments.
template <class R, class O, class... A, R (*F)(O*, A...), int P>
struct Method<F, P> {
  static PyObject* call(PyObject* self, PyObject* args) {
    // The order matters: the count guards the tuple access in convertAll, and the lengths can be
    // compared only once converted. Nothing reaches the client unless all three steps pass.
    if (!checkCount(args, Py_ssize_t(sizeof...(A)), nullptr)) return nullptr;
    std::tuple<Arg<A>...> conv;
    if (!convertAll(conv, args, std::index_sequence_for<A...>{})) return nullptr;
    if (!lengthsFit<A...>(conv, std::index_sequence_for<A...>{})) return nullptr;
    PlovObject* me = asPlov(self);
    // Not checked for null: an instance without a client object passes null on to the client
    // function.
    O* obj = static_cast<O*>(me->obj);
    if constexpr (std::is_void_v<R>) {
      std::apply([&](auto&... a) { F(obj, a.v...); }, conv);
      // The client can run Python code during a call, and that code may raise. CPython treats a
      // result returned with an exception pending as an error of its own, so the result is dropped
      // and null returned.
      if (PyErr_Occurred()) return nullptr;
      Py_RETURN_NONE;
    } else {
      R r = std::apply([&](auto&... a) { return F(obj, a.v...); }, conv);
      if (PyErr_Occurred()) {
        discard<R, P>(r);
        return nullptr;
      }
      if constexpr (P == HOLD) {
        // The watcher keeps the connection's pointer: the connection stays
        // alive while the watcher does, and destroying it detaches the watcher.
        auto* conn = std::get<0>(conv).object;
        // A negative result counts as refusal and records nothing, and neither does None or a
        // connection already destroyed. HOLD needs the client object as the first argument, since
        // it is read from position 0.
        if (r >= 0 && conn && conn->obj && !hold(me, conn)) return nullptr;
        // The policy has served its purpose; what is left to convert is a plain number.
        return makeResult<R, PLAIN>(r, me);
      } else {
        return makeResult<R, P>(r, me);
      }
    }
  }
};

// getStringValue: the text of a char or varchar cell. A char field is the
// column's width in place, not terminated: it is read within that width.
PyObject* cellText(PyObject* self, PyObject* args) {
  if (!checkCount(args, 2, nullptr)) return nullptr;
  std::tuple<Arg<int64_t>, Arg<int64_t>> conv;
  // The two ints serve only to count to two; the conversions themselves are 64-bit.
  if (!convertAll(conv, args, std::index_sequence_for<int, int>{})) return nullptr;
  auto* t = static_cast<ZELTable*>(asPlov(self)->obj);
  const int64_t row = std::get<0>(conv).v, column = std::get<1>(conv).v;
  const char* type = zelTableGetColumnType(t, column);
  const int64_t width = zelTableGetColumnWidth(t, column);
  const char* text = zelTableGetCellStringValue(t, row, column);
  // One check covers the three client calls above, before any of their results is used.
  if (PyErr_Occurred()) return nullptr;
  // A field of width 8 holding "abc" and a null gives 3 characters; one filled with 8 characters
  // gives all 8, where strlen would run on into the next field. A negative width is raised to 0
  // first, as it would otherwise become a huge size_t.
  if (text && type && std::strcmp(type, "char") == 0)
    return clientText(text, Py_ssize_t(strnlen(text, size_t(std::max<int64_t>(width, 0)))));
  return clientText(text);
}

// Detaches what was made from the object, then destroys it; false with an
// exception set when the morph failed.
bool destroyNow(PlovObject* o) {
  // Dependents go first, while the object they use still exists.
  detachDependents(o);
  if (o->obj) {
    void* obj = o->obj;
    // Cleared before the call because destroying can run Python code: a nested destroy or method
    // call then finds no object instead of one half torn down.
    o->obj = nullptr;
    destroyClient(o->kind, obj);
    if (PyErr_Occurred()) {
      o->obj = obj;  // the morph failed: nothing was destroyed
      return false;
    }
  }
  return true;
}

// destroy: at once, or at the end of the conversions that use the object.
PyObject* destroyMethod(PyObject* self, PyObject* args) {
  if (!checkCount(args, 0, nullptr)) return nullptr;
  PlovObject* o = asPlov(self);
  // A conversion further up the stack is still reading the client object, so the request is only
  // noted; InUse::release carries it out when the last user ends. Without a user it happens now,
  // and a repeated destroy finds no object and does nothing.
  if (o->inUse > 0) {
    o->destroyLater = true;
    Py_RETURN_NONE;
  }
  if (!destroyNow(o)) return nullptr;
  Py_RETURN_NONE;
}

// Each row instantiates Method for its function, so the wrapper is generated here. METH_VARARGS
// passes the arguments as one tuple and makes Python refuse keywords.
#define PLOV_M(name, fn) {name, Method<fn>::call, METH_VARARGS, nullptr}
#define PLOV_P(name, fn, policy) {name, Method<fn, policy>::call, METH_VARARGS, nullptr}
#define PLOV_DESTROY {"destroy", destroyMethod, METH_VARARGS, nullptr}
// CPython reads a method table up to the entry with a null name, so each table must end with this.
#define PLOV_END {nullptr, nullptr, 0, nullptr}
// The accessors every kind has, and the ones with IsNULL.
#define PLOV_FRAME(K)                                                                              \
  PLOV_DESTROY, PLOV_M("getTypeName", zel##K##GetTypeName), PLOV_M("getSOptions", zel##K##GetSOptions), \
      PLOV_M("getLastErrorMessage", zel##K##GetLastErrorMessage)
// The watcher and the data buffer use PLOV_FRAME alone and so have no isNULL.
#define PLOV_FRAME_NULL(K) PLOV_FRAME(K), PLOV_M("isNULL", zel##K##IsNULL)

// receive and upload return CHILD objects: they keep the connection alive, and destroying the
// connection destroys them first. A copy is OWNED and outlasts the original.
PyMethodDef kConnectionMethods[] = {
    PLOV_FRAME_NULL(Connection),
    PLOV_M("isConnected", zelConnectionIsConnected),
    PLOV_M("hasPendingResponses", zelConnectionHasPendingResponses),
    PLOV_M("setZeroIndexedParameters", zelConnectionSetZeroIndexedParameters),
    PLOV_P("copy", zelConnectionCopy, OWNED),
    PLOV_M("getHostname", zelConnectionGetHostname),
    PLOV_M("getUsername", zelConnectionGetUsername),
    PLOV_M("getPort", zelConnectionGetPort),
    PLOV_M("getSession", zelConnectionGetSession),
    PLOV_P("receive", zelConnectionReceive, CHILD),
    PLOV_M("close", zelConnectionClose),
    PLOV_M("invoke", zelConnectionInvoke),
    PLOV_P("upload", zelConnectionUpload, CHILD),
    PLOV_M("stopAction", zelConnectionStopAction),
    PLOV_M("getOptionType", zelConnectionGetOptionType),
    PLOV_M("setBooleanOption", zelConnectionSetBooleanOption),
    PLOV_M("getBooleanOption", zelConnectionGetBooleanOption),
    PLOV_M("setInt32Option", zelConnectionSetInt32Option),
    PLOV_M("getInt32Option", zelConnectionGetInt32Option),
    PLOV_M("setInt64Option", zelConnectionSetInt64Option),
    PLOV_M("setInt64OptionFromString", zelConnectionSetInt64OptionFromString),
    PLOV_M("getInt64Option", zelConnectionGetInt64Option),
    PLOV_M("setStringOption", zelConnectionSetStringOption),
    PLOV_M("getStringOption", zelConnectionGetStringOption),
    PLOV_M("setDoubleOption", zelConnectionSetDoubleOption),
    PLOV_M("getDoubleOption", zelConnectionGetDoubleOption),
    PLOV_M("enableDataMessages", zelConnectionEnableDataMessages),
    PLOV_M("disableDataMessages", zelConnectionDisableDataMessages),
    {"wraptext", connectionWraptext, METH_VARARGS, nullptr},
    PLOV_END,
};

// The parameters are OWNED, so they stay usable after the request is destroyed.
PyMethodDef kRequestMethods[] = {
    PLOV_FRAME_NULL(Request),
    PLOV_M("getActionName", zelRequestGetActionName),
    PLOV_M("getNParameters", zelRequestGetNParameters),
    PLOV_P("getParameters", zelRequestGetParameters, OWNED),
    PLOV_END,
};

// Both conversions give objects that use the message: destroying the message ends them too.
PyMethodDef kMessageMethods[] = {
    PLOV_FRAME_NULL(Message),
    PLOV_M("getTag", zelMessageGetTag),
    PLOV_M("getType", zelMessageGetType),
    PLOV_M("getFlags", zelMessageGetFlags),
    PLOV_P("toResponse", zelMessageToResponse, CHILD),
    PLOV_P("toRequest", zelMessageToRequest, CHILD),
    PLOV_END,
};

// A table from getNextResult is a VIEW of the response. Collecting its Python object destroys
// nothing; destroying the response leaves that Python object without a client object.
PyMethodDef kResponseMethods[] = {
    PLOV_FRAME_NULL(Response),
    PLOV_M("getNMessages", zelResponseGetNMessages),
    PLOV_M("getNextMessage", zelResponseGetNextMessage),
    PLOV_M("getMessageLevel", zelResponseGetMessageLevel),
    PLOV_M("getNUpdateFlags", zelResponseGetNUpdateFlags),
    PLOV_M("getNextUpdateFlag", zelResponseGetNextUpdateFlag),
    PLOV_M("getNResults", zelResponseGetNResults),
    PLOV_P("getNextResult", zelResponseGetNextResult, VIEW),
    PLOV_M("hasDisposition", zelResponseHasDisposition),
    PLOV_M("getDispositionSeverity", zelResponseGetDispositionSeverity),
    PLOV_M("getDispositionReason", zelResponseGetDispositionReason),
    PLOV_M("getDispositionStatus", zelResponseGetDispositionStatus),
    PLOV_M("getDispositionDebug", zelResponseGetDispositionDebug),
    PLOV_M("getDispositionStatusCode", zelResponseGetDispositionStatusCode),
    PLOV_M("getElapsedTime", zelResponseGetElapsedTime),
    PLOV_M("getDataMovementTime", zelResponseGetDataMovementTime),
    PLOV_M("getDataMovementBytes", zelResponseGetDataMovementBytes),
    PLOV_M("getRowsRead", zelResponseGetRowsRead),
    PLOV_M("getRowsWritten", zelResponseGetRowsWritten),
    PLOV_M("getCPUUserTime", zelResponseGetCPUUserTime),
    PLOV_M("getCPUSystemTime", zelResponseGetCPUSystemTime),
    PLOV_M("getSystemTotalMemory", zelResponseGetSystemTotalMemory),
    PLOV_M("getSystemNodes", zelResponseGetSystemNodes),
    PLOV_M("getSystemCores", zelResponseGetSystemCores),
    PLOV_M("getMemory", zelResponseGetMemory),
    PLOV_M("getMemoryOS", zelResponseGetMemoryOS),
    PLOV_M("getMemorySystem", zelResponseGetMemorySystem),
    PLOV_M("getMemoryQuota", zelResponseGetMemoryQuota),
    PLOV_END,
};

// getList and getTable return objects to be destroyed on collection, getListItem one that stays
// inside this value. Mixing up the two policies would give a leak or a double destroy.
PyMethodDef kValueMethods[] = {
    PLOV_FRAME_NULL(Value),
    PLOV_M("hasKeys", zelValueHasKeys),
    PLOV_M("getType", zelValueGetType),
    PLOV_M("getKey", zelValueGetKey),
    PLOV_M("getInt32", zelValueGetInt32),
    PLOV_M("getDate", zelValueGetDate),
    PLOV_M("getInt64", zelValueGetInt64),
    PLOV_M("getInt64AsString", zelValueGetInt64AsString),
    PLOV_M("getTime", zelValueGetTime),
    PLOV_M("getTimeAsString", zelValueGetTimeAsString),
    PLOV_M("getDateTime", zelValueGetDateTime),
    PLOV_M("getDateTimeAsString", zelValueGetDateTimeAsString),
    PLOV_M("getDouble", zelValueGetDouble),
    PLOV_M("getString", zelValueGetString),
    PLOV_M("getBoolean", zelValueGetBoolean),
    PLOV_M("getBlob", zelValueGetBlob),
    PLOV_M("blobNBytes", zelValueGetBlobNBytes),
    PLOV_M("getBlobBase64", zelValueGetBlobBase64),
    PLOV_P("getList", zelValueGetList, CHILD),
    PLOV_P("getListItem", zelValueGetListItem, VIEW),
    PLOV_M("getListNItems", zelValueGetListNItems),
    PLOV_P("getTable", zelValueGetTable, CHILD),
    {"toPython", valueToPython, METH_VARARGS, nullptr},
    PLOV_END,
};

// The reverse of what the names may suggest: the list made by createListAt stays part of this one
// (VIEW), while the value from getItem is owned by its Python object (CHILD).
PyMethodDef kValueListMethods[] = {
    PLOV_FRAME_NULL(ValueList),
    PLOV_M("setNil", zelValueListSetNil),
    PLOV_M("setInt32", zelValueListSetInt32),
    PLOV_M("setInt64", zelValueListSetInt64),
    PLOV_M("setInt64FromString", zelValueListSetInt64FromString),
    PLOV_M("setDate", zelValueListSetDate),
    PLOV_M("setTime", zelValueListSetTime),
    PLOV_M("setDateTime", zelValueListSetDateTime),
    PLOV_M("setDouble", zelValueListSetDouble),
    PLOV_M("setString", zelValueListSetString),
    PLOV_M("setBoolean", zelValueListSetBoolean),
    PLOV_M("setBlobFromBase64", zelValueListSetBlobFromBase64),
    PLOV_M("setBlob", zelValueListSetBlob),
    PLOV_P("createListAt", zelValueListCreateListAt, VIEW),
    PLOV_P("getItem", zelValueListGetItem, CHILD),
    PLOV_M("getNItems", zelValueListGetNItems),
    PLOV_END,
};

// getStringValue bypasses the generator because the text alone does not tell where a char field
// ends; cellText also asks for the column's type and width.
PyMethodDef kTableMethods[] = {
    PLOV_FRAME_NULL(Table),
    PLOV_M("getName", zelTableGetName),
    PLOV_M("getLabel", zelTableGetLabel),
    PLOV_M("getTitle", zelTableGetTitle),
    PLOV_M("getNColumns", zelTableGetNColumns),
    PLOV_M("getNRows", zelTableGetNRows),
    PLOV_M("getColumnName", zelTableGetColumnName),
    PLOV_M("getColumnLabel", zelTableGetColumnLabel),
    PLOV_M("getColumnType", zelTableGetColumnType),
    PLOV_M("getColumnWidth", zelTableGetColumnWidth),
    PLOV_M("getColumnArrayNItems", zelTableGetColumnArrayNItems),
    PLOV_M("getColumnFormat", zelTableGetColumnFormat),
    {"getStringValue", cellText, METH_VARARGS, nullptr},
    PLOV_M("getBinaryValue", zelTableGetCellBinaryValue),
    PLOV_M("getBinaryNBytes", zelTableGetCellBinaryNBytes),
    PLOV_M("getBinaryBase64Value", zelTableGetCellBinaryBase64Value),
    PLOV_M("getDateValue", zelTableGetCellDateValue),
    PLOV_M("getTimeValue", zelTableGetCellTimeValue),
    PLOV_M("getTimeValueAsString", zelTableGetCellTimeValueAsString),
    PLOV_M("getDatetimeValue", zelTableGetCellDatetimeValue),
    PLOV_M("getDatetimeValueAsString", zelTableGetCellDatetimeValueAsString),
    PLOV_M("getInt64Value", zelTableGetCellInt64Value),
    PLOV_M("getInt64ValueAsString", zelTableGetCellInt64ValueAsString),
    PLOV_M("getInt64ArrayValue", zelTableGetCellInt64ArrayValue),
    PLOV_M("getInt64ArrayValueAsString", zelTableGetCellInt64ArrayValueAsString),
    PLOV_M("getInt32Value", zelTableGetCellInt32Value),
    PLOV_M("getInt32ArrayValue", zelTableGetCellInt32ArrayValue),
    PLOV_M("getDoubleValue", zelTableGetCellDoubleValue),
    PLOV_M("getDoubleArrayValue", zelTableGetCellDoubleArrayValue),
    PLOV_M("getNextAttributeKey", zelTableGetNextAttributeKey),
    PLOV_M("getAttributeType", zelTableGetAttributeType),
    PLOV_M("getAttributeNItems", zelTableGetAttributeNItems),
    PLOV_M("getInt32Attribute", zelTableGetInt32Attribute),
    PLOV_M("getInt32ArrayAttributeItem", zelTableGetInt32ArrayAttributeItem),
    PLOV_M("getInt64Attribute", zelTableGetInt64Attribute),
    PLOV_M("getInt64AttributeAsString", zelTableGetInt64AttributeAsString),
    PLOV_M("getInt64ArrayAttributeItem", zelTableGetInt64ArrayAttributeItem),
    PLOV_M("getInt64ArrayAttributeItemAsString", zelTableGetInt64ArrayAttributeItemAsString),
    PLOV_M("getStringAttribute", zelTableGetStringAttribute),
    PLOV_M("getDoubleAttribute", zelTableGetDoubleAttribute),
    PLOV_M("getDoubleArrayAttributeItem", zelTableGetDoubleArrayAttributeItem),
    PLOV_M("getNextColumnAttributeKey", zelTableGetNextColumnAttributeKey),
    PLOV_M("getColumnAttributeType", zelTableGetColumnAttributeType),
    PLOV_M("getColumnAttributeNItems", zelTableGetColumnAttributeNItems),
    PLOV_M("getColumnInt32Attribute", zelTableGetColumnInt32Attribute),
    PLOV_M("getColumnInt32ArrayAttributeItem", zelTableGetColumnInt32ArrayAttributeItem),
    PLOV_M("getColumnInt64Attribute", zelTableGetColumnInt64Attribute),
    PLOV_M("getColumnInt64AttributeAsString", zelTableGetColumnInt64AttributeAsString),
    PLOV_M("getColumnInt64ArrayAttributeItem", zelTableGetColumnInt64ArrayAttributeItem),
    PLOV_M("getColumnInt64ArrayAttributeItemAsString", zelTableGetColumnInt64ArrayAttributeItemAsString),
    PLOV_M("getColumnStringAttribute", zelTableGetColumnStringAttribute),
    PLOV_M("getColumnDoubleAttribute", zelTableGetColumnDoubleAttribute),
    PLOV_M("getColumnDoubleArrayAttributeItem", zelTableGetColumnDoubleArrayAttributeItem),
    {"toTuples", tableToTuples, METH_VARARGS, nullptr},
    PLOV_END,
};

// These texts are allocated for the caller, so each is released once it has been copied to a str.
PyMethodDef kFormatterMethods[] = {
    PLOV_FRAME_NULL(Formatter),
    PLOV_P("formatDouble", zelFormatterFormatDouble, FREE),
    PLOV_P("formatInt32", zelFormatterFormatInt32, FREE),
    PLOV_P("formatInt64", zelFormatterFormatInt64, FREE),
    PLOV_P("formatString", zelFormatterFormatString, FREE),
    PLOV_END,
};

// addConnection is the only HOLD method: the watcher was made before its connections and can have
// several, so the single parent link cannot express the tie.
PyMethodDef kWatcherMethods[] = {
    PLOV_FRAME(ConnectionEventWatcher),
    PLOV_P("addConnection", zelConnectionEventWatcherAddConnection, HOLD),
    PLOV_M("wait", zelConnectionEventWatcherWait),
    PLOV_END,
};

PyMethodDef kDataBufferMethods[] = {
    PLOV_FRAME(DataBuffer),
    PLOV_M("setString", zelDataBufferSetString),
    PLOV_M("setFixedString", zelDataBufferSetFixedString),
    PLOV_M("setBinary", zelDataBufferSetBinary),
    PLOV_M("setFixedBinaryFromBase64", zelDataBufferSetFixedBinaryFromBase64),
    PLOV_M("setFixedBinary", zelDataBufferSetFixedBinary),
    PLOV_M("setBinaryFromBase64", zelDataBufferSetBinaryFromBase64),
    PLOV_M("setDouble", zelDataBufferSetDouble),
    PLOV_M("setInt32", zelDataBufferSetInt32),
    PLOV_M("setInt64", zelDataBufferSetInt64),
    PLOV_M("setInt64FromString", zelDataBufferSetInt64FromString),
    PLOV_M("send", zelDataBufferSend),
    PLOV_END,
};

PyMethodDef kErrorMethods[] = {
    PLOV_FRAME_NULL(Error),
    PLOV_END,
};

#undef PLOV_M
#undef PLOV_P
#undef PLOV_DESTROY
#undef PLOV_END
#undef PLOV_FRAME
#undef PLOV_FRAME_NULL

// ---------------------------------------------------------------------------
// Instances.

PlovObject* allocate(PyTypeObject* type, Kind kind) {
  // The allocator and, in dealloc, the deallocator are looked up by slot, which works without
  // access to the type object's fields.
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  auto* o = reinterpret_cast<PlovObject*>(alloc(type, 0));
  if (!o) return nullptr;
  // owned starts false, so an instance dropped before it receives its client object destroys
  // nothing.
  o->obj = nullptr, o->kind = kind, o->owned = false, o->destroyLater = false, o->inUse = 0;
  o->parent = nullptr, o->held = nullptr, o->dependents = nullptr;
  return o;
}

// Must run before the dependent's memory goes, or detachDependents would follow a dangling
// pointer.
void forget(PlovObject* owner, PlovObject* dependent) {
  if (!owner->dependents) return;
  auto& d = *owner->dependents;
  d.erase(std::remove(d.begin(), d.end(), dependent), d.end());
}

// The list holds plain pointers without references. The reference goes the other way, from the
// dependent to its owner, so there is no cycle, and the dependent removes itself in dealloc.
bool addDependent(PlovObject* owner, PlovObject* dependent) {
  try {
    if (!owner->dependents) owner->dependents = new std::vector<PlovObject*>();
    owner->dependents->push_back(dependent);
    return true;
  } catch (...) {
    // A C++ exception must not travel through the interpreter's C frames, so it becomes a
    // MemoryError.
    PyErr_NoMemory();
    return false;
  }
}

void dealloc(PyObject* self) {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  // An object can be collected while an exception is on its way up. It is set aside so that the
  // check after destroyClient sees only what the destruction raised, and put back at the end.
  PyErr_Fetch(&type, &value, &traceback);
  PlovObject* o = asPlov(self);
  // Every dependent holds this object: none is left by now.
  if (o->obj && o->owned) {
    destroyClient(o->kind, o->obj);
    // A deallocation has no caller to raise to, so the error is printed.
    if (PyErr_Occurred()) PyErr_WriteUnraisable(Py_None);
  }
  o->obj = nullptr;
  if (o->held) {
    // The client object is gone by now, so its connections may go as well. forget comes before the
    // decrement, which may free the connection and its list.
    for (PyObject* h : *o->held) {
      forget(asPlov(h), o);
      Py_DECREF(h);
    }
    delete o->held;
  }
  // Released after the client object above, because a CHILD may use its parent while it is being
  // destroyed.
  if (o->parent) {
    forget(asPlov(o->parent), o);
    Py_DECREF(o->parent);
  }
  delete o->dependents;
  // Read before self is freed. Each instance of a heap type holds a reference to the type, given
  // back once the memory is gone.
  PyTypeObject* tp = Py_TYPE(self);
  reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free))(self);
  Py_DECREF(tp);
  PyErr_Restore(type, value, traceback);
}

// Constructors: the client function's arguments, the object owned (or no
// object when the construction failed without raising).
PyObject* refuseKeywords(PyObject* kwds) {
  if (kwds && PyDict_Size(kwds) > 0) {
    PyErr_SetString(PyExc_TypeError, "the constructor takes no keyword arguments");
    return nullptr;
  }
  // Merely a non-null mark for "no keywords"; callers test it and never own or return it.
  return Py_None;
}

template <auto F>
struct Construct;

template <class T, class... A, T* (*F)(A...)>
struct Construct<F> {
  static PyObject* call(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    if (!refuseKeywords(kwds) || !checkCount(args, Py_ssize_t(sizeof...(A)), nullptr)) return nullptr;
    std::tuple<Arg<A>...> conv;
    if (!convertAll(conv, args, std::index_sequence_for<A...>{})) return nullptr;
    // The wrapper comes before the client object, so running out of memory here leaves nothing to
    // undo.
    PlovObject* o = allocate(type, KindOf<T>::kind);
    if (!o) return nullptr;
    T* obj = std::apply([](auto&... a) { return F(a.v...); }, conv);
    if (PyErr_Occurred()) {
      // The client object is destroyed by hand because the wrapper does not have it yet; dropping
      // the wrapper then destroys nothing a second time.
      if (obj) destroyClient(KindOf<T>::kind, obj);
      Py_DECREF(o);
      return nullptr;
    }
    o->obj = obj, o->owned = true;
    return reinterpret_cast<PyObject*>(o);
  }
};

// For the kinds a script cannot build itself: the instance has no client object, and its methods
// pass null to the client.
template <Kind K>
PyObject* constructEmpty(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  if (!refuseKeywords(kwds) || !checkCount(args, 0, nullptr)) return nullptr;
  return reinterpret_cast<PyObject*>(allocate(type, K));
}

struct ClassDef {
  Kind kind;
  PyMethodDef* methods;
  newfunc construct;
};

// Kinds with constructEmpty get a client object only through wrap, as the result of another
// object's method. The rest take exactly the arguments of the client function named here.
const ClassDef kClasses[KIND_COUNT] = {
    {CONNECTION, kConnectionMethods, Construct<zelConnectionOpenWithError>::call},
    {REQUEST, kRequestMethods, constructEmpty<REQUEST>},
    {MESSAGE, kMessageMethods, constructEmpty<MESSAGE>},
    {RESPONSE, kResponseMethods, constructEmpty<RESPONSE>},
    {VALUE, kValueMethods, constructEmpty<VALUE>},
    {VALUELIST, kValueListMethods, Construct<zelValueListCreateWithError>::call},
    {TABLE, kTableMethods, constructEmpty<TABLE>},
    {FORMATTER, kFormatterMethods, Construct<zelFormatterCreateWithError>::call},
    {WATCHER, kWatcherMethods,
     Construct<zelConnectionEventWatcherCreateWithError>::call},
    {DATABUFFER, kDataBufferMethods, Construct<zelDataBufferCreateWithError>::call},
    {ERROR, kErrorMethods, Construct<zelErrorCreate>::call},
};

}  // namespace

PyTypeObject* typeOf(Kind kind) { return gTypes[kind]; }

bool isKind(PyObject* o, Kind kind) {
  // The null check covers calls made before addClasses has created the type.
  return gTypes[kind] && PyObject_TypeCheck(o, gTypes[kind]);
}

// Makes o keep owner alive and registers o with owner, so that destroying owner detaches o.
// Holding the same owner twice changes nothing: one entry stands for one reference, which dealloc
// gives back once.
bool hold(PlovObject* o, PlovObject* owner) {
  if (o->held && std::find(o->held->begin(), o->held->end(), reinterpret_cast<PyObject*>(owner)) != o->held->end())
    return true;
  try {
    if (!o->held) o->held = new std::vector<PyObject*>();
    o->held->push_back(reinterpret_cast<PyObject*>(owner));
  } catch (...) {
    PyErr_NoMemory();
    return false;
  }
  // Taken only after the entry is stored, so a failed push_back has no reference to return.
  Py_INCREF(reinterpret_cast<PyObject*>(owner));
  if (!addDependent(owner, o)) {
    // Both halves of the link exist or neither does: an entry left here would make dealloc drop a
    // reference that was never kept.
    o->held->pop_back();
    Py_DECREF(reinterpret_cast<PyObject*>(owner));
    return false;
  }
  return true;
}

// Takes over obj when owned is true: on failure it has been destroyed and the caller must not
// touch it. A null obj becomes None.
PyObject* wrap(Kind kind, void* obj, bool owned, PlovObject* parent) {
  if (!obj) Py_RETURN_NONE;
  PlovObject* o = allocate(gTypes[kind], kind);
  if (!o) {
    if (owned) destroyClient(kind, obj);
    return nullptr;
  }
  // Set before the link to the parent, since the failure path below relies on dealloc to destroy
  // the object.
  o->obj = obj, o->owned = owned;
  if (parent) {
    if (!addDependent(parent, o)) {
      Py_DECREF(o);  // owned: its deallocation destroys the object
      return nullptr;
    }
    // Set only once the parent lists the child; until then dealloc must not give back a reference
    // to the parent that was never taken.
    o->parent = reinterpret_cast<PyObject*>(parent);
    Py_INCREF(o->parent);
  }
  return reinterpret_cast<PyObject*>(o);
}

// The cast trusts kind, so the two must belong together. Destroying can run Python code and leave
// an exception set, which callers have to look for.
void destroyClient(Kind kind, void* obj) {
  switch (kind) {
    case CONNECTION: return zelConnectionDestroy(static_cast<ZELConnection*>(obj));
    case REQUEST: return zelRequestDestroy(static_cast<ZELRequest*>(obj));
    case MESSAGE: return zelMessageDestroy(static_cast<ZELMessage*>(obj));
    case RESPONSE: return zelResponseDestroy(static_cast<ZELResponse*>(obj));
    case VALUE: return zelValueDestroy(static_cast<ZELValue*>(obj));
    case VALUELIST: return zelValueListDestroy(static_cast<ZELValueList*>(obj));
    case TABLE: return zelTableDestroy(static_cast<ZELTable*>(obj));
    case FORMATTER: return zelFormatterDestroy(static_cast<ZELFormatter*>(obj));
    case WATCHER: return zelConnectionEventWatcherDestroy(static_cast<ZELConnectionEventWatcher*>(obj));
    case DATABUFFER: return zelDataBufferDestroy(static_cast<ZELDataBuffer*>(obj));
    case ERROR: return zelErrorDestroy(static_cast<ZELError*>(obj));
    // Listed so that the switch names each enumerator and a compiler can warn when a new kind
    // lacks its case.
    case KIND_COUNT: break;
  }
}

void detachDependents(PlovObject* o) {
  if (!o->dependents || o->dependents->empty()) return;
  // Destroying prints through Python, which may run code that drops
  // references: work on a held copy.
  std::vector<PlovObject*> list = *o->dependents;
  // The references keep each entry valid through the loop even if Python code run by an earlier
  // destruction drops the last outside reference to it.
  for (PlovObject* d : list) Py_INCREF(reinterpret_cast<PyObject*>(d));
  for (PlovObject* d : list) {
    // Deepest first: for a connection with a response that has a table, the table loses its
    // pointer, then the response is destroyed, and the caller destroys the connection last.
    detachDependents(d);
    if (d->obj) {
      void* obj = d->obj;
      d->obj = nullptr;
      // A view only loses its pointer, as its memory belongs to the owner. An object reached a
      // second time has a null pointer by then and is skipped.
      if (d->owned) destroyClient(d->kind, obj);
    }
  }
  for (PlovObject* d : list) Py_DECREF(reinterpret_cast<PyObject*>(d));
}

InUse::InUse(PlovObject* o) {
  // Protects the object and everything it was made from: for a table of a response of a
  // connection, all three are counted, since destroying the connection would take the table with
  // it.
  for (PlovObject* p = o; p; p = p->parent ? asPlov(p->parent) : nullptr) {
    try {
      // Stored before it is counted, so chain_ lists exactly the objects that release has to
      // uncount.
      chain_.push_back(p);
    } catch (...) {
      ok_ = false;  // the objects after it would be left unprotected
      break;
    }
    Py_INCREF(reinterpret_cast<PyObject*>(p));
    ++p->inUse;
  }
}

void InUse::release() {
  // All counts drop before any destroy, so that destroys requested from here on act at once. An
  // object still counted by another InUse keeps its mark for that one.
  for (PlovObject* p : chain_) --p->inUse;
  // Deferred destroys, in the order of the chain: an owner destroyed after
  // the objects made from it finds them detached already.
  for (PlovObject* p : chain_) {
    if (p->inUse > 0 || !p->destroyLater) continue;
    p->destroyLater = false;
    // Stops with the exception set, so no further destruction runs on top of a pending error.
    if (!destroyNow(p)) break;
  }
  // The references go last, as both loops above still use the objects. Clearing the chain makes a
  // second release do nothing.
  for (PlovObject* p : chain_) Py_DECREF(reinterpret_cast<PyObject*>(p));
  chain_.clear();
}

PyObject* InUse::end(PyObject* result) {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  // Set aside because destroyNow takes any pending exception for a failed destruction and would
  // put the object's pointer back.
  if (!result) PyErr_Fetch(&type, &value, &traceback);
  release();
  if (!result) {
    if (type) {
      // The conversion's own failure is the one reported.
      PyErr_Clear();
      PyErr_Restore(type, value, traceback);
    }
    return nullptr;
  }
  // The conversion succeeded but a deferred destroy raised: the result is given up so that the
  // exception reaches the caller.
  if (PyErr_Occurred()) {
    Py_DECREF(result);
    return nullptr;
  }
  return result;
}

PyObject* pointerObject(const void* p) {
  if (!p) Py_RETURN_NONE;
  // No destructor is given: collecting the capsule frees nothing, and the capsule does not keep
  // the object the pointer came from alive.
  return PyCapsule_New(const_cast<void*>(p), POINTER_CAPSULE, nullptr);
}

PyObject* clientText(const char* text, Py_ssize_t len) {
  if (!text) Py_RETURN_NONE;
  // Bytes that are not valid UTF-8 do not raise: a lone 0xE9 becomes the surrogate U+DCE9, from
  // which the original byte can be recovered.
  return PyUnicode_DecodeUTF8(text, len, "surrogateescape");
}

PyObject* clientText(const char* text) {
  return text ? clientText(text, Py_ssize_t(std::strlen(text))) : clientText(nullptr, 0);
}

// Generated methods pass a null name and get, for example, "the method takes 2 arguments (1
// given)".
bool checkCount(PyObject* args, Py_ssize_t n, const char* name) {
  const Py_ssize_t given = PyTuple_Size(args);
  if (given == n) return true;
  PyErr_Format(PyExc_TypeError, "%s takes %zd argument%s (%zd given)", name ? name : "the method", n,
               n == 1 ? "" : "s", given);
  return false;
}

bool textArg(PyObject* o, const char** out, Py_ssize_t* len, bool noneAllowed, const char* name) {
  *out = nullptr, *len = 0;
  // None gives a null pointer, an empty str a non-null one with length 0, so the caller can tell
  // them apart.
  if (o == Py_None && noneAllowed) return true;
  if (!PyUnicode_Check(o)) {
    PyErr_Format(PyExc_TypeError, "%s must be str%s", name, noneAllowed ? " or None" : "");
    return false;
  }
  *out = PyUnicode_AsUTF8AndSize(o, len);
  // Unlike the generated methods' converter, this one lets embedded nulls through, so callers must
  // go by the length. The text is borrowed from o.
  return *out != nullptr;
}

bool callableArg(PyObject* o, const char* name, int position) {
  if (PyCallable_Check(o)) return true;
  PyErr_Format(PyExc_TypeError, "%s: argument %d must be callable", name, position);
  return false;
}

bool addClasses(PyObject* module) {
  for (const ClassDef& c : kClasses) {
    // The types are shared by the whole process: a second initialization adds the existing ones to
    // the new module, so objects made earlier still pass isKind.
    if (gTypes[c.kind]) {
      if (PyModule_AddObjectRef(module, kClassNames[c.kind], reinterpret_cast<PyObject*>(gTypes[c.kind])) != 0) return false;
      continue;
    }
    std::string qualified = std::string("py314plov.") + kClassNames[c.kind];
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(c.construct)},
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
        {Py_tp_methods, c.methods},
        {0, nullptr},
    };
    // The qualified name must outlive the type.
    static std::string names[KIND_COUNT];
    // Static storage, because the type may go on pointing at the name given in its spec; the local
    // string ends with this pass of the loop.
    names[c.kind] = qualified;
    // Without the base-type flag Python code cannot subclass these classes, so each instance has
    // exactly the layout of PlovObject.
    PyType_Spec spec = {names[c.kind].c_str(), int(sizeof(PlovObject)), 0, Py_TPFLAGS_DEFAULT, slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (!type) return false;
    // Recorded before it is added to the module: if the addition fails, a later attempt reuses
    // this type. The module takes a reference of its own.
    gTypes[c.kind] = reinterpret_cast<PyTypeObject*>(type);
    if (PyModule_AddObjectRef(module, kClassNames[c.kind], type) != 0) return false;
  }
  return true;
}

}  // namespace plov::bind
