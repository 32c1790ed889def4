// The server-client extension xqcal as the analytics-server client calls it.
//
// The extension's first operation (after its nine-word header) creates a
// connection object. A connection object is a table of 8-byte words: word 0
// the eyecatcher, word 2 destroy, and the operations at the slots below. The
// 32-bit flag word sits at byte 244, the upper half of word 30, so word 30 is
// never an operation.
//
// Records the client and the extension exchange (requests, values, responses)
// live in the pool the caller gives; the extension allocates them there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"

// Slots of the connection object.
enum XQCalSlot : int {
  kXQCalDestroy = 2,
  kXQCalConnect = 8,
  kXQCalPackValues = 16,
  kXQCalUnpackRequest = 17,
  kXQCalUnpackResponse = 18,
  kXQCalArmResponseEvent = 19,
  kXQCalRearm = 20,
  kXQCalIsConnected = 23,
  kXQCalSendControl = 25,
  kXQCalClose = 26,
  kXQCalGetSessionId = 29,
  kXQCalSendMessage = 40,
  kXQCalReceive = 41,
  kXQCalSendRequest = 42,
  kXQCalSendValues = 43,
  kXQCalReceiveResponse = 45,
  kXQCalGetUser = 46,
  kXQCalWaitWithCallback = 71,
  kXQCalSlotCount = 72,
};

// The flag word and its bit: set by the extension when it posts the armed
// response event ("a response is readable; re-arm needed").
constexpr size_t kXQCalFlagWordOffset = 244;
constexpr uint32_t kXQCalFlagResponseFired = 0x4000;  // bit 14
static_assert(kXQCalFlagWordOffset / 8 == 30 && kXQCalFlagWordOffset % 8 == 4);

// Control codes of SendControl.
constexpr int kXQCalControlStop = 2;

// Message types and tags of XQCalMessage (and of the extension's envelope).
enum : uint32_t { kXQCalTypeNone = 0, kXQCalTypeIdent = 1, kXQCalTypeRequest = 2, kXQCalTypeResponse = 3 };
enum : uint32_t {
  kXQCalTagNone = 0,
  kXQCalTagIdent = 1,
  kXQCalTagClient = 2,
  kXQCalTagControl = 3,
  kXQCalTagData = 4,
  kXQCalTagStartSsl = 5,
  kXQCalTagResetSsl = 6,
  kXQCalTagSslNotRequired = 7,
  kXQCalTagSslConfigError = 8,
  kXQCalTagUser = 100,
};

// Status the connect operation returns when the server refuses the locale.
constexpr XQStatus kXQCalLocaleRefused = 0x803FE819;
// Status of SendValues when the values could not be sent (the connection is
// gone or broke while sending).
constexpr XQStatus kXQCalValuesNotSent = 0x90BFC0C9;

// Value types: the numbering of the wire schema's value type.
enum : int32_t {
  kXQCalNil = 0,
  kXQCalInt32 = 1,
  kXQCalInt64 = 2,
  kXQCalDouble = 3,
  kXQCalString = 4,
  kXQCalBoolean = 5,
  kXQCalTable = 7,
  kXQCalItems = 9,
  kXQCalList = 11,
  kXQCalBlob = 13,
  kXQCalDate = 14,
  kXQCalTime = 15,
  kXQCalDatetime = 16,
};

struct XQCalValue {
  int32_t type;
  int32_t pad;
  const char* key;
  union {
    int64_t i;
    double d;
    const char* text;         // string (null is a null text, apart from "")
    const char* bytes;        // blob: the bytes and a NUL behind them
    XQCalValue** items;       // list
    const void* opaque;       // table, items: the extension's blob
  } value;
  int64_t count;              // blob: byte length; list: item count; table, items: blob length
  int64_t unused[2];
};
static_assert(sizeof(XQCalValue) == 48);
static_assert(offsetof(XQCalValue, key) == 8 && offsetof(XQCalValue, value) == 16 && offsetof(XQCalValue, count) == 24);

struct XQCalRequest {
  const char* actionName;
  int64_t count;
  XQCalValue** params;
};
static_assert(sizeof(XQCalRequest) == 24);

struct XQCalDisposition {
  int32_t severity;
  int32_t reason;
  const char* formattedStatus;
  const char* debugText;
  int32_t statusCode;
};
static_assert(offsetof(XQCalDisposition, formattedStatus) == 8 && offsetof(XQCalDisposition, debugText) == 16 &&
              offsetof(XQCalDisposition, statusCode) == 24);

struct XQCalLogMessage {
  int32_t level;
  const char* text;
};
static_assert(offsetof(XQCalLogMessage, text) == 8);

struct XQCalPerformance {
  double elapsedTime;
  double cpuUserTime;
  double cpuSystemTime;
  double dataMovementTime;
  int64_t unused1[2];
  int64_t systemTotalMemory;
  int64_t systemNodes;
  int64_t systemCores;
  int64_t unused2[2];
  int64_t memory;
  int64_t memoryOS;
  int64_t memorySystem;
  int64_t memoryQuota;
  int64_t unused3[17];
  int64_t dataMovementBytes;
  int64_t rowsRead;
  int64_t rowsWritten;
};
static_assert(offsetof(XQCalPerformance, dataMovementTime) == 3 * 8);
static_assert(offsetof(XQCalPerformance, systemTotalMemory) == 6 * 8);
static_assert(offsetof(XQCalPerformance, memory) == 11 * 8);
static_assert(offsetof(XQCalPerformance, memoryQuota) == 14 * 8);
static_assert(offsetof(XQCalPerformance, dataMovementBytes) == 32 * 8);
static_assert(offsetof(XQCalPerformance, rowsWritten) == 34 * 8 && sizeof(XQCalPerformance) == 35 * 8);

struct XQCalResponse {
  XQCalDisposition* disposition;  // null: more responses of the action follow
  int64_t resultCount;
  XQCalValue** results;
  int64_t logCount;
  XQCalLogMessage** logs;
  XQCalPerformance* performance;
  int64_t unused[4];
  int64_t updateFlags;  // bits 0 to 7
};
static_assert(offsetof(XQCalResponse, performance) == 40 && offsetof(XQCalResponse, updateFlags) == 80);

struct XQCalMessage {
  const char* bytes;  // packed message
  int64_t length;
  uint32_t type;
  uint32_t tag;
  uint32_t flags;
  uint32_t pad;
  int64_t extension[3];
};
static_assert(sizeof(XQCalMessage) == 56 && offsetof(XQCalMessage, type) == 16 && offsetof(XQCalMessage, flags) == 24);

// The connect record: 120 bytes of 8-byte words.
struct XQCalConnectRecord {
  const char** hosts;
  int32_t hostCount;
  int32_t pad0;
  const char* user;
  const char* password;
  int32_t port;
  int32_t pad1;
  const char* session;
  int64_t zero0;
  const char* locale;
  int64_t nworkers;
  int64_t zero1;
  const char** authinfo;
  int32_t authinfoCount;
  int32_t pad2;
  int64_t tail[3];
};
static_assert(sizeof(XQCalConnectRecord) == 120);
static_assert(offsetof(XQCalConnectRecord, port) == 32 && offsetof(XQCalConnectRecord, locale) == 56 &&
              offsetof(XQCalConnectRecord, authinfo) == 80 && offsetof(XQCalConnectRecord, authinfoCount) == 88);

// The values record of SendValues: a status block (the first 32-bit word the
// status of the data read, the rest 0), the number of values and the values.
struct XQCalValues {
  uint32_t status[4];
  int64_t count;
  XQCalValue** values;
};
static_assert(offsetof(XQCalValues, count) == 16);

// What WaitWithCallback delivers: on the first data request of the server,
// its parameters unpacked as an XQCalRequest in the given pool, through the
// out value.
struct XQCalConn;
typedef XQStatus (*XQCalRequestCallback)(XQCalConn* conn, XQPool* pool, XQCalMessage* msg, void* arg);

typedef XQStatus (*XQCalDestroyFn)(XQCalConn*);
typedef XQStatus (*XQCalConnectFn)(XQCalConn*, const XQCalConnectRecord*);
typedef XQStatus (*XQCalPackValuesFn)(XQCalConn*, XQPool*, const XQCalResponse*, char** out, int64_t* outLen);
typedef XQStatus (*XQCalUnpackRequestFn)(XQCalConn*, XQPool*, const char* bytes, int64_t len, XQCalRequest** out);
typedef XQStatus (*XQCalUnpackResponseFn)(XQCalConn*, XQPool*, const char* bytes, int64_t len, XQCalResponse** out);
typedef XQStatus (*XQCalArmFn)(XQCalConn*, XQEvent*);
typedef XQStatus (*XQCalRearmFn)(XQCalConn*);
typedef int (*XQCalIsConnectedFn)(XQCalConn*);
typedef XQStatus (*XQCalSendControlFn)(XQCalConn*, int code, int64_t, int64_t, int64_t, int64_t, int64_t, XQJnl*);
typedef XQStatus (*XQCalCloseFn)(XQCalConn*);
typedef const char* (*XQCalTextFn)(XQCalConn*);
typedef XQStatus (*XQCalSendMessageFn)(XQCalConn*, const XQCalMessage*);
typedef XQStatus (*XQCalReceiveFn)(XQCalConn*, XQPool*, XQCalMessage*);
typedef XQStatus (*XQCalSendRequestFn)(XQCalConn*, const XQCalRequest*, int, int);
typedef XQStatus (*XQCalSendValuesFn)(XQCalConn*, const XQCalValues*, int, int);
typedef XQStatus (*XQCalReceiveResponseFn)(XQCalConn*, XQPool*, XQCalResponse** out, int, int);
typedef XQStatus (*XQCalWaitFn)(XQCalConn*, XQPool*, XQCalMessage* out, int, int, XQCalRequestCallback, void* arg,
                                XQCalRequest** outValue);

struct XQCalConn {
  void* word[kXQCalSlotCount];
};

// The operation at a slot, typed.
template <typename Fn>
inline Fn xqcalOp(XQCalConn* c, int slot) {
  return reinterpret_cast<Fn>(c->word[slot]);
}
inline uint32_t* xqcalFlagWord(XQCalConn* c) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(c) + kXQCalFlagWordOffset);
}
// The extension changes the flag word on a thread of its own: the client
// tests and clears its bit atomically, never with a plain read or write.
inline bool xqcalResponseFired(XQCalConn* c) {
  return (__atomic_load_n(xqcalFlagWord(c), __ATOMIC_ACQUIRE) & kXQCalFlagResponseFired) != 0;
}
inline void xqcalClearResponseFired(XQCalConn* c) {
  __atomic_fetch_and(xqcalFlagWord(c), ~kXQCalFlagResponseFired, __ATOMIC_SEQ_CST);
}

// The extension record: its first operation creates a connection object
// from a zeroed attribute block, a journal and a name.
constexpr size_t kXQCalAttrWords = 8;
typedef XQCalConn* (*XQCalCreateFn)(XQ_EXT_S* ext, void* attrs, XQJnl* jnl, const char* name);
struct XQCalExt {
  XQ_EXT_S hdr;
  XQCalCreateFn createConnection;
};
static_assert(offsetof(XQCalExt, createConnection) == 72);

// Options of the stand-in, read as kernel name-values (also "OSENV." plus
// the name, from the environment).
#define XQCAL_OPT_CAFILE "XQCAL_CAFILE"    // CA file for the server's certificate; default: the system's store
#define XQCAL_OPT_TIMEOUT "XQCAL_TIMEOUT"  // seconds any wait for the server lasts; default 30
