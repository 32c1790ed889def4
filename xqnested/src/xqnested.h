// The nested data store extension: its record, its operation table and the
// statuses its operations report.
#pragma once

#include <cstdint>

#include "sfarray.h"
#include "xq/ext.h"
#include "xq/ion.h"
#include "xq/objects.h"
#include "xqdictionary.h"
#include "xqioe.h"

extern "C" {

struct NestedExt;
struct Datastore;
struct DatastoreOptions;
struct SubsetSchema;
struct SubsetSchemaOptions;

// A path token: a field name or a list position.
struct PathToken {
  int32_t kind;  // TOKEN_FIELD or TOKEN_INDEX
  // Fills the four bytes between kind and the union, which an assertion below holds at offset 8.
  int32_t reserved;
  union {
    // Valid when kind is TOKEN_FIELD; index is valid when it is TOKEN_INDEX. Reading the other
    // member would take a pointer for a number or the reverse.
    XQU8String* field;
    int64_t index;
  } value;
  XQPool* pool;
};

// A path: its tokens, which it owns, in order.
struct PathList {
  sfArray* tokens;
  XQPool* pool;
};

// Callers reach these through the ops pointer of the record and find them by position, so moving
// or inserting a member shifts the ones after it for code built against the old order.
struct NestedExtFP {
  XQStatus (*createDatastore)(NestedExt*, Datastore** out, const DatastoreOptions* options, XQJnl*);
  XQStatus (*createSubsetSchema)(NestedExt*, SubsetSchema** out, const SubsetSchemaOptions* options, XQJnl*);
  Datastore* (*sampleDatastore)(NestedExt*, XQJnl*);
  SubsetSchema* (*sampleSubsetSchema)(NestedExt*, XQJnl*);
  XQStatus (*newFieldToken)(NestedExt*, XQPool*, const XQU8String* name, PathToken** out);
  XQStatus (*newIndexToken)(NestedExt*, XQPool*, int64_t index, PathToken** out);
  XQStatus (*destroyToken)(NestedExt*, PathToken*);
  int32_t (*getTokenID)(NestedExt*, const PathToken*);
  XQU8String* (*getTokenField)(NestedExt*, const PathToken*);
  int64_t (*getTokenIndex)(NestedExt*, const PathToken*);
  XQStatus (*newPath)(NestedExt*, XQPool*, PathList** out, XQJnl*);
  XQStatus (*destroyPath)(NestedExt*, PathList*);
  XQStatus (*clearPath)(NestedExt*, PathList*, uint64_t keep);
  XQStatus (*tokenizePath)(NestedExt*, PathList*, const XQU8String* text, XQJnl*);
  // The variable arguments leave the compiler nothing to check beyond the extension pointer.
  XQStatus (*stringifyPath)(NestedExt*, ...);
  int64_t (*pathLength)(NestedExt*, PathList*);
  XQStatus (*getToken)(NestedExt*, PathList*, int64_t position, PathToken** out);
  XQStatus (*setToken)(NestedExt*, PathList*, int64_t position, PathToken*);
  XQStatus (*appendToken)(NestedExt*, PathList*, PathToken*);
  XQStatus (*appendPath)(NestedExt*, PathList*, PathList* other);
  XQStatus (*openBufferReader)(NestedExt*, BYTE* buffer, int32_t length, hREADER* out);
  XQStatus (*openFileReader)(NestedExt*, const char* path, int64_t length, hREADER* out);
  XQStatus (*closeReader)(NestedExt*, hREADER);
  XQStatus (*openBufferWriter)(NestedExt*, BYTE* buffer, int32_t length, hWRITER* out);
  XQStatus (*openFileWriter)(NestedExt*, const char* path, int64_t length, hWRITER* out);
  XQStatus (*closeWriter)(NestedExt*, hWRITER);
  XQStringService* (*GetXQString)(NestedExt*);
  XQInstanceService* (*GetXQInstance)(NestedExt*);
  XQArrayService* (*GetXQArray)(NestedExt*);
  XQDictionaryExt* (*GetXQDictionary)(NestedExt*);
  XQIoeExt* (*GetXQIOE)(NestedExt*);
};

// Allocated zero-filled from its own pool and filled by xqnested and then build. hdr has to stay
// first, because the entry hands the record out as an XQ_EXT_S pointer and xqnestedRealDestroy
// casts it back.
struct NestedExt {
  XQ_EXT_S hdr;
  const NestedExtFP* ops;
  XQHndlp handle;
  XQLogger* logger;
  // The extension's own journal, not the one a caller passes to xqnested.
  XQJnl* jnl;
  // Holds this record itself, so it is destroyed last and no member may be read afterwards.
  XQPool* pool;
  XQTrack* tracker;
  XQNLS* nls;
  XQNumberServices* numbers;
  // May be null in a working extension; build then logs the reason and still succeeds.
  void* zel;
  void* tpToUtf8;
  void* tpFromUtf8;
  XQStringService* strings;
  XQInstanceService* instances;
  XQArrayService* arrays;
  XQDictionaryExt* dictionary;
  XQIoeExt* ioe;
};
}

// 31 function pointers of 8 bytes give 248. A changed count fails the build here and is a reminder
// to extend nestedExtFP as well.
static_assert(sizeof(NestedExtFP) == 31 * 8);
// hdr takes 72 bytes and ops follows it; ioe is the fifteenth pointer after ops, at 72 + 120 =
// 192.
static_assert(offsetof(NestedExt, ops) == 72 && offsetof(NestedExt, ioe) == 72 + 15 * 8);
static_assert(offsetof(PathToken, value) == 8 && offsetof(PathToken, pool) == 16);

namespace xqn {

// Neither kind is 0, so a zeroed token counts as neither a field nor an index.
enum : int32_t { TOKEN_FIELD = 1, TOKEN_INDEX = 2 };

// The note after a status names the arguments its message takes, in order. NESTED_CALL_FAILED, for
// instance, is logged with "xqnested", "xqlConfig" and the status of that call.
enum : XQStatus {
  NESTED_ALLOC_FAILED = 0x9BBFD001,    // record name
  NESTED_CREATE_FAILED = 0x9BBFD003,   // object name
  NESTED_EMPTY_PATH = 0x9BBFD006,      // warning
  NESTED_STEP_FAILED = 0x9BBFD008,     // operation, step, status
  NESTED_NO_LOGGER = 0x9BBFD009,       // module, call
  NESTED_CALL_FAILED = 0x9BBFD00A,     // operation, called operation, status
  NESTED_NULL_ARGUMENT = 0x9BBFD013,
  NESTED_BAD_POSITION = 0x9BBFD014,    // position, length
  NESTED_BAD_PIECE = 0x9BBFD015,       // piece length, piece text, token count
  NESTED_NULL_ELEMENT = 0x9BBFD016,    // position
  NESTED_JOURNAL_NOT_MADE = 0x803FC0CF,
  NESTED_EXT_NOT_LOADED = XQS_EXTENSION_NOT_LOADED,  // extension name
  ION_UNKNOWN_ERROR = 0x9B3FD001,
};

// The status of an Ion library error number.
XQStatus ionStatus(int64_t ionError);

}  // namespace xqn
