// The Python classes of _py314plov: one heap type per kind of client
// object, each instance holding its client object, an ownership flag and
// the Python object it was made from.
#pragma once

#include <Python.h>

#include <vector>

#include "actions.h"
#include "connection.h"
#include "databuffer.h"
#include "formatter.h"
#include "frame.h"
#include "table.h"
#include "values.h"
#include "watcher.h"

namespace plov::bind {

enum Kind : int {
  CONNECTION,
  REQUEST,
  MESSAGE,
  RESPONSE,
  VALUE,
  VALUELIST,
  TABLE,
  FORMATTER,
  WATCHER,
  DATABUFFER,
  ERROR,
  KIND_COUNT
};

template <class T>
struct KindOf;
#define PLOV_KIND(T, K) \
  template <>           \
  struct KindOf<T> {    \
    static constexpr Kind kind = K; \
  };
PLOV_KIND(ZELConnection, CONNECTION)
PLOV_KIND(ZELRequest, REQUEST)
PLOV_KIND(ZELMessage, MESSAGE)
PLOV_KIND(ZELResponse, RESPONSE)
PLOV_KIND(ZELValue, VALUE)
PLOV_KIND(ZELValueList, VALUELIST)
PLOV_KIND(ZELTable, TABLE)
PLOV_KIND(ZELFormatter, FORMATTER)
PLOV_KIND(ZELConnectionEventWatcher, WATCHER)
PLOV_KIND(ZELDataBuffer, DATABUFFER)
PLOV_KIND(ZELError, ERROR)
#undef PLOV_KIND

// A client object in Python. A client object made from another lives in
// that one's pool or uses its journal, locale or connection: `parent` keeps
// that Python object alive, and the parent lists it among its dependents so
// that destroying the parent first detaches it. A watcher also holds the
// connections added to it, and is their dependent too.
struct PlovObject {
  PyObject_HEAD
  void* obj;                           // null once destroyed or detached
  Kind kind;
  bool owned;                          // collection destroys the client object
  bool destroyLater;                   // destroy was asked while the object was in use
  int32_t inUse;                       // conversions walking the object or one made from it
  PyObject* parent;                    // strong; may be null
  std::vector<PyObject*>* held;        // strong: objects used besides the parent
  std::vector<PlovObject*>* dependents;  // weak: removed by their own deallocation
};

inline PlovObject* asPlov(PyObject* o) { return reinterpret_cast<PlovObject*>(o); }

// The class of a kind; null before the module made them.
PyTypeObject* typeOf(Kind kind);
// True when o is an instance of the kind's class.
bool isKind(PyObject* o, Kind kind);

// A new instance of the kind around obj; None for a null obj. With a parent
// the instance keeps it alive and becomes its dependent. An owned obj is
// destroyed when the instance cannot be made.
PyObject* wrap(Kind kind, void* obj, bool owned, PlovObject* parent);
// Makes o a dependent of owner and keeps owner alive from o.
bool hold(PlovObject* o, PlovObject* owner);
// Destroys the client object with its kind's destroy function.
void destroyClient(Kind kind, void* obj);
// Detaches every dependent of o (destroying the owned ones' client objects).
void detachDependents(PlovObject* o);

// A conversion (toPython, toTuples) walks client memory while it calls the
// caller's converters, which may ask to destroy any object. While it runs, the
// object converted and those it lives in (its parent, theirs, ...) are in
// use: a destroy asked of one of them meanwhile is deferred to the end of the
// conversion, where it happens as it would have (its dependents detached,
// those made during the conversion too). Other objects are destroyed at once.
class InUse {
 public:
  explicit InUse(PlovObject* o);
  ~InUse() { release(); }
  InUse(const InUse&) = delete;
  InUse& operator=(const InUse&) = delete;
  // False when the objects could not all be noted (no memory): the
  // conversion must not run.
  bool ok() const { return ok_; }
  // Ends the use and runs the destroys deferred meanwhile; returns result, or
  // null (result dropped) when a deferred destroy raised. A result that is
  // null already keeps its exception.
  PyObject* end(PyObject* result);

 private:
  void release();
  std::vector<PlovObject*> chain_;  // strong references, the object first
  bool ok_ = true;
};

// An opaque pointer object; None for null.
PyObject* pointerObject(const void* p);

// Text from the client: None for null; bytes that are not UTF-8 are kept
// as lone surrogates.
PyObject* clientText(const char* text);
PyObject* clientText(const char* text, Py_ssize_t len);

// Makes the eleven classes and adds them to the module; false with an exception set.
bool addClasses(PyObject* module);

// The methods written by hand.
PyObject* valueToPython(PyObject* self, PyObject* args);
PyObject* tableToTuples(PyObject* self, PyObject* args);
PyObject* connectionWraptext(PyObject* self, PyObject* args);

// Argument helpers shared by the generated and the hand-written methods.
bool checkCount(PyObject* args, Py_ssize_t n, const char* name);
bool textArg(PyObject* o, const char** out, Py_ssize_t* len, bool noneAllowed, const char* name);
bool callableArg(PyObject* o, const char* name, int position);

}  // namespace plov::bind
