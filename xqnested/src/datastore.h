// Datastores: trees of typed nodes that kernel code builds, walks, prints and
// exchanges as Ion. The records and the operation table callers see.
#pragma once

#include <cstdint>
#include <string>

#include "xq/log.h"
#include "xqnested.h"

extern "C" {

// The value type of a node.
typedef int32_t NestedID;
enum : NestedID {
  NID_UNDEFINED = 0,
  NID_STRUCT = 1,
  NID_LIST = 2,
  NID_STRING = 3,
  NID_INT32 = 4,
  NID_INT64 = 5,
  NID_FLOAT32 = 6,
  NID_FLOAT64 = 7,
  NID_BOOL = 8,
  NID_ORDINAL = 9,
};

// The optional creation record of createDatastore; a version below 1 means
// the defaults (flags 0, a Struct root).
struct DatastoreOptions {
  int32_t version;
  int32_t reserved;
  uint64_t flags;     // bit 0 goes to the dictionary service for every Struct value
  NestedID rootType;  // NID_STRUCT or NID_LIST
  int32_t reserved2;
};

struct Datastore;
struct Datanode;
struct XQDictionary;
struct XQArray;
struct XQDictEntry;

// Called for each node of a walk; a non-zero status stops the walk.
typedef XQStatus (*DatastoreCallback)(Datastore* ds, Datanode* node, int64_t depth, void* user, XQJnl* jnl);

struct DatastoreFP {
  XQStatus (*createNode)(Datastore*, NestedID type, Datanode** out, XQJnl*);
  XQStatus (*deleteNode)(Datastore*, Datanode* node, XQJnl*);
  NestedID (*nodeID)(Datanode*);
  XQU8String* (*nodeField)(Datanode*);
  uint64_t (*nodeIndex)(Datanode*);
  Datanode* (*nodeParent)(Datanode*);
  Datanode* (*nodeRootParent)(Datanode*);
  XQStatus (*setField)(Datastore*, Datanode* parent, const XQU8String* field, Datanode* node, XQJnl*);
  XQStatus (*getField)(Datastore*, Datanode* parent, const XQU8String* field, Datanode** out, XQJnl*);
  XQStatus (*setElem)(Datastore*, Datanode* list, uint64_t index, Datanode* node, XQJnl*);
  XQStatus (*getElem)(Datastore*, Datanode* list, uint64_t index, Datanode** out, XQJnl*);
  XQStatus (*addElem)(Datastore*, Datanode* list, Datanode* node, XQJnl*);
  XQStatus (*setString)(Datastore*, Datanode* node, const XQU8String* value);
  XQStatus (*getString)(Datastore*, Datanode* node, XQU8String** out);
  XQStatus (*setInt32)(Datastore*, Datanode* node, int32_t value);
  XQStatus (*getInt32)(Datastore*, Datanode* node, int32_t* out);
  XQStatus (*setInt64)(Datastore*, Datanode* node, int64_t value);
  XQStatus (*getInt64)(Datastore*, Datanode* node, int64_t* out);
  XQStatus (*setFloat32)(Datastore*, Datanode* node, float value);
  XQStatus (*getFloat32)(Datastore*, Datanode* node, float* out);
  XQStatus (*setFloat64)(Datastore*, Datanode* node, double value);
  XQStatus (*getFloat64)(Datastore*, Datanode* node, double* out);
  XQStatus (*setBool)(Datastore*, Datanode* node, uint8_t value);
  XQStatus (*getBool)(Datastore*, Datanode* node, uint8_t* out);
  XQStatus (*nextNode)(Datastore*, Datanode* container, Datanode* current, Datanode** out, XQJnl*);
  XQStatus (*traverseDatastore)(Datastore*, Datanode* start, DatastoreCallback cb, void* user,
                                const bool* processLeafTypes, XQJnl*);
  XQStatus (*printNode)(Datastore*, Datanode* node, int64_t depth, void* user, XQJnl*);
  XQStatus (*parseDatastore)(Datastore*, hREADER reader, XQJnl*);
  XQStatus (*parseNode)(Datastore*, hREADER reader, const XQU8String* field, XQJnl*);
  XQStatus (*composeDatastore)(Datastore*, hWRITER writer, XQJnl*);
  XQStatus (*composeNode)(Datastore*, hWRITER writer, const XQU8String* field, XQJnl*);
  XQStatus (*serializeDatastore)(Datastore*, XQPool* pool, BYTE** outBuffer, uint64_t* outLength, XQJnl*);
};

struct Datastore {
  uint32_t eyecatcher;
  uint32_t reserved;
  const char* name;  // "Datastore"
  XQStatus (*destroy)(Datastore*);
  const DatastoreFP* ops;
  Datanode* root;
  NestedExt* ext;
  uint64_t flags;
  XQPool* pool;      // "Datastore Pool": every node and node value
  Datanode* live;    // every node not yet destroyed, newest first
};

struct Datanode {
  XQObjectHeader hdr;  // class "Datanode"
  NestedID type;
  int32_t reserved;
  union {
    XQDictionary* dict;  // Struct
    XQArray* array;      // List
    XQU8String* text;    // String
    int64_t i;           // Int32, Int64
    double d;            // Float32, Float64
    uint8_t b;           // Bool
  } value;
  Datanode* parent;
  Datastore* ds;
  union {
    XQDictEntry* entry;  // child of a Struct: the parent dictionary's entry
    uint64_t index;      // child of a List: the position in the parent array
  } link;
  Datanode* prevLive;
  Datanode* nextLive;
};

// Exported by name, in no table: each answers 0x803FC004 (not supported).
XQ_EXPORT XQStatus setNode(Datastore*, ...);
XQ_EXPORT XQStatus getNode(Datastore*, ...);
XQ_EXPORT XQStatus nodePathToken(Datastore*, ...);
XQ_EXPORT XQStatus nodePath(Datastore*, ...);
XQ_EXPORT XQStatus createNodeFromSchema(Datastore*, ...);
XQ_EXPORT XQStatus validateNodeFromSchema(Datastore*, ...);
}

static_assert(sizeof(DatastoreFP) == 32 * 8);
static_assert(offsetof(Datastore, ops) == 24 && offsetof(Datastore, root) == 32 && offsetof(Datastore, pool) == 56);
static_assert(offsetof(Datanode, type) == 72 && offsetof(Datanode, value) == 80 && offsetof(Datanode, parent) == 88 &&
              offsetof(Datanode, ds) == 96 && offsetof(Datanode, link) == 104);

namespace xqn {

// The names of the value types, indexed by code.
extern const char* const NestedEnumStr[NID_ORDINAL + 1];

// The schema format's shared symbol table, as Ion text.
inline constexpr int32_t SCHEMA_SYMBOL_TABLE_BYTES = 211;
extern const char kSchemaSymbolTable[SCHEMA_SYMBOL_TABLE_BYTES + 1];

enum : XQStatus {
  DS_NO_ANNOTATION = 0x9BBFD004,
  DS_BAD_FLOAT32 = 0x9BBFD00D,      // the value
  DS_BAD_INT32 = 0x9BBFD00E,        // the value
  DS_BAD_TYPE = 0x9BBFD00F,         // the type code
  DS_BAD_INDEX = 0x9BBFD010,        // index, element count
  DS_NO_FIELD = 0x9BBFD011,         // field text
  DS_NOT_CHILD = 0x9BBFD012,
  DS_LINKED = 0x9BBFD065,
  DS_OTHER_CONTAINER = 0x9BBFD066,
  DS_NOT_DELETABLE = 0x9BBFD067,
  DS_OTHER_DATASTORE = 0x9BBFD09F,
  DS_RESERVED_FIELD = 0x9BBFD0A0,   // field text: a root field Ion takes as a symbol table
  ION_NO_NODE_TYPE = 0x9B3FD004,    // Ion type code
};

// Entries of nestedExtFP.
XQStatus createDatastore(NestedExt* ext, Datastore** out, const DatastoreOptions* options, XQJnl* jnl);
Datastore* sampleDatastore(NestedExt* ext, XQJnl* jnl);

// The operations of the Ion half (datastoreion.cpp).
XQStatus parseDatastore(Datastore*, hREADER, XQJnl*);
XQStatus parseNode(Datastore*, hREADER, const XQU8String*, XQJnl*);
XQStatus composeDatastore(Datastore*, hWRITER, XQJnl*);
XQStatus composeNode(Datastore*, hWRITER, const XQU8String*, XQJnl*);
XQStatus serializeDatastore(Datastore*, XQPool*, BYTE**, uint64_t*, XQJnl*);

// A failure: the status with its inserts logged and journaled, then the
// closing line naming the operation.
#define DS_FAIL(ds, jnl, op, status, ...)                                              \
  do {                                                                                \
    XQ_REPORT((ds)->ext->logger, (jnl), (status)__VA_OPT__(, ) __VA_ARGS__);          \
    XQ_REPORT((ds)->ext->logger, (jnl), ::xqn::NESTED_STEP_FAILED, (op));             \
  } while (0)
#define DS_LOG(ds, status, ...) XQ_LOG_STATUS((ds)->ext->logger, XQ_LOG_ERROR, (status)__VA_OPT__(, ) __VA_ARGS__)

// The failures shared by datastores and subset schemas (any owner with the
// extension as ext). A null argument: journaled with the operation's line.
template <class Owner>
XQStatus nullArgument(Owner* owner, XQJnl* jnl, const char* op) {
  DS_FAIL(owner, jnl, op, NESTED_NULL_ARGUMENT);
  return NESTED_NULL_ARGUMENT;
}

// A failed call of another operation, which journaled its own lines.
template <class Owner>
XQStatus callFailed(Owner* owner, XQJnl* jnl, const char* op, const char* callee, XQStatus rc) {
  DS_LOG(owner, NESTED_CALL_FAILED, op, callee, rc);
  if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, NESTED_STEP_FAILED, op);
  return rc;
}

// A failed Ion call: its status logged; the journal gets the line that
// closes the operation.
template <class Owner>
XQStatus ionFailed(Owner* owner, XQJnl* jnl, const char* op, const char* call, iERR err) {
  const XQStatus rc = ionStatus(err);
  DS_LOG(owner, rc);
  return callFailed(owner, jnl, op, call, rc);
}

// A string object over bytes it does not own, valid while they are.
void transientString(NestedExt* ext, XQU8String* place, const char* text, int64_t length);

// UTF-8 bytes as kernel text (ill-formed bytes become U+FFFD).
std::u32string kernelText(const char* text, int64_t length);

// The child after current (the first for null) of a Struct or List
// container, empty list slots stepped over; what nextNode answers for a
// child of the container, without its checks or its trace lines.
Datanode* childAfter(Datastore* ds, Datanode* container, Datanode* current);

// Formats into a buffer of cap characters, always terminated; the length
// written goes to *length.
template <class... A>
inline XQStatus formatInto(XQChar* buf, int64_t cap, int64_t* length, const char32_t* fmt, A... args) {
  int64_t full = 0;
  const XQStatus rc = xqzFormatBuff(nullptr, xq::wide(fmt), int64_t(std::char_traits<char32_t>::length(fmt)), buf,
                                    cap - 1, &full, args...);
  *length = full < 0 ? 0 : (full > cap - 1 ? cap - 1 : full);
  buf[*length] = 0;
  return rc;
}

}  // namespace xqn
