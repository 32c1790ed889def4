// The metadata-object module "zovjzmetaobject": its extension record with
// seven operations that write metadata objects, variable comments and
// actions as JSON through the kernel's JSON extension and read them back,
// its instances, its statuses, and the engine utilities it exports.
//
// The operations keep no state and take no locks; no operation writes to a
// journal or a logger: callers journal the statuses they get back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "metadata_records.h"
#include "xq/ext.h"

struct XQEJsonExt;

// Statuses of the module (besides 0x803FC002 when memory cannot be had, and
// the JSON extension's or the transcoder's statuses as they come).
inline constexpr XQStatus ZOVJZMETA_E_WRITER = 0x9AFFD8FF;       // no JSON writer, or its top object not begun
inline constexpr XQStatus ZOVJZMETA_E_NULL_RECORD = 0x9AFFD901;  // a writing operation got a null record
inline constexpr XQStatus ZOVJZMETA_E_LOCALE = 0x9AFFD905;       // a locale name null, empty, too long or unknown

// Lists nested in action parameters are read and written this many levels
// deep at most (the action's own list is level 1). A deeper list ends the
// reading of its list as an unknown type does; a record with one is not
// written (0x803FC003), so that every document written reads back.
inline constexpr int kMaxParameterNesting = 64;

struct ZovJzMetaObjectExt;

typedef XQStatus (*MetaGetJSONFromMetadataObjectFn)(ZovJzMetaObjectExt* self, XQPool* pool,
                                                     const MetadataObject* object, char** text, int64_t* length);
typedef XQStatus (*MetaCreateMetadataObjectFromJSONFn)(ZovJzMetaObjectExt* self, XQPool* pool, const char* text,
                                                        int64_t length, MetadataObject** object);
typedef XQStatus (*MetaPopulateMetadataObjectFromJSONFn)(ZovJzMetaObjectExt* self, XQPool* pool, const char* text,
                                                          int64_t length, MetadataObject* object);
typedef XQStatus (*MetaGetJSONFromVariableCommentFn)(ZovJzMetaObjectExt* self, XQPool* pool,
                                                      const VariableComment* comment, char** text, int64_t* length);
typedef XQStatus (*MetaPopulateVariableCommentFromJSONFn)(ZovJzMetaObjectExt* self, XQPool* pool, const char* text,
                                                           int64_t length, VariableComment* comment);
typedef XQStatus (*MetaGetJSONFromActionInfoFn)(ZovJzMetaObjectExt* self, XQPool* pool, const ActionInfo* action,
                                                char** text, int64_t* length);
typedef XQStatus (*MetaGetActionInfoFromJSONFn)(ZovJzMetaObjectExt* self, XQPool* pool, const char* text,
                                                int64_t length, ActionInfo* action);

// The operations' slots, 1 to 7, after the common header.
enum MetaObjectSlot : int {
  META_GET_JSON_FROM_METADATA_OBJECT = 1,
  META_CREATE_METADATA_OBJECT_FROM_JSON = 2,
  META_POPULATE_METADATA_OBJECT_FROM_JSON = 3,
  META_GET_JSON_FROM_VARIABLE_COMMENT = 4,
  META_POPULATE_VARIABLE_COMMENT_FROM_JSON = 5,
  META_GET_JSON_FROM_ACTION_INFO = 6,
  META_GET_ACTION_INFO_FROM_JSON = 7,
};
constexpr size_t metaSlotOffset(MetaObjectSlot slot) { return sizeof(XQ_EXT_S) + 8 * (size_t(slot) - 1); }

// The extension record, zero-filled from the module pool; nothing in it
// changes after the entry.
//
// Writing: the document's text comes from the pool the caller names. A
// metadata object's text is NUL-terminated and the length does not count the
// terminator; the texts of a variable comment and an action are exactly
// length bytes with no terminator.
//
// Reading: texts and arrays come from the pool the caller names; keys the
// reader does not ask for, and missing keys, are no error. create gives a
// new zero-filled record or null; populate fills the caller's record and,
// when it fails, leaves it holding what was read before the failure. A
// failure to get memory anywhere in a read ends it with 0x803FC002.
struct ZovJzMetaObjectExt {
  XQ_EXT_S hdr;
  MetaGetJSONFromMetadataObjectFn getJSONFromMetadataObject;
  MetaCreateMetadataObjectFromJSONFn createMetadataObjectFromJSON;
  MetaPopulateMetadataObjectFromJSONFn populateMetadataObjectFromJSON;
  MetaGetJSONFromVariableCommentFn getJSONFromVariableComment;
  MetaPopulateVariableCommentFromJSONFn populateVariableCommentFromJSON;
  MetaGetJSONFromActionInfoFn getJSONFromActionInfo;
  MetaGetActionInfoFromJSONFn getActionInfoFromJSON;
  XQPool* pool;      // "ZOVJZMetaObjPool"
  XQJnl* journal;    // the entry's journal, or the kernel's default one
  XQEJsonExt* json;  // the loaded "xqejson"
};
static_assert(offsetof(ZovJzMetaObjectExt, getJSONFromMetadataObject) ==
              metaSlotOffset(META_GET_JSON_FROM_METADATA_OBJECT));
static_assert(offsetof(ZovJzMetaObjectExt, createMetadataObjectFromJSON) ==
              metaSlotOffset(META_CREATE_METADATA_OBJECT_FROM_JSON));
static_assert(offsetof(ZovJzMetaObjectExt, populateMetadataObjectFromJSON) ==
              metaSlotOffset(META_POPULATE_METADATA_OBJECT_FROM_JSON));
static_assert(offsetof(ZovJzMetaObjectExt, getJSONFromVariableComment) ==
              metaSlotOffset(META_GET_JSON_FROM_VARIABLE_COMMENT));
static_assert(offsetof(ZovJzMetaObjectExt, populateVariableCommentFromJSON) ==
              metaSlotOffset(META_POPULATE_VARIABLE_COMMENT_FROM_JSON));
static_assert(offsetof(ZovJzMetaObjectExt, getJSONFromActionInfo) == metaSlotOffset(META_GET_JSON_FROM_ACTION_INFO));
static_assert(offsetof(ZovJzMetaObjectExt, getActionInfoFromJSON) == metaSlotOffset(META_GET_ACTION_INFO_FROM_JSON));
static_assert(offsetof(ZovJzMetaObjectExt, pool) == 128 && offsetof(ZovJzMetaObjectExt, journal) == 136 &&
              offsetof(ZovJzMetaObjectExt, json) == 144);

// An instance: the writer bound to a pool of its own ("zovjzmeta instance
// pool"), which also holds the instance. The extension record must outlive it.
struct ZovJzMetaInstance;
typedef char* (*MetaGetJSONFromMetadataObjectInstFn)(ZovJzMetaInstance* instance, MetadataObject* object);
struct ZovJzMetaInstance {
  XQPool* pool;
  ZovJzMetaObjectExt* ext;
  MetaGetJSONFromMetadataObjectInstFn getJSONFromMetadataObjectInst;
};
static_assert(sizeof(ZovJzMetaInstance) == 24);

extern "C" {
// The entry: the extension record, or null (nothing journalled, no pool left).
// A null journal means the kernel's default journal.
XQ_EXPORT XQ_EXT_S* zovjzmetaobject(XQHndlp handle, XQJnl* jnl);
XQ_EXPORT ZovJzMetaInstance* createInstance(ZovJzMetaObjectExt* ext);
XQ_EXPORT void destroyInstance(ZovJzMetaInstance* instance);
// The metadata object's document, NUL-terminated, from the instance's pool;
// null on any failure. A record without a locale gets the caller's current
// locale first.
XQ_EXPORT char* getJSONFromMetadataObjectInst(ZovJzMetaInstance* instance, MetadataObject* object);
}
