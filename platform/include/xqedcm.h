// The kernel's table services "xqedcm" as modules call them: environment,
// connection and statement handles, each carrying a primary and a fallback
// table of operations, in the style of an ODBC call interface.
//
// A handle holds its kind at byte 24 and pointers to its primary and fallback
// operation tables at bytes 32 and 40. Each operation is a (function,
// context) pair at a fixed byte offset of a table; the caller takes the
// primary table's pair when its function is set, else the fallback's, and
// calls the function with the context first. The calling rule lives in the
// adapter's table-services library (xqts_calls.h); nothing else reaches into
// a table.
//
// The extension record's first operation allocates an environment.
//
// This header also describes the test stand-in's own controls, at its end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xq/types.h"

extern "C" {

// ---------------------------------------------------------------- statuses
inline constexpr XQStatus XQTS_SUCCESS = 0;
inline constexpr XQStatus XQTS_SUCCESS_WITH_INFO = 0x80FFF801;  // counts as success
inline constexpr XQStatus XQTS_ERROR = 0x80FFF802;
inline constexpr XQStatus XQTS_INVALID_HANDLE = 0x80FFF803;
inline constexpr XQStatus XQTS_NEED_DATA = 0x80FFF805;
inline constexpr XQStatus XQTS_NOT_AVAILABLE = 0x80FFF8B7;  // the operation is in neither table

inline bool xqtsSucceeded(XQStatus status) { return status == XQTS_SUCCESS || status == XQTS_SUCCESS_WITH_INFO; }

// Length codes of text and value arguments.
inline constexpr int64_t XQTS_NTS = -3;          // a NUL-terminated text
inline constexpr int64_t XQTS_IS_UINTEGER = -5;  // an unsigned 32-bit value
inline constexpr int64_t XQTS_IS_INTEGER = -6;   // a signed 32-bit value

// Length/indicator values of bound parameters.
inline constexpr int64_t XQTS_NULL_DATA = -1;
inline constexpr int64_t XQTS_DATA_AT_EXEC = -2;

// ---------------------------------------------------------------- handles
enum XqtsHandleKind : int32_t {
  XQTS_KIND_ENV = 1,
  XQTS_KIND_DBC = 2,
  XQTS_KIND_STMT = 3,
  XQTS_KIND_ENV_ALT = 31,
  XQTS_KIND_DBC_ALT = 32,
  XQTS_KIND_STMT_ALT = 33,
};

typedef void (*XqtsFunction)();
struct XqtsOperation {
  XqtsFunction function;
  void* context;
};
static_assert(sizeof(XqtsOperation) == 16);

struct XqtsHandle {
  uint8_t reserved[24];
  int32_t kind;  // XqtsHandleKind
  int32_t spare;
  const void* primary;   // operation table: pairs at the offsets below
  const void* fallback;
};
static_assert(offsetof(XqtsHandle, kind) == 24);
static_assert(offsetof(XqtsHandle, primary) == 32 && offsetof(XqtsHandle, fallback) == 40);

// Byte offsets of the operations in a handle's tables.
enum XqtsEnvOp : uint32_t {
  XQTS_ENV_ALLOC_CONNECTION = 0x00,  // (out connection handle, 0)
  XQTS_ENV_DIAG_COUNT = 0x50,        // as for statements
  XQTS_ENV_DIAG_RECORD = 0x60,
  XQTS_ENV_FREE = 0x70,              // ()
};
enum XqtsDbcOp : uint32_t {
  XQTS_DBC_ALLOC_STATEMENT = 0x00,  // (out statement handle, 0)
  XQTS_DBC_GET_INFO = 0x10,         // (information type, out u32 value, -5, out length)
  XQTS_DBC_CONNECT = 0x60,          // (0, XQChar text, -3, out text or null, its size in characters, out length, 0)
  XQTS_DBC_DIAG_COUNT = 0x70,
  XQTS_DBC_DIAG_RECORD = 0x80,
  XQTS_DBC_END_TRANSACTION = 0x90,  // (0 commit, 1 roll back)
  XQTS_DBC_DISCONNECT = 0xA0,       // ()
  XQTS_DBC_FREE = 0xB0,             // ()
};
enum XqtsStmtOp : uint32_t {
  XQTS_STMT_SET_ATTRIBUTE = 0x20,     // (attribute, value, -5)
  XQTS_STMT_PREPARE = 0x30,           // (XQChar text, length in characters or -3)
  XQTS_STMT_EXECUTE = 0x70,           // ()
  XQTS_STMT_EXEC_DIRECT = 0x80,       // (XQChar text, length in characters or -3)
  XQTS_STMT_PARAM_DATA = 0x90,        // (out token)
  XQTS_STMT_PUT_DATA = 0xA0,          // (data, length)
  XQTS_STMT_ROW_COUNT = 0xB0,         // (out i64)
  XQTS_STMT_NUM_RESULT_COLS = 0xC0,   // (out i32 count)
  XQTS_STMT_COL_ATTRIBUTE = 0xD0,     // (column from 1, field, out text, its size in bytes, out i64 length or value)
  XQTS_STMT_BIND_COLUMN = 0xE0,       // (column, value kind, array, element size, length array)
  XQTS_STMT_BULK_OPERATION = 0x130,   // (4: add the bound rows)
  XQTS_STMT_DIAG_COUNT = 0x140,       // (0, 2, out i32 count, -6, 0)
  XQTS_STMT_DIAG_RECORD = 0x150,      // (record from 1, out state of 5 XQChar, out i32 native, out XQChar text, 513, out i32 length)
  XQTS_STMT_FREE_RESOURCES = 0x200,   // (0 close the cursor, 2 unbind columns, 3 reset parameters)
  XQTS_STMT_FREE = 0x220,             // ()
  XQTS_STMT_BIND_PARAMETERS = 0x260,  // (count, XqtsParameterBinding array, out i32 statuses, 0)
};
// The size of an operation table: one past the last pair.
inline constexpr uint32_t XQTS_TABLE_BYTES = XQTS_STMT_BIND_PARAMETERS + sizeof(XqtsOperation);

// The functions, by operation; the context comes first.
typedef XQStatus (*XqtsAllocHandleFn)(void* ctx, XqtsHandle** out, int64_t zero);
typedef XQStatus (*XqtsNoArgFn)(void* ctx);
typedef XQStatus (*XqtsDiagCountFn)(void* ctx, int32_t zero, int32_t field, int32_t* count, int64_t lengthCode,
                                    int64_t zero2);
typedef XQStatus (*XqtsDiagRecordFn)(void* ctx, int32_t record, XQChar* state, int32_t* native, XQChar* text,
                                     int32_t textSize, int32_t* textLength);
typedef XQStatus (*XqtsGetInfoFn)(void* ctx, int32_t type, uint32_t* value, int64_t lengthCode, int64_t* length);
typedef XQStatus (*XqtsConnectFn)(void* ctx, int64_t zero, const XQChar* text, int64_t length, XQChar* out,
                                  int64_t outSize, int64_t* outLength, int64_t zero2);
typedef XQStatus (*XqtsEndTransactionFn)(void* ctx, int32_t rollBack);
typedef XQStatus (*XqtsSetAttributeFn)(void* ctx, int32_t attribute, int64_t value, int64_t lengthCode);
typedef XQStatus (*XqtsTextFn)(void* ctx, const XQChar* text, int64_t length);
typedef XQStatus (*XqtsParamDataFn)(void* ctx, void** token);
typedef XQStatus (*XqtsPutDataFn)(void* ctx, const void* data, int64_t length);
typedef XQStatus (*XqtsRowCountFn)(void* ctx, int64_t* count);
typedef XQStatus (*XqtsNumResultColsFn)(void* ctx, int32_t* count);
typedef XQStatus (*XqtsColAttributeFn)(void* ctx, int32_t column, int32_t field, void* text, int64_t textSize,
                                       int64_t* lengthOrValue);
typedef XQStatus (*XqtsBindColumnFn)(void* ctx, int32_t column, int32_t kind, void* array, int64_t elementSize,
                                     int64_t* lengths);
typedef XQStatus (*XqtsOptionFn)(void* ctx, int32_t option);
struct XqtsParameterBinding;
typedef XQStatus (*XqtsBindParametersFn)(void* ctx, int32_t count, XqtsParameterBinding* bindings,
                                         int32_t* statuses, int64_t zero);

// Statement attributes, information types and column fields.
inline constexpr int32_t XQTS_ATTR_CURSOR_TYPE = 6;
inline constexpr int32_t XQTS_ATTR_CONCURRENCY = 7;
inline constexpr int32_t XQTS_ATTR_PARAMSET_SIZE = 22;
inline constexpr int32_t XQTS_ATTR_ROW_ARRAY_SIZE = 27;
inline constexpr int32_t XQTS_ATTR_DRIVER_OPTION = 20309;  // the driver's own; modules set it to 1
inline constexpr int32_t XQTS_CONCUR_VALUES = 4;
inline constexpr int32_t XQTS_INFO_FORWARD_ONLY_ATTRS1 = 146;
inline constexpr int32_t XQTS_INFO_STATIC_ATTRS1 = 167;
inline constexpr int32_t XQTS_INFO_KEYSET_ATTRS1 = 150;
inline constexpr int32_t XQTS_INFO_DYNAMIC_ATTRS1 = 144;
inline constexpr uint32_t XQTS_CA1_BULK_ADD = 0x10000;
inline constexpr int32_t XQTS_BULK_ADD = 4;
inline constexpr int32_t XQTS_DESC_TYPE = 1002;
inline constexpr int32_t XQTS_DESC_NAME = 1011;
inline constexpr int32_t XQTS_CLOSE = 0;
inline constexpr int32_t XQTS_UNBIND = 2;
inline constexpr int32_t XQTS_RESET_PARAMS = 3;
inline constexpr int32_t XQTS_COMMIT = 0;
inline constexpr int32_t XQTS_ROLLBACK = 1;
inline constexpr int32_t XQTS_DIAG_NUMBER = 2;
inline constexpr int32_t XQTS_DIAG_TEXT_SIZE = 513;  // characters, with the NUL
inline constexpr int32_t XQTS_STATE_CHARS = 5;

// Value kinds of bindings and SQL types of parameters and columns.
inline constexpr int32_t XQTS_KIND_CHAR = 1;
inline constexpr int32_t XQTS_KIND_BINARY = 2;
inline constexpr int32_t XQTS_KIND_XQCHAR = 3;
inline constexpr int32_t XQTS_KIND_SBIGINT = 8;
inline constexpr int32_t XQTS_PARAM_INPUT = 1;
inline constexpr int32_t XQTS_SQL_INTEGER = 4;
inline constexpr int32_t XQTS_SQL_BIGINT = -5;
inline constexpr int32_t XQTS_SQL_VARCHAR = 12;
inline constexpr int32_t XQTS_SQL_WVARCHAR = -9;
inline constexpr int32_t XQTS_SQL_LONGVARBINARY = -4;
inline constexpr int32_t XQTS_SQL_VARBINARY = -3;
inline constexpr int32_t XQTS_SQL_BINARY = -2;

// One parameter as the bind-parameters operation takes it, in an array.
struct XqtsParameterBinding {
  int32_t number;     // from 1
  int32_t kind;       // XQTS_KIND_*
  int32_t direction;  // XQTS_PARAM_INPUT
  int32_t spare12;
  void* value;        // value, value array (parameter-set size set), or a data-at-execution token
  int64_t columnSize; // or the element length of the value array
  int64_t* lengths;   // length/indicator value or array
  uint8_t spare40[16];
  int32_t sqlType;    // XQTS_SQL_*
  int32_t spare60;
  int64_t bufferLength;
  uint8_t spare72[8];
};
static_assert(sizeof(XqtsParameterBinding) == 80);
static_assert(offsetof(XqtsParameterBinding, number) == 0 && offsetof(XqtsParameterBinding, kind) == 4);
static_assert(offsetof(XqtsParameterBinding, direction) == 8 && offsetof(XqtsParameterBinding, value) == 16);
static_assert(offsetof(XqtsParameterBinding, columnSize) == 24 && offsetof(XqtsParameterBinding, lengths) == 32);
static_assert(offsetof(XqtsParameterBinding, sqlType) == 56 && offsetof(XqtsParameterBinding, bufferLength) == 64);

// ---------------------------------------------------------------- the extension
struct XqedcmExt;
typedef XQStatus (*XqedcmAllocEnvFn)(XqedcmExt* ext, XqtsHandle** env, int64_t zero);
struct XqedcmExt {
  XQ_EXT_S hdr;
  XqedcmAllocEnvFn allocEnvironment;  // operation 1
};
static_assert(offsetof(XqedcmExt, allocEnvironment) == sizeof(XQ_EXT_S));

// ---------------------------------------------------------------- the stand-in's controls
// The test stand-in chooses its backing by the connection-text key
// XQEDCM_BACKING: "SQLITE" runs statements on the SQLite database file named
// by XQEDCM_FILE (three-part names a.b.c run as table c of the database
// attached as "a.b", the file XQEDCM_FILE + ".a.b"); anything else records
// what a database would receive and answers from a script. The stand-in
// logs no connection text.
//
// Tests reach the controls through the exported function
// "xqedcmTestControl" of the loaded module.
struct XqedcmTestControl {
  // Forget every script, record and preset; the live handles stay counted.
  void (*reset)();
  // Handles made and not yet freed.
  int64_t (*liveHandles)();
  // Calls of operations that reached the stand-in (through either table).
  int64_t (*calls)();
  // The n-th call from now (1 the next) of the operation at that offset of
  // that kind of handle answers the status (0x80FFF801, 0x80FFF802 or
  // 0x80FFF805) instead of its work, with the diagnostics scripted next.
  void (*failCall)(int32_t kind, uint32_t offset, int32_t nth, XQStatus status);
  // A diagnostic record that the next handle to answer an error (or any
  // scripted status) carries: state (up to 5 characters), native code, text
  // (up to 512 characters).
  void (*addDiagnostic)(const char* state, int32_t native, const char* text);
  // The value the connection gives for an information type.
  void (*setInfo)(int32_t type, uint32_t value);
  // The row count the next inserts report, -1 for the real one.
  void (*setRowCount)(int64_t count);
  // The next bind of parameters answers the status for the parameter of
  // that number in its status array.
  void (*setParameterStatus)(int32_t number, XQStatus status);
  // Removes the operation from both tables of handles made from now on.
  void (*withdraw)(int32_t kind, uint32_t offset);
  // Recording backing: the columns (name and type code) of a table, as a
  // ";"-separated "name:type" list; the statement pattern (a substring of
  // the text) whose execution answers the status.
  void (*presetTable)(const char* table, const char* columns);
  void (*scriptStatement)(const char* pattern, XQStatus status);
  // The tokens the recording asks data for after an execution, in order.
  void (*setDataTokens)(const intptr_t* tokens, int32_t count);
  // What was recorded, as lines of text in a buffer the stand-in keeps until
  // the next call: "exec <text>", "prepare <text>", "execute",
  // "bind <n> kind <k> type <t> size <s> buffer <b> value <v> length <l>",
  // "put <token> <bytes> <hex or length>", "commit", "rollback",
  // "attr <attribute> <value>", "free <option>", "connect", "disconnect".
  const char* (*record)();
};
}  // extern "C"
