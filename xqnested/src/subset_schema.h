// Subset schemas: trees of types that describe the shape of nested data.
// The records and the operation table callers see.
#pragma once

#include <cstdint>

#include "datastore.h"

extern "C" {

// The optional creation record of createSubsetSchema; a version below 1
// means the defaults (flags 0, a Struct root).
struct SubsetSchemaOptions {
  int32_t version;
  int32_t reserved;
  uint64_t flags;     // bit 0 goes to the dictionary service for every Struct type
  NestedID rootKind;  // only NID_STRUCT
  int32_t reserved2;
};

struct SubsetSchema;
struct SchemaType;

// How a walk goes: each byte a boolean, zero false.
struct SchemaTraverseOptions {
  uint8_t step_into_derived;   // also walk the declaration behind a derived struct or list
  uint8_t process_leaf_types;  // scalar types reach the callback too
};

// Called for each type of a walk with the parent it is reported under; a
// non-zero status stops the walk.
typedef XQStatus (*SchemaTypeCallback)(SubsetSchema* schema, SchemaType* parent, SchemaType* type, int64_t depth,
                                       void* user, XQJnl* jnl);

struct SubsetSchemaFP {
  XQStatus (*createType)(SubsetSchema*, NestedID kind, SchemaType** out, XQJnl*);
  XQStatus (*deriveType)(SubsetSchema*, const XQU8String* name, SchemaType** out, XQJnl*);
  NestedID (*typeID)(SchemaType*);
  XQU8String* (*typeField)(SchemaType*);
  uint64_t (*typeIndex)(SchemaType*);
  SchemaType* (*typeParent)(SchemaType*);
  SchemaType* (*typeRootParent)(SchemaType*);
  SchemaType* (*typeReference)(SchemaType*);
  SchemaType* (*typeBaseReference)(SchemaType*);
  XQStatus (*setStructField)(SubsetSchema*, SchemaType* st, const XQU8String* name, SchemaType* type, XQJnl*);
  XQStatus (*getStructField)(SubsetSchema*, SchemaType* st, const XQU8String* name, SchemaType** out, XQJnl*);
  XQStatus (*setListElem)(SubsetSchema*, SchemaType* list, uint64_t index, SchemaType* type, XQJnl*);
  XQStatus (*getListElem)(SubsetSchema*, SchemaType* list, uint64_t index, SchemaType** out, XQJnl*);
  XQStatus (*addListElem)(SubsetSchema*, SchemaType* list, SchemaType* type, XQJnl*);
  XQStatus (*setTypeData)(SubsetSchema*, SchemaType* type, void* data);
  XQStatus (*getTypeData)(SubsetSchema*, SchemaType* type, void** out);
  XQStatus (*nextType)(SubsetSchema*, SchemaType* parent, SchemaType* current, SchemaType** out, XQJnl*);
  XQStatus (*traverseSubsetSchema)(SubsetSchema*, SchemaType* start, SchemaTypeCallback cb, void* user,
                                   const SchemaTraverseOptions* options, XQJnl*);
  XQStatus (*printType)(SubsetSchema*, SchemaType* parent, SchemaType* type, int64_t depth, void* user, XQJnl*);
  XQStatus (*parseSubsetSchema)(SubsetSchema*, hREADER reader, XQJnl*);
};

struct SubsetSchema {
  uint32_t eyecatcher;  // "nevo"
  uint32_t reserved;
  const char* name;     // "SubsetSchema"
  XQStatus (*destroy)(SubsetSchema*);
  const SubsetSchemaFP* ops;
  SchemaType* root;
  NestedExt* ext;
  uint64_t flags;
  XQPool* pool;  // "SubsetSchema Pool": every type, container and member name
  SchemaType* live;  // every type not yet destroyed, newest first
};

struct SchemaType {
  XQObjectHeader hdr;  // class "SchemaType"
  NestedID kind;
  int32_t reserved;
  SchemaType* reference;  // the declaration a derived type stands for
  union {
    XQDictionary* dict;   // Struct
    XQArray* array;       // List
    void* any;
  } children;             // a derived type shares its declaration's
  SchemaType* parent;
  SubsetSchema* schema;
  union {
    XQDictEntry* entry;   // member of a Struct
    uint64_t index;       // element of a List
  } position;
  void* data;             // the caller's object, one reference held
  SchemaType* prevLive;   // every type not yet destroyed, newest first
  SchemaType* nextLive;
};

// The exported operations, by name.
XQ_EXPORT XQStatus createSubsetSchema(NestedExt*, SubsetSchema** out, const SubsetSchemaOptions*, XQJnl*);
XQ_EXPORT XQStatus destroySubsetSchema(SubsetSchema*);
XQ_EXPORT SubsetSchema* sampleSubsetSchema(NestedExt*, XQJnl*);
XQ_EXPORT XQStatus createType(SubsetSchema*, NestedID, SchemaType**, XQJnl*);
XQ_EXPORT XQStatus destroyType(void* type);
XQ_EXPORT XQStatus deriveType(SubsetSchema*, const XQU8String*, SchemaType**, XQJnl*);
XQ_EXPORT NestedID typeID(SchemaType*);
XQ_EXPORT XQU8String* typeField(SchemaType*);
XQ_EXPORT uint64_t typeIndex(SchemaType*);
XQ_EXPORT SchemaType* typeParent(SchemaType*);
XQ_EXPORT SchemaType* typeRootParent(SchemaType*);
XQ_EXPORT SchemaType* typeReference(SchemaType*);
XQ_EXPORT SchemaType* typeBaseReference(SchemaType*);
XQ_EXPORT XQStatus setStructField(SubsetSchema*, SchemaType*, const XQU8String*, SchemaType*, XQJnl*);
XQ_EXPORT XQStatus getStructField(SubsetSchema*, SchemaType*, const XQU8String*, SchemaType**, XQJnl*);
XQ_EXPORT XQStatus setListElem(SubsetSchema*, SchemaType*, uint64_t, SchemaType*, XQJnl*);
XQ_EXPORT XQStatus getListElem(SubsetSchema*, SchemaType*, uint64_t, SchemaType**, XQJnl*);
XQ_EXPORT XQStatus addListElem(SubsetSchema*, SchemaType*, SchemaType*, XQJnl*);
XQ_EXPORT XQStatus setTypeData(SubsetSchema*, SchemaType*, void*);
XQ_EXPORT XQStatus getTypeData(SubsetSchema*, SchemaType*, void**);
XQ_EXPORT XQStatus nextType(SubsetSchema*, SchemaType*, SchemaType*, SchemaType**, XQJnl*);
XQ_EXPORT XQStatus traverseSubsetSchema(SubsetSchema*, SchemaType*, SchemaTypeCallback, void*,
                                        const SchemaTraverseOptions*, XQJnl*);
XQ_EXPORT XQStatus printType(SubsetSchema*, SchemaType*, SchemaType*, int64_t, void*, XQJnl*);
XQ_EXPORT XQStatus parseSubsetSchema(SubsetSchema*, hREADER, XQJnl*);
XQ_EXPORT XQStatus readSymbolType(SubsetSchema*, SchemaType**, hREADER, hSYMTAB, XQJnl*);
XQ_EXPORT XQStatus readExplictType(SubsetSchema*, SchemaType**, hREADER, hSYMTAB, XQJnl*);
// Exported by name, in no table: each answers 0x803FC004 (not supported).
XQ_EXPORT XQStatus typePathToken(SubsetSchema*, ...);
XQ_EXPORT XQStatus typePath(SubsetSchema*, ...);
}

static_assert(sizeof(SubsetSchemaFP) == 20 * 8);
static_assert(offsetof(SubsetSchema, ops) == 24 && offsetof(SubsetSchema, root) == 32 &&
              offsetof(SubsetSchema, pool) == 56);
static_assert(offsetof(SchemaType, kind) == 72 && offsetof(SchemaType, reference) == 80 &&
              offsetof(SchemaType, children) == 88 && offsetof(SchemaType, parent) == 96 &&
              offsetof(SchemaType, schema) == 104 && offsetof(SchemaType, position) == 112 &&
              offsetof(SchemaType, data) == 120);

namespace xqn {

inline constexpr uint32_t SCHEMA_EYECATCHER = 0x6F76656E;  // "nevo"

enum : XQStatus {
  SS_DUPLICATE_NAME = 0x9BBFD00C,  // the member name
  SS_BAD_MEMBERS = 0x9BBFD098,     // journaled: members that do not fit the kind
  SS_BAD_MEMBERS_RC = 0x9BBFD099,
  SS_BAD_VALUE = 0x9BBFD09A,       // journaled: a value that is no type
  SS_BAD_VALUE_RC = 0x9BBFD09B,
  SS_BAD_SYMBOL = 0x9BBFD09C,      // journaled: the symbol text
  SS_BAD_SYMBOL_RC = 0x9BBFD09D,
  SS_NO_NAME = 0x9BBFD09E,         // a declaration without annotation
  // A type that already has a parent, of another schema, or whose placement
  // (or whose declaration, in a walk) would close a cycle.
  SS_PLACED = 0x9BBFD097,
  ION_NOT_SCHEMA = 0x9B3FD002,
};

}  // namespace xqn
