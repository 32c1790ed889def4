// The kernel's service table and object slots, as modules read them.
//
// Every kernel object is a record of 8-byte words; word 2 is its destroy
// function, called with the object alone (the logger is the exception: its
// word 2 points to its operation table). Slot numbers are word indices and
// are named here once; code never uses bare slot numbers.
#pragma once

#include <cstdarg>

#include "xq/types.h"

namespace xq {

// ---------------------------------------------------------------------------
// XQKernelServices: the record the kernel handle points to.
enum KernelSlot : int {
  K_EVENT_CREATE = 2,
  K_LOCK_CREATE = 3,
  K_STREAM_OPEN = 4,
  K_JNL_CREATE = 5,
  K_POOL_CREATE = 6,
  K_TRACK_CREATE = 8,
  K_EXTENSION_LOAD = 9,
  K_THREAD_CREATE = 10,
  K_THREAD_CURRENT = 11,
  K_NAME_VALUE_EXISTS = 13,
  K_NAME_VALUE_GET = 14,
  K_NAME_VALUE_SET = 15,
  K_TLS_CREATE = 16,
  K_TLS_DESTROY = 17,
  K_UUID_GENERATE = 18,
  K_THREAD_MORPH = 22,
  K_THREAD_UNMORPH = 23,
  K_LIBRARY_OPEN = 24,
  K_DEFAULT_JNL = 26,      // data: XQJnl*
  K_NLS = 27,              // data: XQNLS*
  K_LOG_FACILITY = 31,     // data: object whose slot 18 is Log4ZOVGetLogger
  K_KERNEL_CALL = 32,
  K_SERVICE_DISPATCH = 33,
  K_LOCALE_BLOCK = 35,     // data: XQLocaleBlock*
  K_TRACE_FLAGS = 36,      // data: bit 0 set = resource-trace entries are not logged
  K_CONVERSION_BLOCK = 43, // data: words 2 and 3 convert from and to XQChar
  K_FREE = 45,
  K_TEMP_POOL_GET = 46,
  K_TEMP_POOL_RELEASE = 47,
  K_EXCEPTION_TEXT = 54,
  K_MAIN_THREAD = 180,     // data: XQThread*
  K_TICK_OBJECT = 185,     // data: object whose slot 17 is the clock tick
  K_MSG_CAPTURE = 229,
  K_MSG_FORMAT_BUFF = 230,
  K_MSG_RENDER = 231,
  K_MSG_RENDER_FMT = 232,
  K_MSG_STATUS_BUFF = 233,
  K_SHUTDOWN = 626,
  K_TABLE_WORDS = 640,
};

enum : int { LOG_FACILITY_GET_LOGGER = 18, TICK_OBJECT_TICK = 17 };

// Word 2 of every kernel object and handed-out record.
enum : int { OBJ_DESTROY = 2 };

enum JnlSlot : int {
  JNL_MSG_TO_BUF = 4,
  JNL_MSG_TO_JNL = 5,
  JNL_STATUS_TO_BUF = 6,
  JNL_STATUS_TO_JNL = 7,
  JNL_CONFIG = 11,
  JNL_LOCALE = 12,
};

// XQLogger: word 2 is the operation table, word 3 the two level thresholds.
enum LoggerWord : int { LOGGER_OPS = 2, LOGGER_THRESHOLDS = 3 };
enum LoggerOp : int { LOGOP_CAPTURE = 3, LOGOP_IS_ENABLED = 5, LOGOP_RENDER = 11, LOGOP_EMIT = 13 };

// Pool slot 8 empties the pool: every block goes, the pool stays.
enum PoolSlot : int { POOL_ALLOC = 3, POOL_FREE = 4, POOL_REALLOC = 5, POOL_EMPTY = 8 };
enum : uint32_t { POOL_ZERO_FILL = 0x80000000u };

enum LockSlot : int { LOCK_LOCK = 3, LOCK_UNLOCK = 4 };

// XQEvent: the stand-in kernel's choice of slots beside destroy.
// Reset is 4; the test (slot 6) writes the event's state (1 posted, 0 not)
// into a 32-bit place.
enum EventSlot : int { EVENT_POST = 3, EVENT_RESET = 4, EVENT_TEST = 6 };

enum TrackSlot : int {
  TRACK_FIND = 3,          // (tracker, flags, 0, key): with TRACK_BY_RESOURCE the key is the resource
  TRACK_BY_INDEX = 4,      // (tracker, 0, 0, index)
  TRACK_BY_KEY = 5,        // (tracker, flags, 0, key, key bytes)
  TRACK_INSERT = 6,        // (tracker, flags, 0, resource, out handle, key, key bytes, out status)
  TRACK_SET_CALLBACK = 7,  // (tracker, option, callback)
  TRACK_REMOVE = 10,       // (tracker, flags, entry)
  TRACK_REPORT = 13,       // (tracker, 0, 0, out text)
  TRACK_RELEASE = 18,      // (tracker, entry)
};
enum : uint32_t {
  TRACK_BY_RESOURCE = 0x1000000u,
  TRACK_INSERT_KEYED = 0x4000000u,
  TRACK_INSERT_UNIQUE = 0x4200000u,
  TRACK_REMOVE_ENTRY = 0x8000000u,   // removes without the removal callback
  TRACK_DELETE_ENTRY = 0x800000u,    // removes and runs the removal callback
};

enum ThreadSlot : int { THREAD_POP_HANDLER = 10, THREAD_PUSH_HANDLER = 11, THREAD_WAIT = 14 };

// A kernel thread's value of a thread-local slot (the slot word that
// xqTLSCreate wrote): read and set.
enum : int { THREAD_TLS_GET = 15, THREAD_TLS_SET = 16 };
typedef XQStatus (*ThreadTLSGetFn)(XQThread*, void* slot, void** value);
typedef XQStatus (*ThreadTLSSetFn)(XQThread*, void* slot, void* value);

enum NlsSlot : int {
  NLS_BYTE_ESTIMATE = 10,
  NLS_TP_CREATE = 14,
  NLS_TP_CREATE_FROM_XQCHAR = 16,
  NLS_TO_UPPER = 31,
  NLS_TO_LOWER = 32,
  NLS_CLIENT_ENCODING = 78,
  NLS_UTF8_SERVICES = 79,
  NLS_NORMALIZER_CREATE = 99,
  NLS_CHAR_CLASS = 136,
  NLS_NUMBER_SERVICES = 154,
  NLS_HAS_SPECIAL_CASING = 169,
  NLS_FULL_CASE = 170,
  NLS_CONTEXT_CASE = 171,
  NLS_TABLE_WORDS = 176,
};
// The NLS object keeps its normaliser in the data word at byte 1104.
enum : int { NLS_NORMALIZER_WORD = 1104 / 8 };

// Locale block (service table slot 35): word 0 the default locale, word 14
// the transcoder pair (entry 0 from XQChar to UTF-8, entry 1 the reverse).
enum : int { LOCALE_BLOCK_DEFAULT = 0, LOCALE_BLOCK_TP_PAIR = 14, LOCALE_BLOCK_WORDS = 16 };
// A locale reaches its services table through word 3, then that record's word 5.
enum : int { LOCALE_ENV = 3, LOCALE_ENV_SERVICES = 5 };

// Session encoding: the locale block's session transcoders. Towards XQChar
// the first of words 4 and 5 that is set is used; from XQChar the first of
// words 6, 7 and 8 that is set. The kernel owns them.
enum : int {
  LOCALE_BLOCK_SESSION_TO_XQCHAR = 4,
  LOCALE_BLOCK_SESSION_TO_XQCHAR_WORDS = 2,
  LOCALE_BLOCK_SESSION_FROM_XQCHAR = 6,
  LOCALE_BLOCK_SESSION_FROM_XQCHAR_WORDS = 3,
};
// XQNLS slot 15: a transcoder from an encoding to XQChar text (slot 14 makes
// one between two encodings, slot 16 one from XQChar text).
enum : int { NLS_TP_CREATE_TO_XQCHAR = 15 };

// Flags word of every dispatcher call.
enum : uint32_t { DISPATCH_FLAGS = 0x10000000u };

// ---------------------------------------------------------------------------
// Save area of the floating-point control stubs.
enum : size_t { FP_SAVE_AREA_SIZE = 64 };

// Reading and calling slots.

inline void* const* words(const void* obj) { return static_cast<void* const*>(obj); }

template <class F>
inline F slotFn(const void* obj, int slot) {
  return reinterpret_cast<F>(words(obj)[slot]);
}

template <class T = void>
inline T* slotPtr(const void* obj, int slot) {
  return static_cast<T*>(words(obj)[slot]);
}

// Destroys any kernel object or handed-out record through its word 2.
typedef XQStatus (*DestroyFn)(void* obj);
inline XQStatus destroyObject(void* obj) {
  if (!obj) return 0;
  DestroyFn fn = slotFn<DestroyFn>(obj, OBJ_DESTROY);
  return fn ? fn(obj) : 0;
}

// ---------------------------------------------------------------------------
// Signatures of the service table slots.
typedef XQEvent* (*EventCreateFn)(XQHndlp, const void* parms, XQJnl*, const char* name);
typedef XQLock* (*LockCreateFn)(XQHndlp, const void* parms, XQJnl*, const char* name);
typedef void* (*StreamOpenFn)(XQHndlp, const void* descriptor);
typedef XQJnl* (*JnlCreateFn)(XQHndlp, const void* parms, void* parent, const char* name);
typedef XQPool* (*PoolCreateFn)(XQHndlp, const void* parms, XQJnl*, const char* name);
typedef XQTrack* (*TrackCreateFn)(XQHndlp, const void* parms, XQJnl*, const char* name);
typedef XQ_EXT_S* (*ExtensionLoadFn)(XQHndlp, const XQChar* name, int64_t len, XQJnl*);
typedef XQThread* (*ThreadCreateFn)(XQHndlp, const void* parms, XQJnl*, const char* name);
typedef XQThread* (*ThreadCurrentFn)(XQHndlp);
typedef int (*NameValueExistsFn)(XQHndlp, const XQChar* name, int64_t len);
typedef XQStatus (*NameValueGetFn)(XQHndlp, const XQChar* name, int64_t len, int32_t type, void* out,
                                   size_t* inoutSize);
typedef XQStatus (*NameValueSetFn)(XQHndlp, const XQChar* name, int64_t len, int64_t replace, int32_t type,
                                   const void* value, size_t size, uint64_t, uint64_t);
typedef XQStatus (*TLSCreateFn)(XQHndlp, void** slot, void (*dtor)(void*), XQJnl*);
typedef XQStatus (*TLSDestroyFn)(XQHndlp, void** slot);
typedef XQStatus (*UuidGenerateFn)(XQHndlp, uint8_t out[16]);
// Morph: makes the calling thread a kernel thread under the name, unless it
// is one already; the zeroed 16-byte context records which, and the unmorph
// given the same context undoes only what its morph did, so morphs nest.
struct XQMorphContext {
  uint64_t word[2];
};
static_assert(sizeof(XQMorphContext) == 16);
typedef XQStatus (*ThreadMorphFn)(XQHndlp, XQMorphContext* ctx, uint64_t zero, const char* name);
typedef XQStatus (*ThreadUnmorphFn)(XQHndlp, XQMorphContext* ctx);
typedef void* (*LibraryOpenFn)(XQHndlp, const char* path, int64_t len, int32_t mode, XQJnl*);
// A library the kernel loaded: word 2 releases it, word 3 looks up a symbol
// by XQChar name and length (null when absent). Mode 2 binds every symbol
// at once; other modes bind lazily.
enum LibrarySlot : int { LIBRARY_SYMBOL = 3 };
enum : int32_t { LIBRARY_MODE_NOW = 2 };
typedef void* (*LibrarySymbolFn)(void* module, const XQChar* name, int64_t len, XQJnl*);
typedef int64_t (*KernelCallFn)(XQHndlp, int64_t (*fn)(void*), void* args, int64_t* result, uint64_t, XQJnl*);
typedef uint64_t (*ServiceDispatchFn)(int32_t op, uint64_t value, uint32_t flags);
typedef void (*FreeFn)(XQHndlp, void* block);
typedef XQPool* (*TempPoolGetFn)(XQHndlp);
typedef void (*TempPoolReleaseFn)(XQHndlp, XQPool*);
typedef XQLogger* (*GetLoggerFn)(void* facility, const XQChar* name, int64_t len);
typedef uint64_t (*TickFn)();

// Name-value types. Type 5 keeps the bytes given, of the size given (a
// pointer is eight of them).
enum : int32_t { NV_INT32 = 3, NV_TEXT = 4, NV_POINTER = 5 };

// Journal slots.
typedef XQStatus (*JnlMsgToBufFn)(XQJnl*, const XQChar* fmt, int64_t fmtLen, XQChar* buf, int64_t cap,
                                  int64_t* outLen, va_list);
typedef XQStatus (*JnlMsgToJnlFn)(XQJnl*, XQSeverity, const XQChar* fmt, int64_t fmtLen, va_list);
typedef XQStatus (*JnlStatusToBufFn)(XQJnl*, XQStatus, XQChar* buf, int64_t cap, int64_t* outLen, va_list);
typedef XQStatus (*JnlStatusToJnlFn)(XQJnl*, XQSeverity, XQStatus, va_list);
// xqlConfig: flags, then 8-bit names, ended by a null name.
typedef XQStatus (*JnlConfigFn)(XQJnl*, uint64_t flags, ...);
// The journal's locale: the locale in force for the journal, into *out.
typedef XQStatus (*JnlLocaleFn)(XQJnl*, XQLocale** out);

// Logger operations. Captured and rendered messages are kernel-owned.
typedef void* (*LogCaptureFn)(XQLogger*, XQStatus, va_list);
typedef uint64_t (*LogIsEnabledFn)(XQLogger*, int level);
typedef void* (*LogRenderFn)(XQLogger*, uint64_t zero, const XQChar* fmt, int64_t fmtLen, va_list);
typedef void (*LogEmitFn)(XQLogger*, int level, uint64_t, uint64_t, uint64_t, const char* line, const char* path,
                          int32_t encoding, void* rendered, void* captured);

// Pool slots.
typedef void* (*PoolAllocFn)(XQPool*, size_t size, uint32_t flags);
typedef void (*PoolFreeFn)(XQPool*, void* block);
typedef void* (*PoolReallocFn)(XQPool*, void* block, size_t size, uint32_t flags);

// Lock slots: lock returns 0 when taken, otherwise a status the caller returns.
typedef XQStatus (*LockLockFn)(XQLock*, int64_t, int64_t);
typedef XQStatus (*LockUnlockFn)(XQLock*);

typedef XQStatus (*EventPostFn)(XQEvent*, int64_t code);
typedef XQStatus (*EventResetFn)(XQEvent*);
typedef XQStatus (*EventTestFn)(XQEvent*, uint32_t* state);
typedef XQStatus (*PoolEmptyFn)(XQPool*);

// Tracker slots. An entry holds its resource in word 2 and a 32-bit index in word 3.
}  // namespace xq
struct XQTrackEntry {
  void* w0;
  void* w1;
  void* resource;
  uint32_t index;
  uint32_t pad;
};
static_assert(offsetof(XQTrackEntry, resource) == 16 && offsetof(XQTrackEntry, index) == 24);
namespace xq {
typedef XQStatus (*TrackRemoveCallbackFn)(XQTrackEntry*);
typedef XQTrackEntry* (*TrackFindFn)(XQTrack*, uint32_t flags, uint64_t, const void* key);
typedef XQTrackEntry* (*TrackByIndexFn)(XQTrack*, uint64_t, uint64_t, uint32_t index);
typedef XQTrackEntry* (*TrackByKeyFn)(XQTrack*, uint32_t flags, uint64_t, const void* key, size_t keyBytes);
typedef XQTrackEntry* (*TrackInsertFn)(XQTrack*, uint32_t flags, uint64_t, void* resource, void** outHandle,
                                       const void* key, size_t keyBytes, XQStatus* outStatus);
typedef XQStatus (*TrackSetCallbackFn)(XQTrack*, uint64_t option, TrackRemoveCallbackFn);
typedef XQStatus (*TrackRemoveFn)(XQTrack*, uint32_t flags, XQTrackEntry*);
typedef XQStatus (*TrackReportFn)(XQTrack*, uint64_t, uint64_t, char** outText);
typedef XQStatus (*TrackReleaseFn)(XQTrack*, XQTrackEntry*);

// Tracker slot 11: an entry's resource replaced by another (entry, new
// resource, 0); the removal callback does not run for the old one.
enum : int { TRACK_CHANGE_RESOURCE = 11 };
typedef XQStatus (*TrackChangeResourceFn)(XQTrack*, XQTrackEntry*, void* resource, uint64_t);

// Thread slots.
// A pushed handler is called with the exception object, the recovery
// context it was pushed with and the exception's code (the signal number for
// a fault); it resumes the exception rather than return (xq/exception.h).
typedef int32_t (*ExceptionHandlerFn)(void* exception, void* recovery, int32_t code);
typedef XQStatus (*ThreadPopHandlerFn)(XQThread*, void* pushed);
typedef void* (*ThreadPushHandlerFn)(XQThread*, ExceptionHandlerFn, void* recovery, XQJnl*);
// The wait (xqWait): until one of the count events is posted or the
// time-out runs out, in milliseconds (0 or below with events: no limit);
// 0 when an event was posted, a non-zero status at the time-out.
typedef XQStatus (*ThreadWaitFn)(XQThread*, int64_t count, XQEvent** events, void* reserved, int32_t mode,
                                 int32_t timeout);

// Message services (slots 229 to 233). The context's first word is a locale.
typedef void* (*MsgCaptureFn)(XQKernelServices*, uint64_t a, uint64_t b, va_list);
typedef XQStatus (*MsgFormatBuffFn)(XQKernelServices*, void* ctx, const XQChar* fmt, int64_t fmtLen, XQChar* buf,
                                    int64_t cap, int64_t* outLen, uint64_t zero, va_list);
typedef void* (*MsgRenderFn)(XQKernelServices*, void* ctx, uint64_t a, uint64_t b);
typedef void* (*MsgRenderFmtFn)(XQKernelServices*, void* ctx, uint64_t a, uint64_t b, uint64_t c, va_list);
typedef XQStatus (*MsgStatusBuffFn)(XQKernelServices*, void* ctx, XQStatus, XQChar* buf, int64_t cap,
                                    int64_t* outLen, va_list);

// ---------------------------------------------------------------------------
// The conversion block (service slot 43): its first 32-bit word, when 0, asks
// a booting client for the cryptography extension; word 2 converts XQChar text to
// UTF-8 (xqZelFromXQChar), word 3 UTF-8 to XQChar text (xqZelToXQChar); a
// null word is a converter the kernel does not offer. With a null target a
// converter answers only the size of the result (bytes or characters) in
// *outLen; a target too small gives 0x803FC268 with the size needed.
enum ConversionWord : int { CONV_FROM_XQCHAR = 2, CONV_TO_XQCHAR = 3, CONV_BLOCK_WORDS = 4 };
typedef XQStatus (*ZelFromXQCharFn)(XQHndlp, const XQChar* src, int64_t srcChars, char* dst, int64_t dstBytes,
                                    int64_t* outBytes);
typedef XQStatus (*ZelToXQCharFn)(XQHndlp, const char* src, int64_t srcBytes, XQChar* dst, int64_t dstChars,
                                  int64_t* outChars);

// Tracker slot 12: the closing operation (tracker, 0, 0, out count) puts the
// number of entries still held into the out count.
enum : int { TRACK_CLOSE = 12 };
typedef XQStatus (*TrackCloseFn)(XQTrack*, uint64_t, uint64_t, int64_t* outCount);

}  // namespace xq

// The kernel's service table: a table of words.
struct XQKernelServices {
  void* slot[xq::K_TABLE_WORDS];
};

// Zeroed parameter blocks for the kernel's factories.
struct XQPoolParms {
  uint8_t bytes[24];
};
struct XQLockParms {
  uint8_t bytes[24];
};
struct XQJnlParms {
  uint8_t bytes[88];
};
static_assert(sizeof(XQPoolParms) == 24);
static_assert(sizeof(XQLockParms) == 24);
static_assert(sizeof(XQJnlParms) == 88);

extern "C" {
extern const XQPoolParms poolParms;
extern const XQLockParms lockParms;
extern const XQJnlParms jnlParms;
}

namespace xq {
inline XQKernelServices* table(XQHndlp h) { return h; }
template <class F>
inline F service(XQHndlp h, int slot) {
  return reinterpret_cast<F>(h->slot[slot]);
}
template <class T = void>
inline T* serviceData(XQHndlp h, int slot) {
  return static_cast<T*>(h->slot[slot]);
}
}  // namespace xq

// ---------------------------------------------------------------------------
// Services a process that boots the kernel itself relies on.
namespace xq {

// Slot 43 (K_CONVERSION_BLOCK) leads to a block of words: when the first
// 32-bit word is 0 the process loads the cryptography extension itself.
// Slot 626 (K_SHUTDOWN) shuts a kernel down that a boot entry started.
typedef int (*BootHandleManagerFn)(XQHndlp);
typedef XQStatus (*ShutdownFn)(XQHndlp, BootHandleManagerFn manager, void** outImage);

// The logging facility (slot 31): 28 tells whether logging is configured
// (0: not), 9 configures it from a 96-byte block whose word 1 points to the
// XQChar text naming the configuration and whose word 2 holds its length.
enum : int { LOG_FACILITY_CONFIGURE = 9, LOG_FACILITY_CONFIGURED = 28, LOG_FACILITY_WORDS = 32 };
struct XQLogConfigBlock {
  uint64_t word0;
  const XQChar* text;
  uint64_t length;
  uint64_t rest[9];
};
static_assert(sizeof(XQLogConfigBlock) == 96);
typedef int (*LogConfiguredFn)(void* facility);
typedef XQStatus (*LogConfigureFn)(void* facility, const XQLogConfigBlock* block);

// Journal attribute block (slot 5): word 0 an IO device, word 3 a locale.
// Such a journal prints every line through the device's write-line slot
// with the line's level, flushes the device on journal slot 3, and answers
// a status-to-buffer call whose area is too small with 0x803FC0C9 and the
// size it needs.
enum : int { JNL_ATTR_IO = 0, JNL_ATTR_LOCALE = 3, JNL_ATTR_WORDS = 11 };
enum : int { JNL_FLUSH = 3 };
typedef XQStatus (*JnlFlushFn)(XQJnl*);

// IO device: a 128-byte record of 8-byte slots.
enum IoSlot : int { IO_DESTROY = 2, IO_FLUSH = 3, IO_RESERVED6 = 6, IO_WRITE_LINE = 7, IO_TRANSCODER = 14,
                    IO_POOL = 15, IO_WORDS = 16 };
typedef XQStatus (*IoWriteLineFn)(void* device, const XQChar* text, int64_t len, int32_t level);
typedef XQStatus (*IoFlushFn)(void* device);

// XQNLS slot 33: a locale by name (XQChar name, its length, the kernel
// handle); the caller owns what it gets and releases it through word 2.
// XQNLS slot 13: the record of an encoding id (null when unknown): word 0
// its XQChar name, word 1 the value handed back beside the name.
// XQNLS slot 154 is the kernel's shared number-services object; code that
// takes a default locale from it treats it as kernel-owned and never
// destroys it.
enum : int { NLS_LOCALE_BY_NAME = 33, NLS_ENCODING_RECORD = 13 };
typedef XQLocale* (*NlsLocaleByNameFn)(XQNLS*, const XQChar* name, int64_t len, XQHndlp);
struct XQEncodingRecord {
  const XQChar* name;
  uint64_t value;
};
typedef const XQEncodingRecord* (*NlsEncodingRecordFn)(XQNLS*, int32_t encoding);

// A locale's word 5 is its message service; the service's slot 13 gives the
// text of a status: UTF-8 bytes (utf8 1) or XQChar text (utf8 0), kernel-
// owned and kept for the kernel's life; the length counts bytes or
// characters. 0, or 0x803FC0DD when it has none.
enum : int { LOCALE_MESSAGES = 5, MSG_STATUS_TEXT = 13 };
typedef XQStatus (*MsgStatusTextFn)(void* service, XQStatus status, const void** text, int64_t* len,
                                    int32_t utf8);

}  // namespace xq

// ---------------------------------------------------------------------------
// A kernel thread's wait with a parameter record (thread slot 17): one short
// pause of the calling thread. The record is 176 bytes; the 32-bit words 7
// and 8 carry the wait's kind (1: a pause) and its length in milliseconds'
// tenths (4: 0.4 ms). The stand-in kernel sleeps that long and answers 0;
// other fields are reserved and zero.
namespace xq {
enum : int { THREAD_WAIT_PARMS = 17 };
struct XQWaitParms {
  uint32_t word[44];
};
static_assert(sizeof(XQWaitParms) == 176);
enum : int { WAIT_PARMS_KIND = 7, WAIT_PARMS_LENGTH = 8 };
typedef XQStatus (*ThreadWaitParmsFn)(XQThread*, XQWaitParms* parms);
}  // namespace xq

// ---------------------------------------------------------------------------
// The "ZEL" string handle of the national-language services and the integer
// conversion that takes it.
//   XQNLS slot 172: the handle by name (8-bit name, its length, out status);
//     kernel-owned, never released. An unknown name gives null and 0x803FC003.
//   XQNLS slot 173: UTF-8 text to intmax_t (handle, number services, text,
//     byte length, flags 0, out value, out indicator). Blanks may surround
//     the number; a sign is allowed. 0 with the indicator 1 for a number;
//     0x803FE810 for text that is not a number (empty text included);
//     0x803FE811 for a number beyond 64 bits; 0x803FC003 without a handle.
//   XQNLS word 174: the handle the national-language object already holds,
//     or null (the stand-in holds none: callers look it up).
namespace xq {
enum : int { NLS_GET_ZEL_SMH = 172, NLS_STRING_TO_INTMAX = 173, NLS_ZEL_HANDLE = 174 };
typedef void* (*NlsGetZelSmhFn)(XQNLS*, const char* name, int64_t len, XQStatus* status);
}  // namespace xq
struct XQNumberServices;
namespace xq {
typedef XQStatus (*NlsStringToIntmaxFn)(void* handle, XQNumberServices* num, const char* text, int64_t len,
                                        uint32_t flags, intmax_t* value, int32_t* indicator);
}  // namespace xq

// The tracker parameters 3 and 0x80000000 and the callback settings (0, 1),
// (1, 1) and (2, 1) that the nested data store passes: the stand-in accepts
// them and keeps no behaviour for them (entries are keyed by address, the
// tracker is shared by threads, and each setting word is taken and ignored).

// ---------------------------------------------------------------------------
// The thread creation record (service slot 10), zero-filled: the entry
// function, its argument and the exit event, which the kernel posts with the
// entry function's result once it returns; then the flags (0x80000000: a
// thread of a module) and the thread's stack size in bytes. The stand-in
// kernel reads the first three words and starts threads with the host's
// stack size.
namespace xq {
struct XQThreadParms {
  int64_t (*entry)(void* arg);
  void* arg;
  XQEvent* exitEvent;
  uint32_t flags;
  uint32_t reserved0;
  uint64_t stackSize;
  uint64_t reserved[3];
};
static_assert(sizeof(XQThreadParms) == 64);
static_assert(offsetof(XQThreadParms, exitEvent) == 16 && offsetof(XQThreadParms, flags) == 24 &&
              offsetof(XQThreadParms, stackSize) == 32);
enum : uint32_t { THREAD_MODULE_FLAGS = 0x80000000u };
// The event creation record (service slot 2): zero-filled, reserved.
struct XQEventParms {
  uint64_t reserved[3];
};
}  // namespace xq

// ---------------------------------------------------------------------------
// Threads, events, trackers, locks and pools as the socket appender's
// consumer uses them.
//
// Thread slot 5 asks a kernel thread to stop: it sets the thread's stop
// state and nothing else; the thread reads that state through slot 6 (1
// once a stop was asked) and ends itself. xqThreadCurrent (service slot 11)
// gives the calling kernel thread's object, or null.
//
// Event slot 7 tests an event: whether it is posted (1) or not (0), and the
// status it was posted with (0 while it is not posted).
//
// Tracker slot 9 counts the entries (tracker, out count); the fault
// "xqTrackCount" makes it answer XQS_UNAVAILABLE. An entry's second 32-bit
// word (`pad`, at byte 28) is the caller's: 0 at insert, kept as the caller
// sets it (the modified-logger tracker keeps a logger's level there). Insert
// with the bit 0x200000 and a key finds an entry under that key instead of
// adding a second one (status XQS_TRACK_EXISTS). Find (slot 3) with
// TRACK_BY_RESOURCE takes the resource as its key.
//
// Locks: take (slot 3) with the arguments (1, 1) holds the lock exclusively,
// with (0, 1) shared: any number of shared holders at once, none beside an
// exclusive one. Release (slot 4) ends whichever hold the calling thread
// took last. Holds do not nest on one thread.
//
// Pools: bit 0x10000000 of the first attribute word asks for a pool that
// several threads allocate from and free to at once. The stand-in's pools
// all serialise their operations, so the bit is accepted and changes
// nothing.
namespace xq {
enum : int { THREAD_STOP_REQUEST = 5, THREAD_STOP_REQUESTED = 6 };
typedef XQStatus (*ThreadStopRequestFn)(XQThread*);
typedef int32_t (*ThreadStopRequestedFn)(XQThread*);
enum : int { EVENT_TEST_STATUS = 7 };
typedef XQStatus (*EventTestStatusFn)(XQEvent*, uint32_t* posted, int64_t* status);
enum : int { TRACK_COUNT = 9 };
typedef XQStatus (*TrackCountFn)(XQTrack*, int64_t* count);
enum : uint32_t { TRACK_INSERT_FIND_KEY = 0x200000u };
inline uint32_t& trackEntryWord(XQTrackEntry* entry) { return entry->pad; }
enum : int64_t { LOCK_SHARED = 0, LOCK_EXCLUSIVE = 1 };
enum : uint32_t { POOL_SHARED_BY_THREADS = 0x10000000u };
}  // namespace xq

// ---------------------------------------------------------------------------
// A tracker entry inserted with a key shows the tracker's own copy of that
// key: its address in word 0 and its length in bytes in word 1 (both 0 for
// an entry without a key). The copy lives as long as the entry. A key is a
// non-null address with its length: the empty key (length 0) is a key like
// any other, which find by key finds; a null address inserts no key. The
// fault "xqTrackInsert" makes an insert answer 0x803FC002 and no entry.
namespace xq {
inline const void* trackEntryKey(const XQTrackEntry* entry) { return entry->w0; }
inline int64_t trackEntryKeyLength(const XQTrackEntry* entry) {
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(entry->w1));
}
}  // namespace xq
