// Datastores: creating and destroying them, their nodes, linking nodes into
// structs and lists, the value setters and getters, walking and printing,
// and the sample datastore.
#include "datastore.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "xq/log.h"
#include "xq/status.h"
#include "xq/track.h"
#include "xq/utf.h"

using namespace xq;

namespace xqn {

// Builds and tears down trees of typed nodes whose struct children sit in a dictionary and list
// children in an array. Callers reach the operations through the table that createDatastore puts
// in ds->ops. A node starts unlinked with one reference, is given a value, and is handed to a
// container by setField, setElem or addElem, which gives up the creator's reference. Nodes are
// also chained on ds->live, so destroyDatastore can find those that were never linked. Node memory
// comes from the datastore's own pool and the Datastore record from the extension's pool, which
// fixes the order of teardown.
void transientString(NestedExt* ext, XQU8String* place, const char* text, int64_t length) {
  ext->strings->u8StringInitEmpty(ext->strings, place, ext->pool, nullptr, 0);
  // The bytes are borrowed, so they must outlive the use of place. A null text becomes an empty
  // one with length 0, whatever length was passed.
  place->text = text ? text : "";
  place->length = text ? length : 0;
}

// UTF-8 bytes as kernel text (ill-formed bytes become U+FFFD).
std::u32string kernelText(const char* text, int64_t length) {
  std::u32string out;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  // The step is at least one byte on every path, so the loop ends on any input. A bad byte costs
  // one position and decoding resumes at the next: the bytes 61 FF 62 give a, U+FFFD, b.
  for (int64_t i = 0; i < length;) {
    uint32_t cp = 0xFFFD;
    int64_t used = 0;
    if (UTF8_UTF32(p + i, length - i, &cp, &used) != 0 || used <= 0) {
      cp = 0xFFFD;
      used = 1;
    }
    out.push_back(char32_t(cp));
    i += used;
  }
  return out;
}

}  // namespace xqn

using namespace xqn;

namespace {

// Taken when the caller passes no options or a version below 1. The struct root matters to
// sampleDatastore, which passes no options and then sets a field on the root.
constexpr DatastoreOptions kDefaultOptions = {1, 0, 0, NID_STRUCT, 0};

XQLogger* loggerOf(Datastore* ds) { return ds->ext->logger; }
XQInstanceService* dicts(Datastore* ds) { return ds->ext->instances; }
XQArrayService* arrays(Datastore* ds) { return ds->ext->arrays; }

bool isContainer(NestedID t) { return t == NID_STRUCT || t == NID_LIST; }
// These are the types whose value is a pointer to an object of its own. destroyNode must release
// that pointer, while the numbers and booleans live inside the node.
bool holdsObject(NestedID t) { return t == NID_STRUCT || t == NID_LIST || t == NID_STRING; }

// Takes a node out of the doubly linked ds->live chain. A node without a predecessor moves the
// head only if it really is the head, so a node that is not on the chain leaves it unchanged.
void unlinkLive(Datanode* n) {
  if (n->prevLive)
    n->prevLive->nextLive = n->nextLive;
  else if (n->ds && n->ds->live == n)
    n->ds->live = n->nextLive;
  if (n->nextLive) n->nextLive->prevLive = n->prevLive;
  n->prevLive = n->nextLive = nullptr;
}

// The header's destroy operation: releases the value, then frees the node.
XQStatus destroyNode(void* obj) {
  Datanode* n = static_cast<Datanode*>(obj);
  if (!n) return 0;
  XQStatus rc = 0;
  // Text, dictionary and array pointers share the storage of value, so value.text serves here to
  // reach whichever object the node holds. It is null if creating the value failed.
  if (holdsObject(n->type) && n->value.text) {
    void* value = n->value.text;
    n->value.text = nullptr;
    rc = releaseObject(value);
  }
  // The node must leave the live chain before its memory goes back to the pool, or
  // destroyDatastore would later walk into freed memory. A failed release does not stop this: the
  // node is freed and the status is passed on.
  unlinkLive(n);
  slotFn<PoolFreeFn>(n->ds->pool, POOL_FREE)(n->ds->pool, n);
  return rc;
}

// The key of a struct child's entry, as bytes.
const char* keyOf(Datastore* ds, const Datanode* n, int64_t* length) {
  *length = 0;
  // The parent's type decides which part of link is meaningful: entry under a struct, index under
  // a list. Reading entry for a list element would give a meaningless pointer, hence the type test
  // first.
  if (!n->parent || n->parent->type != NID_STRUCT || !n->link.entry) return nullptr;
  return dicts(ds)->entryKey(n->link.entry, length);
}

// The array's item at an index, null past the end or for an empty slot.
Datanode* itemAt(Datastore* ds, Datanode* list, uint64_t index) {
  const int64_t count = arrays(ds)->count(list->value.array);
  // A null result has two meanings here, past the end and emptied slot. getElem checks the range
  // itself first, to tell them apart.
  if (index >= uint64_t(count)) return nullptr;
  return static_cast<Datanode*>(arrays(ds)->items(list->value.array)[index]);
}

// The first element at or after an index; empty slots left by deleted
// elements are stepped over.
Datanode* elementFrom(Datastore* ds, Datanode* list, uint64_t index) {
  const int64_t count = arrays(ds)->count(list->value.array);
  void** items = arrays(ds)->items(list->value.array);
  // With slots A, empty, C, a search from 1 returns C, and a search from 3 returns null because
  // the loop never starts.
  for (uint64_t i = index; i < uint64_t(count); ++i)
    if (items[i]) return static_cast<Datanode*>(items[i]);
  return nullptr;
}

// Whether a node may be linked under a container: it has no parent, it is
// of the container's datastore, and it is neither the root nor the container
// or one of its ancestors (which would close a cycle).
bool linkable(Datastore* ds, Datanode* container, Datanode* node) {
  // A node of another datastore is refused here too, since its memory would go with the other
  // pool. Callers report each of these refusals as DS_LINKED.
  if (node->parent || node->ds != container->ds || node == container->ds->root || node == container) return false;
  const bool hasChildren =
      (node->type == NID_STRUCT && node->value.dict && dicts(ds)->count(node->value.dict) > 0) ||
      (node->type == NID_LIST && node->value.array && arrays(ds)->count(node->value.array) > 0);
  // A node without children cannot be an ancestor of anything, so leaves and empty containers skip
  // the climb. This keeps building a deep tree from the top down cheap.
  if (!hasChildren) return true;
  // The climb starts at the container's parent, as the container itself was compared above. If
  // unlinked A holds B, linking A under B climbs from B to A and is refused. Without this the
  // parent links would form a loop and nodeRootParent would never end.
  for (Datanode* up = container->parent; up; up = up->parent)
    if (up == node) return false;
  return true;
}

// The checks shared by setElem and addElem.
XQStatus checkListLink(Datastore* ds, Datanode* list, Datanode* node, XQJnl* jnl, const char* op) {
  if (!list || !node) return nullArgument(ds, jnl, op);
  // This test covers the list alone. A node from another datastore passes it and is turned down by
  // linkable below.
  if (list->ds != ds) {
    DS_FAIL(ds, jnl, op, DS_OTHER_CONTAINER);
    return DS_OTHER_CONTAINER;
  }
  if (list->type != NID_LIST) {
    DS_FAIL(ds, jnl, op, DS_BAD_TYPE, int(list->type));
    return DS_BAD_TYPE;
  }
  if (!linkable(ds, list, node)) {
    DS_FAIL(ds, jnl, op, DS_LINKED);
    return DS_LINKED;
  }
  return 0;
}

// ------------------------------------------------------------------ nodes

XQStatus createNode(Datastore* ds, NestedID type, Datanode** out, XQJnl* jnl) {
  // Makes an unlinked node with one reference, which belongs to the caller until a link call takes
  // it over. On failure nothing is left behind and *out is set to null.
  XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, ">> createNode(%d, 0x%p)", int(type), out);
  XQStatus rc = 0;
  Datanode* n = nullptr;
  if (!out) {
    rc = NESTED_NULL_ARGUMENT;
    DS_LOG(ds, rc);
  } else if (type <= NID_UNDEFINED || type >= NID_ORDINAL) {
    rc = DS_BAD_TYPE;
    DS_LOG(ds, rc, int(type));
  } else {
    // Zero filling does real work: parent, prevLive and value start as null, numbers start as 0
    // and booleans as false. The failure path below depends on it, because destroyNode tests value
    // before releasing it.
    n = static_cast<Datanode*>(slotFn<PoolAllocFn>(ds->pool, POOL_ALLOC)(ds->pool, sizeof(Datanode), POOL_ZERO_FILL));
    if (!n) {
      rc = XQS_NOMEM;
      DS_LOG(ds, rc);
      DS_LOG(ds, NESTED_ALLOC_FAILED, "Datanode");
    }
  }
  if (n) {
    const XQBaseServices* base = ds->ext->dictionary->base;
    n->hdr.eyecatcher = OBJ_EYECATCHER;
    n->hdr.className = "Datanode";
    n->hdr.release = base->release;
    n->hdr.refCount = 1;  // no other thread can see the node yet
    n->hdr.isClass = base->isClass;
    // With destroyNode in the header, the shared release operation can end a node without knowing
    // its type. That is how a container's children are freed along with it.
    n->hdr.destroy = destroyNode;
    n->hdr.services = base;
    n->hdr.addRef = base->addRef;
    n->hdr.copyToPool = base->copyToPool;
    n->type = type;
    n->ds = ds;
    // The node joins the front of the live chain before its value is created, so that destroyNode
    // can undo a half-made node in the same way as a finished one.
    n->nextLive = ds->live;
    if (ds->live) ds->live->prevLive = n;
    ds->live = n;
    const char* what = nullptr;
    if (type == NID_STRUCT) {
      // Bit 0 of the datastore's flags is passed on to each struct's dictionary. It is fixed when
      // the datastore is created, so structs made later get the same setting.
      rc = dicts(ds)->create(dicts(ds), ds->pool, uint32_t(ds->flags & 1), &n->value.dict);
      what = "Datanode t_struct";
    } else if (type == NID_LIST) {
      rc = arrays(ds)->create(arrays(ds), ds->pool, &n->value.array);
      what = "Datanode t_list";
    } else if (type == NID_STRING) {
      // The empty text is constant: a string that is set or appended to
      // gets a block of its own then.
      rc = ds->ext->strings->u8StringCreate(ds->ext->strings, &n->value.text, ds->pool, "", 0, 0);
      what = "Datanode t_string";
    }
    if (rc != 0) {
      DS_LOG(ds, rc);
      DS_LOG(ds, NESTED_CREATE_FAILED, what);
      destroyNode(n);
      n = nullptr;
    }
  }
  if (out) *out = n;
  if (rc != 0 && jnl) {
    // Message arguments differ by status, so each one that is journalled has a line of its own.
    // Any other failure, such as one from making the dictionary, reaches the journal only as the
    // general creation message.
    if (rc == XQS_NOMEM) xqlStatusToJnl(jnl, XQ_SEV_ERROR, rc);
    if (rc == NESTED_NULL_ARGUMENT) xqlStatusToJnl(jnl, XQ_SEV_ERROR, rc);
    if (rc == DS_BAD_TYPE) xqlStatusToJnl(jnl, XQ_SEV_ERROR, rc, int(type));
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_CREATE_FAILED, "Datanode");
  }
  XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, "<< 0x%x=createNode(type=0x%p)", rc, n);
  return rc;
}

// Unlinks a child from its container and destroys it. The root and nodes that were never linked
// have no parent and are refused with DS_NOT_DELETABLE.
XQStatus deleteNode(Datastore* ds, Datanode* node, XQJnl* jnl) {
  XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, ">> deleteNode(0x%p)", node);
  XQStatus rc = 0;
  if (!node) {
    rc = NESTED_NULL_ARGUMENT;
    XQ_REPORT(loggerOf(ds), jnl, rc);
  } else if (!node->parent) {
    rc = DS_NOT_DELETABLE;
    XQ_REPORT(loggerOf(ds), jnl, rc);
  } else {
    Datanode* parent = node->parent;
    if (parent->type == NID_STRUCT) {
      int64_t length = 0;
      // The key is reached through the node's dictionary entry, so it has to be read before the
      // entry is removed.
      const char* key = keyOf(ds, node, &length);
      dicts(ds)->remove(parent->value.dict, key, length);
    } else {
      // The slot is left empty; the list keeps its element count.
      const uint64_t count = uint64_t(arrays(ds)->count(parent->value.array));
      // Later elements keep their link.index because nothing moves. After deleting index 1 of
      // three, the count is still 3, getElem for 1 succeeds with a null node, nextNode goes from 0
      // to 2, and addElem appends at 3.
      if (node->link.index < count) arrays(ds)->items(parent->value.array)[node->link.index] = nullptr;
    }
    node->parent = nullptr;
    // The node is freed without looking at refCount, so no pointer to it may be used after this
    // call.
    rc = destroyNode(node);
  }
  XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, "<< 0x%x=deleteNode()", rc);
  return rc;
}

// --------------------------------------------------------------- accessors

NestedID nodeID(Datanode* node) {
  XQ_LOG(node->ds->ext->logger, XQ_LOG_FINER, "<< 0x%d=nodeID", int(node->type));
  return node->type;
}

// Gives the key under which a struct child is stored. The root, an unlinked node and a list
// element have none: the reason is logged and null is returned.
XQU8String* nodeField(Datanode* node) {
  Datastore* ds = node->ds;
  XQU8String* key = nullptr;
  if (!node->parent)
    DS_LOG(ds, DS_NOT_CHILD);
  else if (node->parent->type != NID_STRUCT)
    DS_LOG(ds, DS_BAD_TYPE, int(node->parent->type));
  else
    key = dicts(ds)->entryKeyString(node->link.entry);
  // The precision 8 is the length of the substitute text "null str". It must change if that text
  // does.
  XQ_LOG(loggerOf(ds), XQ_LOG_FINER, "<< 0x%.*hs=nodeField", key ? int(key->length) : 8,
         key ? key->text : "null str");
  return key;
}

// An error is logged but also returns 0, which is the index of a first element too. A caller that
// must tell them apart has to look at the parent first.
uint64_t nodeIndex(Datanode* node) {
  Datastore* ds = node->ds;
  uint64_t index = 0;
  if (!node->parent)
    DS_LOG(ds, DS_NOT_CHILD);
  else if (node->parent->type != NID_LIST)
    DS_LOG(ds, DS_BAD_TYPE, int(node->parent->type));
  else
    index = node->link.index;
  XQ_LOG(loggerOf(ds), XQ_LOG_FINER, "<< 0x%lld=nodeIndex", static_cast<long long>(index));
  return index;
}

Datanode* nodeParent(Datanode* node) {
  XQ_LOG(node->ds->ext->logger, XQ_LOG_FINER, "<< 0x%p=nodeParent", node->parent);
  return node->parent;
}

// Climbs to the topmost node, which is the datastore's root only for linked nodes. In a subtree
// still being built it is the subtree's own top, and a node without a parent returns itself.
Datanode* nodeRootParent(Datanode* node) {
  Datanode* top = node;
  while (top->parent) top = top->parent;
  XQ_LOG(node->ds->ext->logger, XQ_LOG_FINER, "<< 0x%p=nodeRootParent", top);
  return top;
}

// ----------------------------------------------------------------- linking

XQStatus setField(Datastore* ds, Datanode* parent, const XQU8String* field, Datanode* node, XQJnl* jnl) {
  // Puts a node under a key of a struct. The caller's reference is given up only on success; when
  // a check fails, the node stays unlinked and remains the caller's.
  XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, ">> setField(0x%p, %.*hs, 0x%p)", parent, field ? int(field->length) : 8,
         field ? field->text : "null str", node);
  XQStatus rc = 0;
  if (!parent || !field || !node) {
    rc = nullArgument(ds, jnl, "setField");
  } else if (parent->ds != ds) {
    rc = DS_OTHER_CONTAINER;
    DS_FAIL(ds, jnl, "setField", rc);
  } else if (parent->type != NID_STRUCT) {
    rc = DS_BAD_TYPE;
    DS_FAIL(ds, jnl, "setField", rc, int(parent->type));
  } else if (!linkable(ds, parent, node)) {
    rc = DS_LINKED;
    DS_FAIL(ds, jnl, "setField", rc);
  } else if ((rc = dicts(ds)->xqDictionarySetValue(parent->value.dict, field->text, field->length, node)) != 0) {
    DS_LOG(ds, rc);
    DS_LOG(ds, NESTED_CALL_FAILED, "setField", "xqDictionarySetValue", rc);
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_STEP_FAILED, "setField");
  } else {
    // Storing the value returns just a status, so the entry is looked up again. The node needs it
    // later: keyOf and nodeField read the key from it, and childAfter steps from it to the next
    // sibling.
    XQDictEntry* entry = dicts(ds)->xqeavlFind(parent->value.dict, field->text, field->length);
    if (!entry) {
      rc = NESTED_NO_LOGGER;
      DS_LOG(ds, rc, "setField", "xqeavlFind");
      if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_STEP_FAILED, "setField");
    } else {
      node->link.entry = entry;
      node->parent = parent;
      // A node starts with one reference, the creator's. Dropping it here leaves the container as
      // the holder, so callers must not release a node after linking it.
      node->hdr.release(node);  // the dictionary holds the node now
    }
  }
  XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, "<< 0x%x=setField()", rc);
  return rc;
}

// The bytes from a found field's node on that a lookup asks for at once.
constexpr uintptr_t kNearby = 1024;

// Looks up a child by key. A missing field is logged but, unlike a null argument or a wrong parent
// type, not journalled, so callers can probe for optional fields without filling the journal.
XQStatus getField(Datastore* ds, Datanode* parent, const XQU8String* field, Datanode** out, XQJnl* jnl) {
  XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, ">> getField(0x%p, %.*hs)", parent, field ? int(field->length) : 8,
         field ? field->text : "null str");
  XQStatus rc = 0;
  Datanode* found = nullptr;
  if (!parent || !field || !out) {
    rc = nullArgument(ds, jnl, "getField");
  } else if (parent->type != NID_STRUCT) {
    rc = DS_BAD_TYPE;
    DS_FAIL(ds, jnl, "getField", rc, int(parent->type));
  } else {
    found = static_cast<Datanode*>(dicts(ds)->lookup(parent->value.dict, field->text, field->length));
    if (found) {
      // A node's own records (a container's dictionary or array, a
      // string's text) and its first children are made right after it when
      // a datastore is built from the top down, as parsing and most
      // builders do. They are asked for at once, so that a walk down from
      // the field does not wait on each of them in turn.
      const uintptr_t at = reinterpret_cast<uintptr_t>(found);
      // This asks for 1024 / 64 = 16 blocks of 64 bytes. A prefetch is a hint that does not fault
      // on a bad address, so running past the end of the pool's memory does no harm.
      for (uintptr_t offset = 0; offset < kNearby; offset += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(at + offset));
    } else {
      // The status distinguishes an absent field from a bad call; *out is null in both cases.
      rc = DS_NO_FIELD;
      DS_LOG(ds, rc, int(field->length), field->text);
    }
  }
  if (out) *out = found;
  XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, "<< 0x%x=getField(node=0x%p)", rc, found);
  return rc;
}

// Places a node in a slot that already exists, including one emptied by deleteNode. It does not
// grow the list: with a count of 3 it accepts 0 to 2, and index 3 needs addElem.
XQStatus setElem(Datastore* ds, Datanode* list, uint64_t index, Datanode* node, XQJnl* jnl) {
  XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, ">> setElem(0x%p, %llu, 0x%p)", list, static_cast<unsigned long long>(index),
         node);
  XQStatus rc = checkListLink(ds, list, node, jnl, "setElem");
  if (rc == 0) {
    const int64_t count = arrays(ds)->count(list->value.array);
    if (index >= uint64_t(count)) {
      rc = DS_BAD_INDEX;
      DS_LOG(ds, rc, static_cast<unsigned long long>(index), static_cast<long long>(count));
    } else if ((rc = arrays(ds)->xqArraySetItem(list->value.array, int64_t(index), node)) != 0) {
      DS_LOG(ds, rc);
      DS_LOG(ds, NESTED_CALL_FAILED, "setElem", "xqArraySetItem", rc);
      if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_STEP_FAILED, "setElem");
    } else {
      // The index must match the slot, because deleteNode clears the slot it names and childAfter
      // resumes one past it.
      node->link.index = index;
      node->parent = list;
      node->hdr.release(node);
    }
  }
  XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, "<< 0x%x=setElem()", rc);
  return rc;
}

XQStatus getElem(Datastore* ds, Datanode* list, uint64_t index, Datanode** out, XQJnl* jnl) {
  XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, ">> getElem(0x%p, %llu)", list, static_cast<unsigned long long>(index));
  XQStatus rc = 0;
  Datanode* found = nullptr;
  if (!list || !out) {
    rc = nullArgument(ds, jnl, "getElem");
  } else if (list->type != NID_LIST) {
    rc = DS_BAD_TYPE;
    DS_FAIL(ds, jnl, "getElem", rc, int(list->type));
  } else {
    const int64_t count = arrays(ds)->count(list->value.array);
    if (index >= uint64_t(count)) {
      rc = DS_BAD_INDEX;
      DS_LOG(ds, rc, static_cast<unsigned long long>(index), static_cast<long long>(count));
    } else {
      // An emptied slot is not an error: the status is 0 and the node is null, so callers have to
      // test the node as well.
      found = itemAt(ds, list, index);
    }
  }
  if (out) *out = found;
  XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, "<< 0x%x=getElem(node=0x%p)", rc, found);
  return rc;
}

XQStatus addElem(Datastore* ds, Datanode* list, Datanode* node, XQJnl* jnl) {
  XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, ">> addElem(0x%p, 0x%p)", list, node);
  XQStatus rc = checkListLink(ds, list, node, jnl, "addElem");
  if (rc == 0) {
    // The count is read before the append because it is then the index of the new element: with 3
    // slots, emptied ones included, the node gets index 3.
    const int64_t count = arrays(ds)->count(list->value.array);
    if ((rc = arrays(ds)->xqArrayAddItem(list->value.array, node)) != 0) {
      DS_LOG(ds, rc);
      DS_LOG(ds, NESTED_CALL_FAILED, "addElem", "xqArrayAddItem", rc);
      if (jnl && rc == XQS_NOMEM) xqlStatusToJnl(jnl, XQ_SEV_ERROR, rc);
      if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_STEP_FAILED, "addElem");
    } else {
      node->link.index = uint64_t(count);
      node->parent = list;
      node->hdr.release(node);
    }
  }
  XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, "<< 0x%x=addElem()", rc);
  return rc;
}

// ------------------------------------------------------ setters and getters

// The common checks: a node (and out) given, and of an accepted type.
XQStatus checkValue(Datastore* ds, Datanode* node, const void* out, NestedID a, NestedID b) {
  // Accepts either of two types; a caller with a single type passes it twice. Failures are logged
  // only, as the setters and getters take no journal.
  if (!node || !out) {
    DS_LOG(ds, NESTED_NULL_ARGUMENT);
    return NESTED_NULL_ARGUMENT;
  }
  if (node->type != a && node->type != b) {
    DS_LOG(ds, DS_BAD_TYPE, int(node->type));
    return DS_BAD_TYPE;
  }
  return 0;
}

const int kGiven = 0;  // stands for a setter's "out" in checkValue

// Both integer types share the 64-bit storage, and a value too wide for 32 bits is stored even in
// an NID_INT32 node. The range is tested on reading, in getInt32.
XQStatus setInt64(Datastore* ds, Datanode* node, int64_t value) {
  const XQStatus rc = checkValue(ds, node, &kGiven, NID_INT32, NID_INT64);
  if (rc == 0) node->value.i = value;
  return rc;
}

XQStatus setInt32(Datastore* ds, Datanode* node, int32_t value) { return setInt64(ds, node, value); }

XQStatus getInt64(Datastore* ds, Datanode* node, int64_t* out) {
  const XQStatus rc = checkValue(ds, node, out, NID_INT32, NID_INT64);
  if (out) *out = rc == 0 ? node->value.i : 0;
  return rc;
}

XQStatus getInt32(Datastore* ds, Datanode* node, int32_t* out) {
  XQStatus rc = checkValue(ds, node, out, NID_INT32, NID_INT64);
  // The stored value is left alone when it does not fit. For 3000000000 this returns DS_BAD_INT32
  // and 0, while getInt64 on the same node still returns 3000000000.
  if (rc == 0 && (node->value.i < INT32_MIN || node->value.i > INT32_MAX)) {
    rc = DS_BAD_INT32;
    DS_LOG(ds, rc, static_cast<long long>(node->value.i));
  }
  if (out) *out = rc == 0 ? int32_t(node->value.i) : 0;
  return rc;
}

// Values are kept as double for both floating types, so precision is lost only when getFloat32
// narrows them.
XQStatus setFloat64(Datastore* ds, Datanode* node, double value) {
  const XQStatus rc = checkValue(ds, node, &kGiven, NID_FLOAT32, NID_FLOAT64);
  if (rc == 0) node->value.d = value;
  return rc;
}

XQStatus setFloat32(Datastore* ds, Datanode* node, float value) { return setFloat64(ds, node, value); }

XQStatus getFloat64(Datastore* ds, Datanode* node, double* out) {
  const XQStatus rc = checkValue(ds, node, out, NID_FLOAT32, NID_FLOAT64);
  if (out) *out = rc == 0 ? node->value.d : 0.0;
  return rc;
}

XQStatus getFloat32(Datastore* ds, Datanode* node, float* out) {
  XQStatus rc = checkValue(ds, node, out, NID_FLOAT32, NID_FLOAT64);
  // Infinities are out of range here and fail. A NaN compares false on both sides, so it passes
  // and is returned as a NaN.
  if (rc == 0 && (node->value.d < -double(FLT_MAX) || node->value.d > double(FLT_MAX))) {
    rc = DS_BAD_FLOAT32;
    DS_LOG(ds, rc, node->value.d);
  }
  if (out) *out = rc == 0 ? float(node->value.d) : 0.0f;
  return rc;
}

XQStatus setBool(Datastore* ds, Datanode* node, uint8_t value) {
  const XQStatus rc = checkValue(ds, node, &kGiven, NID_BOOL, NID_BOOL);
  // The byte is stored as given, not reduced to 0 or 1, and getBool returns it unchanged.
  // printNode shows any nonzero byte as true.
  if (rc == 0) node->value.b = value;
  return rc;
}

XQStatus getBool(Datastore* ds, Datanode* node, uint8_t* out) {
  const XQStatus rc = checkValue(ds, node, out, NID_BOOL, NID_BOOL);
  if (out) *out = rc == 0 ? node->value.b : 0;
  return rc;
}

// The new text is copied before the old string goes, so a node's own string
// may be passed back to it.
XQStatus setString(Datastore* ds, Datanode* node, const XQU8String* value) {
  // The value goes in as checkValue's second pointer, so a null value is reported as a null
  // argument.
  XQStatus rc = checkValue(ds, node, value, NID_STRING, NID_STRING);
  if (rc != 0) return rc;
  XQU8String* copy = nullptr;
  rc = ds->ext->strings->u8StringCreate(ds->ext->strings, &copy, ds->pool, value->text, value->length, 1);
  XQU8String* old = node->value.text;
  node->value.text = copy;
  // The old text is released even if the copy failed, so a string obtained earlier from getString
  // must not be used after this call. A node left with a null text is accepted by printNode and
  // destroyNode.
  releaseObject(old);
  if (rc != 0) {
    DS_LOG(ds, rc);
    DS_LOG(ds, NESTED_CREATE_FAILED, "Datanode t_string");
  }
  return rc;
}

// Hands out the node's own string without adding a reference. It is good until the node gets a new
// text or is destroyed, and the caller must not release it.
XQStatus getString(Datastore* ds, Datanode* node, XQU8String** out) {
  const XQStatus rc = checkValue(ds, node, out, NID_STRING, NID_STRING);
  if (out) *out = rc == 0 ? node->value.text : nullptr;
  return rc;
}

// ----------------------------------------------------------------- walking

}  // namespace

// Steps to the sibling after current, or to the first child when current is null. The container
// must be a struct or list and current must be its child; nextNode checks both before calling.
Datanode* xqn::childAfter(Datastore* ds, Datanode* container, Datanode* current) {
  // Resuming by index rather than by pointer lets the walk pass over emptied slots, which
  // elementFrom skips.
  if (container->type == NID_LIST) return elementFrom(ds, container, current ? current->link.index + 1 : 0);
  XQDictEntry* e = current ? dicts(ds)->next(container->value.dict, current->link.entry)
                           : dicts(ds)->first(container->value.dict);
  return e ? static_cast<Datanode*>(dicts(ds)->entryValue(e)) : nullptr;
}

namespace {

// The checked form of childAfter, with a null container meaning the root. The end of the children
// is status 0 with a null node, so a loop must stop on the node and not on the status.
XQStatus nextNode(Datastore* ds, Datanode* container, Datanode* current, Datanode** out, XQJnl* jnl) {
  XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, ">> nextNode(0x%p, 0x%p)", container, current);
  XQStatus rc = 0;
  Datanode* next = nullptr;
  if (!out) {
    rc = nullArgument(ds, jnl, "nextNode");
  } else {
    if (!container) container = ds->root;
    if (current && current->ds != container->ds) {
      rc = DS_OTHER_DATASTORE;
      DS_FAIL(ds, jnl, "nextNode", rc);
    } else if (current && current->parent != container) {
      rc = DS_NOT_CHILD;
      DS_FAIL(ds, jnl, "nextNode", rc);
    } else if (isContainer(container->type)) {
      next = childAfter(ds, container, current);
    } else {
      rc = DS_BAD_TYPE;
      DS_FAIL(ds, jnl, "nextNode", rc, int(container->type));
    }
    *out = next;
  }
  XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, "<< 0x%x=nextNode(node=0x%p)", rc, next);
  return rc;
}

// Visits everything below start in depth-first order, parents before their children, without
// recursion: the parent links serve as the stack, so depth is not limited by the thread's stack.
// The start node itself is not passed to the callback. For a struct holding a, with child b, the
// calls are a at depth 0 and b at depth 1. The callback must not delete the node it gets, since
// the walk continues from it.
XQStatus traverseDatastore(Datastore* ds, Datanode* start, DatastoreCallback cb, void* user,
                           const bool* processLeafTypes, XQJnl* jnl) {
  XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, ">> traverseDatastore(0x%p, 0x%p)", start, user);
  if (!cb) {
    const XQStatus rc = nullArgument(ds, jnl, "traverseDatastore");
    XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, "<< 0x%x=traverseDatastore()", rc);
    return rc;
  }
  if (!start) start = ds->root;
  // With false, only structs and lists reach the callback. Leaves are still stepped over, since
  // they lead to the next sibling.
  const bool leaves = processLeafTypes ? *processLeafTypes : true;
  Datanode* container = start;
  Datanode* current = nullptr;
  int64_t depth = 0;
  XQStatus rc = 0;
  for (;;) {
    Datanode* child = nullptr;
    nextNode(ds, container, current, &child, jnl);
    if (!child) {
      // No more children at the top level ends the walk. Lower down, the finished container
      // becomes current, so that the next step takes its following sibling.
      if (container == start) break;
      current = container;
      container = container->parent;
      --depth;
      continue;
    }
    const bool descend = isContainer(child->type);
    if (descend || leaves) rc = cb(ds, child, depth, user, jnl);
    // Any nonzero status from the callback stops the walk at once and becomes the result. For a
    // skipped leaf rc is still 0 from the step before.
    if (rc != 0) break;
    if (descend) {
      container = child;
      current = nullptr;
      ++depth;
    } else {
      current = child;
    }
  }
  if (rc != 0) {
    XQ_REPORT(loggerOf(ds), jnl, NESTED_CALL_FAILED, "traverseHelper", "callback", rc);
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_STEP_FAILED, "traverseHelper");
    DS_LOG(ds, NESTED_CALL_FAILED, "traverseDatastore", "traverseHelper", rc);
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_STEP_FAILED, "traverseDatastore");
  }
  XQ_LOG(loggerOf(ds), XQ_LOG_TRACE, "<< 0x%x=traverseDatastore()", rc);
  return rc;
}

enum : int64_t { LABEL_CHARS = 64, VALUE_CHARS = 256, INDENT_CHARS = 64 };

// Prints one line with indent, key or index in brackets, and value. Its parameters fit the
// callback of traverseDatastore, so passing it there prints a whole tree.
XQStatus printNode(Datastore* ds, Datanode* node, int64_t depth, void*, XQJnl* jnl) {
  if (!node) return nullArgument(ds, jnl, "printNode");
  // Two dashes a level; levels past 31 are drawn as 31.
  XQChar indent[INDENT_CHARS];
  // The buffer of 64 holds (64 - 1) / 2 = 31 levels. A depth of 40 is drawn as 31 levels, 62
  // dashes, with the terminator at index 62; a negative depth gives no dashes.
  const int64_t levels = depth < 0 ? 0 : (depth > (INDENT_CHARS - 1) / 2 ? (INDENT_CHARS - 1) / 2 : depth);
  for (int64_t i = 0; i < 2 * levels; ++i) indent[i] = U'-';
  indent[2 * levels] = 0;

  // Stays empty for a node without a parent, which then prints with empty brackets.
  XQChar label[LABEL_CHARS] = {0};
  int64_t labelLength = 0;
  XQStatus labelRc = 0;
  if (node->parent && node->parent->type == NID_STRUCT) {
    int64_t keyLength = 0;
    const char* key = keyOf(ds, node, &keyLength);
    // Converting first makes the precision below a count of characters, not of UTF-8 bytes, so a
    // multi-byte character is not cut in the middle.
    const std::u32string text = key ? kernelText(key, keyLength) : std::u32string(U"null");
    labelRc = formatInto(label, LABEL_CHARS, &labelLength, U"%U.*s", int(text.size()), text.data());
  } else if (node->parent && node->parent->type == NID_LIST) {
    labelRc = formatInto(label, LABEL_CHARS, &labelLength, U"%llu",
                         static_cast<unsigned long long>(node->link.index));
  }

  XQChar value[VALUE_CHARS] = {0};
  int64_t valueLength = 0;
  XQStatus valueRc = 0;
  switch (node->type) {
    case NID_STRING: {
      const XQU8String* s = node->value.text;
      const std::u32string text = s ? kernelText(s->text, s->length) : std::u32string(U"null");
      valueRc = formatInto(value, VALUE_CHARS, &valueLength, U"\"%U.*s\"", int(text.size()), text.data());
      break;
    }
    case NID_INT32:
    case NID_INT64: {
      int64_t v = 0;
      getInt64(ds, node, &v);
      valueRc = formatInto(value, VALUE_CHARS, &valueLength, U"%lld", static_cast<long long>(v));
      break;
    }
    case NID_FLOAT32:
    case NID_FLOAT64: {
      double v = 0;
      getFloat64(ds, node, &v);
      valueRc = formatInto(value, VALUE_CHARS, &valueLength, U"%llf", v);
      break;
    }
    case NID_BOOL: {
      uint8_t v = 0;
      getBool(ds, node, &v);
      valueRc = formatInto(value, VALUE_CHARS, &valueLength, U"%Us", wide(v ? U"true" : U"false"));
      break;
    }
    // Structs and lists print with an empty value; their children get lines of their own when the
    // tree is walked.
    default:
      break;
  }
  if (jnl)
    xqlMessageToJnl(jnl, XQ_SEV_NOTE, wide(U"%Us[%Us]: %Us"), 13, indent, label, value);
  else
    XQ_LOG(loggerOf(ds), XQ_LOG_NOTICE, "%Us[%Us]: %Us", indent, label, value);
  // The line is written even if formatting reported a problem. That status is still returned, the
  // label's before the value's, and during a traversal it ends the walk.
  return labelRc != 0 ? labelRc : valueRc;
}

// ------------------------------------------------------------ datastores

XQStatus destroyDatastore(Datastore* ds) {
  if (!ds) return 0;
  // Kept apart because the last free and log line still need the extension after ds is gone.
  NestedExt* ext = ds->ext;
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> destroyDatastore(0x%p)", ds);
  XQStatus first = 0;
  // Teardown goes on after a failure, and the first bad status is the one returned.
  auto keep = [&](XQStatus rc) {
    if (first == 0) first = rc;
  };
  if (ext->tracker) {
    // The tracking entry goes first, so the tracker no longer refers to a datastore that is being
    // taken apart. A datastore whose creation failed early has no entry, and that is accepted.
    XQTrackEntry* entry = slotFn<TrackFindFn>(ext->tracker, TRACK_FIND)(ext->tracker, TRACK_BY_RESOURCE, 0, ds);
    if (entry) keep(slotFn<TrackRemoveFn>(ext->tracker, TRACK_REMOVE)(ext->tracker, TRACK_REMOVE_ENTRY, entry));
  }
  if (ds->root) {
    Datanode* root = ds->root;
    ds->root = nullptr;
    keep(destroyNode(root));
  }
  // Nodes made and never linked or released go with their subtrees.
  for (;;) {
    // Only nodes without a parent are destroyed directly; a child is still held by its container
    // and goes with it. The search restarts from the head each time, because one destroyNode can
    // remove many nodes from the chain, including the one that would have come next.
    Datanode* top = ds->live;
    while (top && top->parent) top = top->nextLive;
    if (!top) break;
    keep(destroyNode(top));
  }
  // The pool has to outlive the nodes, since their records and values were allocated from it.
  if (ds->pool) keep(destroyObject(ds->pool));
  slotFn<PoolFreeFn>(ext->pool, POOL_FREE)(ext->pool, ds);
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=destroyDatastore", first);
  return first;
}

// The entries are positional, so their order must match the declaration of DatastoreFP. Swapping
// two with the same signature would compile and call the wrong operation.
const DatastoreFP datastoreFP = {
    createNode,   deleteNode, nodeID,     nodeField,       nodeIndex,
    nodeParent,   nodeRootParent,
    setField,     getField,   setElem,    getElem,         addElem,
    setString,    getString,  setInt32,   getInt32,        setInt64,
    getInt64,     setFloat32, getFloat32, setFloat64,      getFloat64,
    setBool,      getBool,    nextNode,   traverseDatastore, printNode,
    parseDatastore, parseNode, composeDatastore, composeNode, serializeDatastore,
};

}  // namespace

namespace xqn {

// Builds the record, its pool, the root and the tracking entry in that order. If any step fails,
// the part already made is destroyed and *out stays null.
XQStatus createDatastore(NestedExt* ext, Datastore** out, const DatastoreOptions* options, XQJnl* jnl) {
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> createDatastore(0x%p, 0x%p)", out, options);
  if (!out) {
    XQ_REPORT(ext->logger, jnl, NESTED_NULL_ARGUMENT);
    XQ_REPORT(ext->logger, jnl, NESTED_CREATE_FAILED, "Datastore");
    return NESTED_NULL_ARGUMENT;
  }
  *out = nullptr;
  // This may refer to the caller's own options, which are read again when a failure is journalled,
  // so they must stay valid for the whole call.
  const DatastoreOptions& o = options && options->version >= 1 ? *options : kDefaultOptions;
  XQStatus rc = 0;
  auto* ds = static_cast<Datastore*>(slotFn<PoolAllocFn>(ext->pool, POOL_ALLOC)(ext->pool, sizeof(Datastore),
                                                                                 POOL_ZERO_FILL));
  if (!ds) {
    rc = XQS_NOMEM;
    XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, rc);
    XQ_LOG_STATUS(ext->logger, XQ_LOG_ERROR, NESTED_ALLOC_FAILED, "Datastore Handle");
  } else {
    ds->eyecatcher = OBJ_EYECATCHER;
    ds->name = "Datastore";
    ds->destroy = destroyDatastore;
    ds->ops = &datastoreFP;
    // Set before the pool and root are made, because logging and createNode reach the logger and
    // services through ds->ext.
    ds->ext = ext;
    ds->flags = o.flags;
    ds->pool = service<PoolCreateFn>(ext->handle, K_POOL_CREATE)(ext->handle, &poolParms, nullptr, "Datastore Pool");
    if (!ds->pool) {
      rc = XQS_NOMEM;
      DS_LOG(ds, rc);
      DS_LOG(ds, NESTED_CREATE_FAILED, "Datastore Pool");
    } else if (o.rootType != NID_STRUCT && o.rootType != NID_LIST) {
      // The root must be able to hold children, so a leaf type such as NID_STRING is refused with
      // DS_BAD_TYPE.
      rc = DS_BAD_TYPE;
      DS_LOG(ds, rc, int(o.rootType));
    } else if ((rc = createNode(ds, o.rootType, &ds->root, jnl)) != 0) {
      DS_LOG(ds, NESTED_CREATE_FAILED, "Datastore Root");
    } else {
      XQStatus insertStatus = 0;
      // Tracking comes last, so a datastore without a root is never entered. No entry despite a
      // zero status counts as XQS_NOMEM.
      XQTrackEntry* entry = slotFn<TrackInsertFn>(ext->tracker, TRACK_INSERT)(ext->tracker, 0, 0, ds, nullptr,
                                                                             nullptr, 0, &insertStatus);
      if (!entry || insertStatus != 0) {
        rc = insertStatus ? insertStatus : XQS_NOMEM;
        DS_LOG(ds, NESTED_CALL_FAILED, "CreateDatastore", "xqrTrackInsert", rc);
      }
    }
  }
  if (rc != 0) {
    // This copes with each stage of failure: a null ds, a missing pool or root, or no tracking
    // entry. Its own status is dropped so that the original cause is reported.
    destroyDatastore(ds);
    ds = nullptr;
    if (jnl) {
      if (rc == XQS_NOMEM) xqlStatusToJnl(jnl, XQ_SEV_ERROR, rc);
      if (rc == DS_BAD_TYPE) xqlStatusToJnl(jnl, XQ_SEV_ERROR, rc, int(o.rootType));
      xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_CREATE_FAILED, "Datastore");
    }
  }
  *out = ds;
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%x=createDatastore(ds=0x%p)", rc, ds);
  return rc;
}

// Builds a small fixed tree through the operation table: redSquare holds side1 and side2, both 5,
// and shape, which holds color red, fill solid and line_width 1. The caller owns the result, which
// is null if the datastore could not be created.
Datastore* sampleDatastore(NestedExt* ext, XQJnl* jnl) {
  XQ_LOG(ext->logger, XQ_LOG_TRACE, ">> sampleDatastore()");
  Datastore* ds = nullptr;
  createDatastore(ext, &ds, nullptr, jnl);
  if (!ds) return nullptr;
  const DatastoreFP* op = ds->ops;
  // Each call overwrites the given place, so a place can be reused once the operation using it has
  // returned. The texts passed are literals, which satisfies the borrowing in transientString.
  auto key = [&](XQU8String* place, const char* text) {
    transientString(ext, place, text, int64_t(std::strlen(text)));
    return place;
  };
  XQU8String k1, k2, k3;
  Datanode* square = nullptr;
  op->createNode(ds, NID_STRUCT, &square, jnl);
  op->setField(ds, ds->root, key(&k1, "redSquare"), square, jnl);
  for (const char* side : {"side1", "side2"}) {
    Datanode* n = nullptr;
    op->createNode(ds, NID_INT64, &n, jnl);
    op->setInt64(ds, n, 5);
    op->setField(ds, square, key(&k1, side), n, jnl);
  }
  Datanode* shape = nullptr;
  op->createNode(ds, NID_STRUCT, &shape, jnl);
  op->setField(ds, square, key(&k1, "shape"), shape, jnl);
  const char* const strings[][2] = {{"color", "red"}, {"fill", "solid"}};
  for (const auto& [name, text] : strings) {
    Datanode* n = nullptr;
    op->createNode(ds, NID_STRING, &n, jnl);
    op->setField(ds, shape, key(&k2, name), n, jnl);
    // The text is set after linking, while the numbers are set before it. Both work: linking does
    // not touch the value, and the container's reference keeps n alive.
    op->setString(ds, n, key(&k3, text));
  }
  Datanode* width = nullptr;
  op->createNode(ds, NID_INT64, &width, jnl);
  op->setInt64(ds, width, 1);
  op->setField(ds, shape, key(&k1, "line_width"), width, jnl);
  XQ_LOG(ext->logger, XQ_LOG_TRACE, "<< 0x%p=sampleDatastore()", ds);
  return ds;
}

}  // namespace xqn

extern "C" {
// These six exported names ignore their arguments and answer XQS_UNSUPPORTED. They are not in
// datastoreFP, so they cannot be reached through ds->ops.
XQStatus setNode(Datastore*, ...) { return XQS_UNSUPPORTED; }
XQStatus getNode(Datastore*, ...) { return XQS_UNSUPPORTED; }
XQStatus nodePathToken(Datastore*, ...) { return XQS_UNSUPPORTED; }
XQStatus nodePath(Datastore*, ...) { return XQS_UNSUPPORTED; }
XQStatus createNodeFromSchema(Datastore*, ...) { return XQS_UNSUPPORTED; }
XQStatus validateNodeFromSchema(Datastore*, ...) { return XQS_UNSUPPORTED; }
}
