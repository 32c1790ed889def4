// Subset schemas: creating and destroying them, their types, placing types
// into structs and lists, derived types, walking, printing, and the sample
// schema.
#include "subset_schema.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "xq/log.h"
#include "xq/status.h"
#include "xq/track.h"

using namespace xq;
using namespace xqn;

namespace {

// Stands in when createSubsetSchema gets no options or a version below 1.
constexpr SubsetSchemaOptions kDefaultOptions = {1, 0, 0, NID_STRUCT, 0};

XQLogger* loggerOf(SubsetSchema* s) { return s->ext->logger; }
XQInstanceService* dicts(SubsetSchema* s) { return s->ext->instances; }
XQArrayService* arrays(SubsetSchema* s) { return s->ext->arrays; }

// The two kinds that own a dictionary or an array of members; the other kinds are leaves and have
// no children handle.
bool isContainer(NestedID k) { return k == NID_STRUCT || k == NID_LIST; }

// The length and text of a name for "%.*hs", "null str" when there is none.
int nameLength(const XQU8String* s) { return s ? int(s->length) : 8; }
// Eight characters, the length that nameLength answers for a missing name: the two must change
// together.
const char* nameText(const XQU8String* s) { return s ? s->text : "null str"; }

// Whether a type may be placed under a container: it has no parent, it is
// of the container's schema, and it is neither the root nor the container
// or one of its ancestors (which would close a cycle).
bool placeable(SubsetSchema* s, SchemaType* container, SchemaType* type) {
  // The root has no parent either, so it needs its own test. The loop below follows parents: with
  // B inside A, placing A under B meets A on the way up and is refused. It does not follow derived
  // types, so a struct may hold a type derived from itself; traverseHelper catches that case when
  // it steps in.
  if (type->parent || type->schema != s || type == s->root || type == container) return false;
  for (SchemaType* up = container->parent; up; up = up->parent)
    if (up == type) return false;
  return true;
}

// The checks shared by the three placing operations.
XQStatus checkPlacement(SubsetSchema* s, SchemaType* container, SchemaType* type, NestedID kind, XQJnl* jnl,
                        const char* op) {
  // Tests the container's schema, then its kind, then the type. A type of a different schema is
  // found by placeable and so answers SS_PLACED, not DS_OTHER_DATASTORE.
  if (container->schema != s) {
    DS_FAIL(s, jnl, op, DS_OTHER_DATASTORE);
    return DS_OTHER_DATASTORE;
  }
  if (container->kind != kind) {
    DS_FAIL(s, jnl, op, DS_BAD_TYPE, int(container->kind));
    return DS_BAD_TYPE;
  }
  if (!placeable(s, container, type)) {
    DS_FAIL(s, jnl, op, SS_PLACED);
    return SS_PLACED;
  }
  return 0;
}

// A kernel container operation that failed: logged, and the journal gets
// the line that closes the operation.
XQStatus containerFailed(SubsetSchema* s, XQJnl* jnl, const char* op, const char* call, XQStatus rc) {
  // Hands rc back unchanged. The type was not placed, so it has no parent and still belongs to the
  // caller.
  DS_LOG(s, rc);
  DS_LOG(s, NESTED_CALL_FAILED, op, call, rc);
  if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_STEP_FAILED, op);
  return rc;
}

// A new record of the schema pool with its header filled; null when the
// pool has no room.
SchemaType* newType(SubsetSchema* s, NestedID kind) {
  // Zero filling matters: a null parent, reference, data and children handle are what the placing
  // checks and destroyType go by.
  auto* t = static_cast<SchemaType*>(
      slotFn<PoolAllocFn>(s->pool, POOL_ALLOC)(s->pool, sizeof(SchemaType), POOL_ZERO_FILL));
  if (!t) return nullptr;
  const XQBaseServices* base = s->ext->dictionary->base;
  t->hdr.eyecatcher = OBJ_EYECATCHER;
  t->hdr.className = "SchemaType";
  t->hdr.release = base->release;
  // This one reference belongs to the creator until a placing operation gives it to the container.
  __atomic_exchange_n(&t->hdr.refCount, 1, __ATOMIC_ACQ_REL);
  t->hdr.isClass = base->isClass;
  t->hdr.destroy = destroyType;
  t->hdr.services = base;
  t->hdr.addRef = base->addRef;
  t->hdr.copyToPool = base->copyToPool;
  t->kind = kind;
  t->schema = s;
  // Every type goes to the head of the schema's live list, placed or not. destroySubsetSchema uses
  // the list to find types that no container holds.
  t->nextLive = s->live;
  if (s->live) s->live->prevLive = t;
  s->live = t;
  return t;
}

// A type without a predecessor changes the list's head only if it is the head, so the call does no
// harm on one that was already unlinked.
void unlinkLive(SchemaType* t) {
  if (t->prevLive)
    t->prevLive->nextLive = t->nextLive;
  else if (t->schema->live == t)
    t->schema->live = t->nextLive;
  if (t->nextLive) t->nextLive->prevLive = t->prevLive;
  t->prevLive = t->nextLive = nullptr;
}

// The journal lines of a failed creation: the specific status when it is
// one of the checks or out of memory, then the object's name.
void creationFailed(XQJnl* jnl, XQStatus rc, int kind, const char* object) {
  if (!jnl) return;
  // Other codes add nothing here, so a caller whose details are already in the journal can pass 0
  // and get just the closing line. The kind is used for DS_BAD_TYPE alone.
  if (rc == NESTED_NULL_ARGUMENT || rc == XQS_NOMEM) xqlStatusToJnl(jnl, XQ_SEV_ERROR, rc);
  if (rc == DS_BAD_TYPE) xqlStatusToJnl(jnl, XQ_SEV_ERROR, rc, kind);
  xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_CREATE_FAILED, object);
}

}  // namespace

extern "C" {

// ------------------------------------------------------------------ types

XQStatus createType(SubsetSchema* s, NestedID kind, SchemaType** out, XQJnl* jnl) {
  // Makes an unplaced type. A struct gets an empty dictionary and a list an empty array, both from
  // the schema's pool. On failure *out is null, and the log and the journal, if given, tell why.
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, ">> createType(%d, %p)", int(kind), out);
  XQStatus rc = 0;
  SchemaType* t = nullptr;
  if (!out) {
    rc = NESTED_NULL_ARGUMENT;
    DS_LOG(s, rc);
  } else if (kind <= NID_UNDEFINED || kind >= NID_ORDINAL) {
    rc = DS_BAD_TYPE;
    DS_LOG(s, rc, int(kind));
  } else if (!(t = newType(s, kind))) {
    rc = XQS_NOMEM;
    DS_LOG(s, rc);
    DS_LOG(s, NESTED_ALLOC_FAILED, "SchemaType");
  } else {
    const char* what = nullptr;
    if (kind == NID_STRUCT) {
      // Bit 0 of the schema's flags is handed to each dictionary it creates.
      rc = dicts(s)->create(dicts(s), s->pool, uint32_t(s->flags & 1), &t->children.dict);
      what = "SchemaType t_struct";
    } else if (kind == NID_LIST) {
      rc = arrays(s)->create(arrays(s), s->pool, &t->children.array);
      what = "SchemaType t_list";
    }
    if (rc != 0) {
      DS_LOG(s, rc);
      DS_LOG(s, NESTED_CREATE_FAILED, what);
      // The type is already in the live list, so it must go through destroyType, which unlinks it
      // before its memory is returned.
      destroyType(t);
      t = nullptr;
    }
  }
  if (out) *out = t;
  if (rc != 0) creationFailed(jnl, rc, int(kind), "SchemaType");
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, "<< 0x%x=createType(type=%p)", rc, t);
  return rc;
}

// The header's destroy operation. Members go with their container; a
// derived type leaves the container it shares alone.
XQStatus destroyType(void* obj) {
  auto* t = static_cast<SchemaType*>(obj);
  if (!t) return 0;
  SubsetSchema* s = t->schema;
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, ">> destroyType(0x%p)", t);
  XQStatus rc = 0;
  // A derived type uses the container of its declaration, so just the declaring type releases it;
  // otherwise it would be released once for each type sharing it. The handle is cleared first, so
  // nothing running during the release can reach the container through this type.
  if (!t->reference && t->children.any) {
    void* c = t->children.any;
    t->children.any = nullptr;
    rc = releaseObject(c);
  }
  if (t->data) {
    void* d = t->data;
    t->data = nullptr;
    // The status of releasing the caller's data is dropped; the result speaks for the container
    // alone.
    releaseObject(d);
  }
  // Must come before the free, because the neighbours in the live list still point at this record.
  unlinkLive(t);
  slotFn<PoolFreeFn>(s->pool, POOL_FREE)(s->pool, t);
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, "<< 0x%x=destroyType()", rc);
  return rc;
}

// The name is looked up among the direct fields of the root, so a declaration must be placed there
// before anything can derive from it. Any failure of that lookup is answered as DS_NO_FIELD.
XQStatus deriveType(SubsetSchema* s, const XQU8String* name, SchemaType** out, XQJnl* jnl) {
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, ">> deriveType(%.*hs, %p)", nameLength(name), nameText(name), out);
  XQStatus rc = 0;
  SchemaType* t = nullptr;
  SchemaType* decl = nullptr;
  if (!name || !out) {
    rc = NESTED_NULL_ARGUMENT;
    DS_LOG(s, rc);
  } else if (getStructField(s, s->root, name, &decl, jnl) != 0) {
    rc = DS_NO_FIELD;
    DS_LOG(s, rc, int(name->length), name->text);
  } else if (!(t = newType(s, decl->kind))) {
    rc = XQS_NOMEM;
    DS_LOG(s, rc);
    DS_LOG(s, NESTED_ALLOC_FAILED, "SchemaType");
  } else {
    // The declaration is pointed to without taking a reference, so it has to outlive the use of
    // its derived types. Both share one container, so a member added to the declaration later
    // shows up in the derived type too. Deriving from a derived type makes a chain of references.
    t->reference = decl;
    t->children.any = decl->children.any;
  }
  if (out) *out = t;
  if (rc != 0) creationFailed(jnl, rc, 0, "SchemaType");
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, "<< 0x%x=deriveType(type=%p)", rc, t);
  return rc;
}

// --------------------------------------------------------------- accessors

NestedID typeID(SchemaType* t) {
  XQ_LOG(loggerOf(t->schema), XQ_LOG_FINER, "<< 0x%d=typeID()", int(t->kind));
  return t->kind;
}

SchemaType* typeParent(SchemaType* t) {
  XQ_LOG(loggerOf(t->schema), XQ_LOG_FINER, "<< 0x%p=typeParent()", t->parent);
  return t->parent;
}

SchemaType* typeRootParent(SchemaType* t) {
  // A type that was never placed is its own top; one placed somewhere below the root answers the
  // root.
  SchemaType* top = t;
  while (top->parent) top = top->parent;
  XQ_LOG(loggerOf(t->schema), XQ_LOG_FINER, "<< 0x%p=typeRootParent()", top);
  return top;
}

XQU8String* typeField(SchemaType* t) {
  SubsetSchema* s = t->schema;
  // Stays null when the type has no parent or sits in a list. The position means a dictionary
  // entry under a struct and a number under a list, so the parent's kind has to be tested before
  // it is read.
  XQU8String* key = nullptr;
  if (!t->parent)
    DS_LOG(s, DS_NOT_CHILD);
  else if (t->parent->kind != NID_STRUCT)
    DS_LOG(s, DS_BAD_TYPE, int(t->parent->kind));
  else
    key = dicts(s)->entryKeyString(t->position.entry);
  XQ_LOG(loggerOf(s), XQ_LOG_FINER, "<< 0x%.*hs=typeField()", nameLength(key), nameText(key));
  return key;
}

uint64_t typeIndex(SchemaType* t) {
  SubsetSchema* s = t->schema;
  // The answer 0 is both the first element's index and the answer for a type outside a list. The
  // error is only logged, so a caller that must tell them apart has to look at the parent first.
  uint64_t index = 0;
  if (!t->parent)
    DS_LOG(s, DS_NOT_CHILD);
  else if (t->parent->kind != NID_LIST)
    DS_LOG(s, DS_BAD_TYPE, int(t->parent->kind));
  else
    index = t->position.index;
  XQ_LOG(loggerOf(s), XQ_LOG_FINER, "<< 0x%llu=typeIndex()", static_cast<unsigned long long>(index));
  return index;
}

SchemaType* typeReference(SchemaType* t) {
  XQ_LOG(loggerOf(t->schema), XQ_LOG_FINER, "<< 0x%p=typeReference()", t->reference);
  return t->reference;
}

SchemaType* typeBaseReference(SchemaType* t) {
  // Follows the references to the type that declared the container; a type that is not derived
  // answers itself. Walking needs this type, since the members name it as their parent.
  SchemaType* base = t;
  while (base->reference) base = base->reference;
  XQ_LOG(loggerOf(t->schema), XQ_LOG_FINER, "<< 0x%p=typeBaseReference()", base);
  return base;
}

// ----------------------------------------------------------------- placing

XQStatus setStructField(SubsetSchema* s, SchemaType* st, const XQU8String* name, SchemaType* type, XQJnl* jnl) {
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, ">> setStructField(%p, %.*hs, %p)", st, nameLength(name), nameText(name), type);
  // The chain stops at the first step that fails. Its empty branch is the failed placement check,
  // which has already set rc and reported it. On each failure the type keeps its missing parent
  // and the caller's reference.
  XQStatus rc = 0;
  if (!st || !name || !type) {
    rc = nullArgument(s, jnl, "setStructField");
  } else if ((rc = checkPlacement(s, st, type, NID_STRUCT, jnl, "setStructField")) != 0) {
  } else if (dicts(s)->xqeavlFind(st->children.dict, name->text, name->length)) {
    // Found before the insertion, so a name in use is refused and its present type stays in place.
    rc = SS_DUPLICATE_NAME;
    DS_FAIL(s, jnl, "setStructField", rc, int(name->length), name->text);
  } else if ((rc = dicts(s)->xqDictionarySetValue(st->children.dict, name->text, name->length, type)) != 0) {
    containerFailed(s, jnl, "setStructField", "xqDictionarySetValue", rc);
  } else {
    // The entry is looked up once more because the insertion answers just a status. typeField
    // reads the name from it and nextType continues from it.
    type->position.entry = dicts(s)->xqeavlFind(st->children.dict, name->text, name->length);
    type->hdr.release(type);  // the dictionary holds the type now
    type->parent = st;
  }
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, "<< 0x%x=setStructField()", rc);
  return rc;
}

XQStatus getStructField(SubsetSchema* s, SchemaType* st, const XQU8String* name, SchemaType** out, XQJnl* jnl) {
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, ">> getStructField(%p, %.*hs, %p)", st, nameLength(name), nameText(name), out);
  // The type found is lent: no reference is taken here for the caller.
  XQStatus rc = 0;
  SchemaType* found = nullptr;
  if (!st || !name || !out) {
    rc = nullArgument(s, jnl, "getStructField");
  } else if (st->kind != NID_STRUCT) {
    rc = DS_BAD_TYPE;
    DS_FAIL(s, jnl, "getStructField", rc, int(st->kind));
  } else if (!(found = static_cast<SchemaType*>(dicts(s)->lookup(st->children.dict, name->text, name->length)))) {
    rc = DS_NO_FIELD;
    // A missing name goes to the log but not to the journal, unlike the two argument errors above.
    // deriveType then journals its own failure.
    DS_LOG(s, rc, int(name->length), name->text);
  }
  if (out) *out = found;
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, "<< 0x%x=getStructField(type=%p)", rc, found);
  return rc;
}

XQStatus setListElem(SubsetSchema* s, SchemaType* list, uint64_t index, SchemaType* type, XQJnl* jnl) {
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, ">> setListElem(%p, %llu, %p)", list, static_cast<unsigned long long>(index),
         type);
  // Replaces an existing element and cannot lengthen the list: with 3 elements the indexes 0 to 2
  // are accepted and 3 answers DS_BAD_INDEX. An empty list refuses every index; addListElem is the
  // way to grow it.
  XQStatus rc = 0;
  if (!list || !type) {
    rc = nullArgument(s, jnl, "setListElem");
  } else if ((rc = checkPlacement(s, list, type, NID_LIST, jnl, "setListElem")) != 0) {
  } else if (const int64_t count = arrays(s)->count(list->children.array); index >= uint64_t(count)) {
    rc = DS_BAD_INDEX;
    DS_LOG(s, rc, static_cast<unsigned long long>(index), static_cast<long long>(count));
  } else if ((rc = arrays(s)->xqArraySetItem(list->children.array, int64_t(index), type)) != 0) {
    containerFailed(s, jnl, "setListElem", "xqArraySetItem", rc);
  } else {
    // Position and parent are set once the array holds the type; the release then gives up the
    // creator's reference, so the caller must not release it again.
    type->position.index = index;
    type->parent = list;
    type->hdr.release(type);
  }
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, "<< 0x%x=setListElem()", rc);
  return rc;
}

XQStatus getListElem(SubsetSchema* s, SchemaType* list, uint64_t index, SchemaType** out, XQJnl* jnl) {
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, ">> getListElem(%p, %llu, %p)", list, static_cast<unsigned long long>(index),
         out);
  // Bounds are checked as in setListElem, and *out is null on each failure. The element is lent,
  // with no reference taken here.
  XQStatus rc = 0;
  SchemaType* found = nullptr;
  if (!list || !out) {
    rc = nullArgument(s, jnl, "getListElem");
  } else if (list->kind != NID_LIST) {
    rc = DS_BAD_TYPE;
    DS_FAIL(s, jnl, "getListElem", rc, int(list->kind));
  } else if (const int64_t count = arrays(s)->count(list->children.array); index >= uint64_t(count)) {
    rc = DS_BAD_INDEX;
    DS_LOG(s, rc, static_cast<unsigned long long>(index), static_cast<long long>(count));
  } else {
    found = static_cast<SchemaType*>(arrays(s)->items(list->children.array)[index]);
  }
  if (out) *out = found;
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, "<< 0x%x=getListElem(type=%p)", rc, found);
  return rc;
}

XQStatus addListElem(SubsetSchema* s, SchemaType* list, SchemaType* type, XQJnl* jnl) {
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, ">> addListElem(%p, %p)", list, type);
  XQStatus rc = 0;
  if (!list || !type) {
    rc = nullArgument(s, jnl, "addListElem");
  } else if ((rc = checkPlacement(s, list, type, NID_LIST, jnl, "addListElem")) != 0) {
  } else if ((rc = arrays(s)->xqArrayAddItem(list->children.array, type)) != 0) {
    containerFailed(s, jnl, "addListElem", "xqArrayAddItem", rc);
  } else {
    // Read back from the count after the insertion, so the third element gets index 2.
    type->position.index = uint64_t(arrays(s)->count(list->children.array) - 1);
    type->parent = list;
    type->hdr.release(type);
  }
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, "<< 0x%x=addListElem()", rc);
  return rc;
}

// ------------------------------------------------------------- caller data

// The new data is retained before the old is released, so data set again
// on the type that holds its only reference stays alive.
XQStatus setTypeData(SubsetSchema* s, SchemaType* type, void* data) {
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, ">> setTypeData(%p, %p)", type, data);
  XQStatus rc = 0;
  if (!type) {
    rc = NESTED_NULL_ARGUMENT;
    DS_LOG(s, rc);
  } else {
    // The count is raised directly in the object's header, so whatever is passed as data must
    // begin with an XQObjectHeader. Null clears the data.
    if (data) __atomic_add_fetch(&static_cast<XQObjectHeader*>(data)->refCount, 1, __ATOMIC_ACQ_REL);
    void* old = type->data;
    type->data = data;
    releaseObject(old);
  }
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, "<< 0x%x=setTypeData()", rc);
  return rc;
}

XQStatus getTypeData(SubsetSchema* s, SchemaType* type, void** out) {
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, ">> getTypeData(%p, %p)", type, out);
  XQStatus rc = 0;
  if (!type || !out) {
    rc = NESTED_NULL_ARGUMENT;
    DS_LOG(s, rc);
  }
  // The data is lent without a new reference: it may go away once other data is set or the type is
  // destroyed. With a null type the answer is null besides the error.
  if (out) *out = type ? type->data : nullptr;
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, "<< 0x%x=getTypeData(*user_data=%p)", rc, out ? *out : nullptr);
  return rc;
}

// ----------------------------------------------------------------- walking

XQStatus nextType(SubsetSchema* s, SchemaType* parent, SchemaType* current, SchemaType** out, XQJnl* jnl) {
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, ">> nextType(%p, %p, %p)", parent, current, out);
  // A null current asks for the first member, and the end is a null *out with status 0. A list of
  // two elements gives element 0, element 1 and then null.
  XQStatus rc = 0;
  SchemaType* next = nullptr;
  if (!out) {
    rc = nullArgument(s, jnl, "nextType");
  } else {
    // No parent means the root, so a caller can step through the declarations without holding it.
    if (!parent) parent = s->root;
    if (current && current->schema != parent->schema) {
      rc = DS_OTHER_DATASTORE;
      DS_FAIL(s, jnl, "nextType", rc);
    } else if (current && current->parent != parent) {
      // The parent must be the very type the member was placed under. A derived type shares its
      // declaration's members without being their parent, so stepping on under the derived type
      // ends here; traverseHelper passes the declaration instead.
      rc = DS_NOT_CHILD;
      DS_FAIL(s, jnl, "nextType", rc);
    } else if (parent->kind == NID_STRUCT) {
      // Continues from the entry kept in the member's position, so no name is searched; the order
      // is that of the dictionary.
      XQDictEntry* e = current ? dicts(s)->next(parent->children.dict, current->position.entry)
                               : dicts(s)->first(parent->children.dict);
      next = e ? static_cast<SchemaType*>(dicts(s)->entryValue(e)) : nullptr;
    } else if (parent->kind == NID_LIST) {
      const uint64_t at = current ? current->position.index + 1 : 0;
      if (at < uint64_t(arrays(s)->count(parent->children.array)))
        next = static_cast<SchemaType*>(arrays(s)->items(parent->children.array)[at]);
    } else {
      rc = DS_BAD_TYPE;
      DS_FAIL(s, jnl, "nextType", rc);
    }
    *out = next;
  }
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, "<< 0x%x=nextType(next=%p)", rc, next);
  return rc;
}

}  // extern "C"

namespace {

// One open container of a walk: the members of k are being stepped through
// and reported under parent; a level that starts the walk below a type (the
// start, or a derived type stepped into) is a frame.
struct Level {
  SchemaType* k;
  // The member reported last, null before the first; nextType continues from it.
  SchemaType* position;
  // Differs from k under a derived type: the callback is told the derived type, while nextType
  // needs the declaration.
  SchemaType* parent;
  // Depth given to the callback for these members, 0 for those right below the start.
  int64_t depth;
  bool frame;
};

// The walk below a type, pre-order, with its open containers on the heap so
// that deep nesting of derived types does not use the thread's stack. A
// declaration is never stepped into while the walk is already below it.
XQStatus traverseHelper(SubsetSchema* s, SchemaType* start, SchemaTypeCallback cb, void* user, bool stepInto,
                        bool leaves, XQJnl* jnl) {
  std::vector<Level> open;
  // Holds the declarations of the open levels alone. One is taken out when its level closes, so
  // the same declaration may be stepped into twice side by side, as shape is below rectangle and
  // then below circle in the sample.
  std::unordered_set<SchemaType*> walking;
  auto enter = [&](SchemaType* k, SchemaType* parent, int64_t depth, bool frame) {
    // Plain nested containers are entered without a log line; just frames write the opening and
    // closing lines.
    if (frame) XQ_LOG(loggerOf(s), XQ_LOG_TRACE, ">> traverseHelper(%p, %d)", parent, int(depth));
    open.push_back({k, nullptr, parent, depth, frame});
    walking.insert(k);
  };
  // Starts on the declaration, since a derived start type is not the parent of the members it
  // shows. Neither the start nor the root is itself reported to the callback.
  enter(typeBaseReference(start), start, 0, true);
  XQStatus rc = 0;
  while (!open.empty()) {
    Level& top = open.back();
    SchemaType* m = nullptr;
    if ((rc = nextType(s, top.k, top.position, &m, jnl)) != 0) {
      DS_LOG(s, NESTED_CALL_FAILED, "traverseHelper", "nextType", rc);
      break;
    }
    // This level has run out of members, so the walk goes back to the container that holds it and
    // continues after its last position.
    if (!m) {
      if (top.frame) XQ_LOG(loggerOf(s), XQ_LOG_TRACE, "<< 0x%x=traverseHelper()", 0u);
      walking.erase(top.k);
      open.pop_back();
      continue;
    }
    // Must be stored before a deeper level opens: when that level closes, the walk resumes here
    // with the following member.
    top.position = m;
    const bool container = isContainer(m->kind);
    // Containers are always reported, leaves if asked for. The callback comes before the members,
    // and any nonzero answer ends the whole walk with that status.
    if ((container || leaves) && (rc = cb(s, top.parent, m, top.depth, user, jnl)) != 0) {
      XQ_REPORT(loggerOf(s), jnl, NESTED_CALL_FAILED, "traverseHelper", "callback", rc);
      break;
    }
    // A derived container has been reported by now; without stepInto its shared members are left
    // out.
    if (!container || (m->reference && !stepInto)) continue;
    SchemaType* k = typeBaseReference(m);
    // Example: shape holds a member derived from shape. The walk below shape meets it, finds shape
    // as its base among the open ones and stops with SS_PLACED instead of descending for ever.
    if (walking.count(k)) {
      rc = SS_PLACED;
      XQ_REPORT(loggerOf(s), jnl, rc);
      break;
    }
    // Opening a level can move the vector's storage, which makes top invalid; its depth is read
    // before that, and nothing uses it afterwards.
    enter(k, m, top.depth + 1, m->reference != nullptr);
  }
  // The levels left open by a failure are closed in the log here, so each opening line of a frame
  // gets its closing one; the journal gets a line per frame.
  if (rc != 0) {
    for (const Level& l : open) {
      if (!l.frame) continue;
      if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_STEP_FAILED, "traverseHelper");
      XQ_LOG(loggerOf(s), XQ_LOG_TRACE, "<< 0x%x=traverseHelper()", rc);
    }
  }
  return rc;
}

enum : int64_t { LABEL_CHARS = 64, REFERENCE_CHARS = 256, INDENT_CHARS = 64 };

}  // namespace

extern "C" {

XQStatus traverseSubsetSchema(SubsetSchema* s, SchemaType* start, SchemaTypeCallback cb, void* user,
                              const SchemaTraverseOptions* options, XQJnl* jnl) {
  // Without options the walk steps into derived types and reports leaves.
  const bool stepInto = options ? options->step_into_derived != 0 : true;
  const bool leaves = options ? options->process_leaf_types != 0 : true;
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, ">> traverseSubsetSchema(%p, %p, %p, step_into_derived=%hs, process_leaf_types=%hs)",
         start, user, reinterpret_cast<void*>(cb), stepInto ? "true" : "false", leaves ? "true" : "false");
  XQStatus rc = 0;
  if (!cb) {
    // A missing callback is the one argument refused; a missing start means the root.
    rc = nullArgument(s, jnl, "traverseSubsetSchema");
  } else if ((rc = traverseHelper(s, start ? start : s->root, cb, user, stepInto, leaves, jnl)) != 0) {
    DS_LOG(s, NESTED_CALL_FAILED, "traverseSubsetSchema", "traverseHelper", rc);
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_STEP_FAILED, "traverseSubsetSchema");
  }
  XQ_LOG(loggerOf(s), XQ_LOG_TRACE, "<< 0x%x=traverseSubsetSchema()", rc);
  return rc;
}

// ---------------------------------------------------------------- printing

XQStatus printType(SubsetSchema* s, SchemaType* parent, SchemaType* type, int64_t depth, void*, XQJnl* jnl) {
  // Has the parameters of a walk's callback, so it can be passed to traverseSubsetSchema to print
  // a whole schema, one line a type.
  if (!type) return nullArgument(s, jnl, "printType");
  // Two dashes a level; levels past 31 are drawn as 31.
  XQChar indent[INDENT_CHARS];
  // The indent buffer of 64 characters holds 31 levels, 62 dashes and the closing zero. Depth 2
  // draws four dashes, and a negative depth draws none.
  const int64_t levels = depth < 0 ? 0 : (depth > (INDENT_CHARS - 1) / 2 ? (INDENT_CHARS - 1) / 2 : depth);
  for (int64_t i = 0; i < 2 * levels; ++i) indent[i] = U'-';
  indent[2 * levels] = 0;

  XQStatus rc = 0;
  int64_t length = 0;
  XQChar reference[REFERENCE_CHARS] = {0};
  if (type->reference) {
    // Names the type it was derived from directly, not the end of the chain. A declaration that
    // was never placed has no name and is printed as null.
    const XQU8String* name = type->reference->parent ? typeField(type->reference) : nullptr;
    const std::u32string text = name ? kernelText(name->text, name->length) : std::u32string(U"null");
    rc = formatInto(reference, REFERENCE_CHARS, &length, U"--> %U.*s", int(text.size()), text.data());
  }
  XQChar label[LABEL_CHARS] = {0};
  // A struct member is labelled with its field name and a list element with its index. Without a
  // parent the brackets stay empty.
  if (parent && parent->kind == NID_STRUCT) {
    const XQU8String* name = typeField(type);
    const std::u32string text = name ? kernelText(name->text, name->length) : std::u32string(U"null");
    rc = formatInto(label, LABEL_CHARS, &length, U"%U.*s", int(text.size()), text.data());
  } else if (parent && parent->kind == NID_LIST) {
    rc = formatInto(label, LABEL_CHARS, &length, U"%llu", static_cast<unsigned long long>(typeIndex(type)));
  }
  // A kind outside the table is shown with the table's first name instead of reading past its end.
  const char* kindName = NestedEnumStr[type->kind >= 0 && type->kind <= NID_ORDINAL ? type->kind : 0];
  const std::u32string kindText = kernelText(kindName, int64_t(std::strlen(kindName)));
  const XQChar* kind = wide(kindText.c_str());
  // With a journal the line goes there and not to the log. In the sample a member of shape prints
  // as two dashes, [color], and the name of its kind.
  if (jnl)
    xqlMessageToJnl(jnl, XQ_SEV_NOTE, wide(U"%Us[%Us]: %Us %Us"), 17, indent, label, kind, reference);
  else
    XQ_LOG(loggerOf(s), XQ_LOG_NOTICE, "%Us[%Us]: %Us %Us", indent, label, kind, reference);
  return rc;
}

// ----------------------------------------------------------------- schemas

XQStatus destroySubsetSchema(SubsetSchema* s) {
  // Also used on a schema whose creation stopped half way, so the parts that may be missing, root
  // and pool among them, are tested before use.
  if (!s) return 0;
  // Kept in a local because the schema's record is freed before the last lines that need it.
  NestedExt* ext = s->ext;
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> DestroySubsetSchema(0x%p)", s);
  XQStatus first = 0;
  // Keeps the first failure and lets the cleanup go on, so one failing step does not leave the
  // rest behind.
  auto keep = [&](XQStatus rc) {
    if (first == 0) first = rc;
  };
  if (ext->tracker) {
    // The entry goes first, so the tracker no longer lists a schema that is being taken apart.
    XQTrackEntry* entry = slotFn<TrackFindFn>(ext->tracker, TRACK_FIND)(ext->tracker, TRACK_BY_RESOURCE, 0, s);
    if (entry) keep(slotFn<TrackRemoveFn>(ext->tracker, TRACK_REMOVE)(ext->tracker, TRACK_REMOVE_ENTRY, entry));
  }
  if (s->root) {
    SchemaType* root = s->root;
    s->root = nullptr;
    keep(destroyType(root));
  }
  // Types made and never placed (a read that failed leaves some) go with
  // their members, so that their containers are released too.
  for (;;) {
    // The search starts again from the head each time, because destroying a type can take its
    // members out of the list too and a remembered neighbour might be gone. Picking types without
    // a parent leaves placed ones to their containers.
    SchemaType* top = s->live;
    while (top && top->parent) top = top->nextLive;
    if (!top) break;
    keep(destroyType(top));
  }
  // Comes after the types, whose records live in this pool. The schema's own record comes from the
  // extension's pool and is returned separately below.
  if (s->pool) keep(destroyObject(s->pool));
  slotFn<PoolFreeFn>(ext->pool, POOL_FREE)(ext->pool, s);
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=DestroySubsetSchema", first);
  return first;
}

XQStatus typePathToken(SubsetSchema*, ...) { return XQS_UNSUPPORTED; }
XQStatus typePath(SubsetSchema*, ...) { return XQS_UNSUPPORTED; }

}  // extern "C"

namespace {

// Filled by position, so the entries must stay in the order of the structure's members. Callers
// reach them through the schema's ops.
const SubsetSchemaFP subsetSchemaFP = {
    createType,        deriveType,     typeID,      typeField,      typeIndex,
    typeParent,        typeRootParent, typeReference, typeBaseReference,
    setStructField,    getStructField, setListElem, getListElem,    addListElem,
    setTypeData,       getTypeData,    nextType,    traverseSubsetSchema, printType,
    parseSubsetSchema,
};

}  // namespace

extern "C" {

XQStatus createSubsetSchema(NestedExt* ext, SubsetSchema** out, const SubsetSchemaOptions* options, XQJnl* jnl) {
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> CreateSubsetSchema(0x%p, 0x%p)", out, options);
  if (!out) {
    XQ_REPORT(ext->logger, jnl, NESTED_NULL_ARGUMENT);
    XQ_REPORT(ext->logger, jnl, NESTED_CREATE_FAILED, "SubsetSchema");
    return NESTED_NULL_ARGUMENT;
  }
  *out = nullptr;
  // A reference, so the caller's options are read in place; nothing here changes them.
  const SubsetSchemaOptions& o = options && options->version >= 1 ? *options : kDefaultOptions;
  XQStatus rc = 0;
  bool journalCheck = true;  // the specific status goes to the journal too
  auto* s = static_cast<SubsetSchema*>(
      slotFn<PoolAllocFn>(ext->pool, POOL_ALLOC)(ext->pool, sizeof(SubsetSchema), POOL_ZERO_FILL));
  if (!s) {
    rc = XQS_NOMEM;
    XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, rc);
    XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, NESTED_ALLOC_FAILED, "SubsetSchema Handle");
  } else {
    // These fields are set before the first step that can fail after the allocation, because the
    // failure path runs destroySubsetSchema, which needs ext.
    s->eyecatcher = SCHEMA_EYECATCHER;
    s->name = "SubsetSchema";
    s->destroy = destroySubsetSchema;
    s->ops = &subsetSchemaFP;
    s->ext = ext;
    s->flags = o.flags;
    const XQPoolParms zero{};
    s->pool = service<PoolCreateFn>(ext->handle, K_POOL_CREATE)(ext->handle, &zero, nullptr, "SubsetSchema Pool");
    if (!s->pool) {
      rc = XQS_NOMEM;
      DS_LOG(s, rc);
      DS_LOG(s, NESTED_CREATE_FAILED, "SubsetSchema Pool");
    } else if (o.rootKind != NID_STRUCT) {
      // The root can be a struct and nothing else: deriveType finds declarations by name among its
      // fields.
      rc = DS_BAD_TYPE;
      DS_LOG(s, rc, int(o.rootKind));
    } else if ((rc = createType(s, NID_STRUCT, &s->root, jnl)) != 0) {
      DS_LOG(s, NESTED_CREATE_FAILED, "SubsetSchema Root");
      journalCheck = false;  // createType journaled its own lines
    } else {
      XQStatus insertStatus = 0;
      // Registers the schema as the resource by which destroySubsetSchema later finds this entry.
      XQTrackEntry* entry = slotFn<TrackInsertFn>(ext->tracker, TRACK_INSERT)(ext->tracker, 0, 0, s, nullptr,
                                                                             nullptr, 0, &insertStatus);
      if (!entry || insertStatus != 0) {
        // A tracker that gives no entry without saying why fails the
        // creation as out of memory.
        rc = insertStatus ? insertStatus : XQS_NOMEM;
        DS_LOG(s, NESTED_CALL_FAILED, "CreateSubsetSchema", "xqrTrackInsert", rc);
        journalCheck = false;
      }
    }
  }
  if (rc != 0) {
    // Accepts null, for the case that the record itself was not allocated.
    destroySubsetSchema(s);
    s = nullptr;
    // With journalCheck false a 0 is passed, so the journal gets the closing line without the
    // specific status.
    creationFailed(jnl, journalCheck ? rc : 0, int(o.rootKind), "SubsetSchema");
  }
  *out = s;
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=CreateSubsetSchema(*inst=0x%p)", rc, s);
  return rc;
}

// The demonstration schema: shapes, a rectangle and circles that share the
// shape's members through derived types.
SubsetSchema* sampleSubsetSchema(NestedExt* ext, XQJnl* jnl) {
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> sampleSubsetSchema()");
  const SubsetSchemaOptions options = {1, 0, 1, NID_STRUCT, 0};
  SubsetSchema* s = nullptr;
  createSubsetSchema(ext, &s, &options, jnl);
  if (!s) return nullptr;
  // The constants index both kNames and names, so the two lists must keep the same order; NAMES is
  // their length.
  enum { SHAPE, COLOR, FILL, LINE_WIDTH, RECTANGLE, SIDE1, SIDE2, CIRCLE, RADIUS, MY_CIRCLE, NAMES };
  static const char* const kNames[NAMES] = {"shape",     "color", "fill",   "line_width", "rectangle",
                                            "side1",     "side2", "circle", "radius",     "my_circle"};
  XQU8String names[NAMES];
  for (int i = 0; i < NAMES; ++i) transientString(ext, &names[i], kNames[i], int64_t(std::strlen(kNames[i])));
  const SubsetSchemaFP* op = s->ops;
  struct Member {
    int name;
    NestedID kind;  // NID_UNDEFINED: derived from shape
  };
  // Places the new struct under the root first and fills it afterwards, so a later declare can
  // derive from it by name. Placing gives the reference to the root's dictionary, but st stays
  // usable while the schema lives.
  auto declare = [&](int name, std::initializer_list<Member> members) {
    SchemaType* st = nullptr;
    op->createType(s, NID_STRUCT, &st, jnl);
    op->setStructField(s, s->root, &names[name], st, jnl);
    for (const Member& m : members) {
      SchemaType* t = nullptr;
      if (m.kind == NID_UNDEFINED)
        op->deriveType(s, &names[SHAPE], &t, jnl);
      else
        op->createType(s, m.kind, &t, jnl);
      op->setStructField(s, st, &names[m.name], t, jnl);
    }
  };
  // Shape has to come first, since rectangle and circle each derive a member from it.
  declare(SHAPE, {{COLOR, NID_STRING}, {FILL, NID_STRING}, {LINE_WIDTH, NID_FLOAT32}});
  declare(RECTANGLE, {{SHAPE, NID_UNDEFINED}, {SIDE1, NID_INT32}, {SIDE2, NID_INT64}});
  declare(CIRCLE, {{SHAPE, NID_UNDEFINED}, {RADIUS, NID_FLOAT64}});
  SchemaType* mine = nullptr;
  // Derives from circle, which itself holds a type derived from shape. A walk that steps in
  // therefore reaches color through two derived types, my_circle and then its shape member.
  op->deriveType(s, &names[CIRCLE], &mine, jnl);
  op->setStructField(s, s->root, &names[MY_CIRCLE], mine, jnl);
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%p=sampleSubsetSchema()", s);
  return s;
}

}  // extern "C"
