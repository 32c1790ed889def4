// Kernel service stubs of the runtime library: the dispatcher stubs (each
// sends one operation through service slot 33) and the few stubs that read
// the service table directly.
#pragma once

#include "xq/kernel.h"

namespace xq {

// Dispatcher operation numbers.
enum DispatchOp : int32_t {
  // The numbers are spelled out because they are the protocol with the kernel's dispatcher. They
  // have gaps at 2, 18, 23 and 56, so a new operation must not be given a number by counting the
  // entries, and removing an entry must not shift those after it.
  OP_CONFIGURE_SIGNALS = 0,
  OP_INIT_SIGNAL_HANDLERS = 1,
  OP_START_XQAT = 3,
  OP_LOG_STAT_MESSAGE = 4,
  OP_PROCESS_XQAT_COMMAND = 5,
  OP_PROCESS_XQAT_REQUEST = 6,
  OP_SET_SUP_VER_NUM = 7,
  OP_STATS = 8,
  OP_SET_DEFAULT_LOCALE = 9,
  OP_GET_IO_COUNT = 10,
  OP_SET_LOG_LOC = 11,
  OP_LOG_TRACE_MESSAGE = 12,
  OP_MODULE_LOAD = 13,
  OP_GET_VERDEX_INFO = 14,
  OP_SEARCH = 15,
  OP_INFO = 16,
  OP_EXIT = 17,
  OP_SET_ENCODINGS = 19,
  OP_SET_ATTENTION_NOTIFY = 20,
  OP_ATTENTION_ENQ = 21,
  OP_ATTENTION_DEQ = 22,
  OP_CHANGE_METHODS = 24,
  OP_GET_EXC_SUPPORT = 25,
  OP_RESET_METHODS = 26,
  OP_SET_ASYNC_THREAD_ID = 27,
  OP_CLEAR_ASYNC_THREAD_ID = 28,
  OP_SET_SIGNAL_HANDLERS = 29,
  OP_CLEAR_SIGNAL_HANDLERS = 30,
  OP_THREAD_INIT = 31,
  OP_SETUP_STACK_GUARD = 32,
  OP_RESTORE_STACK_WINDOWS = 33,
  OP_ENABLE_RTRACE = 34,
  OP_DISABLE_RTRACE = 35,
  OP_LOG_RTRACE_ENTRY = 36,
  OP_SET_EXTERNAL_RTRACE = 37,
  OP_RTRACE_RELEASE_ENTRY = 38,
  OP_ADD_ABORT_CALLBACK = 39,
  OP_REMOVE_ABORT_CALLBACK = 40,
  OP_INVOKE_ABORT_CALLBACKS = 41,
  OP_SET_EXTENDED_PATHS = 42,
  OP_SAVE_FP_CONTROL = 43,
  OP_RESTORE_FP_CONTROL = 44,
  OP_MASK_FP_EXCEPTIONS = 45,
  OP_MEM_AVAIL = 46,
  OP_SET_REAL_MEMSIZE = 47,
  OP_SET_PTHREAD_ID = 48,
  OP_SET_IS_NATIVE = 49,
  OP_CLEAR_IS_NATIVE = 50,
  OP_GET_SHORT_VER = 51,
  OP_GET_OS_PATH = 52,
  OP_RELEASE_OS_PATH = 53,
  OP_ASSERT = 54,
  OP_REGISTER_PERFMON = 55,
  OP_PUSH_TRACK_RESOURCE_HANDLER = 57,
  OP_POP_TRACK_RESOURCE_HANDLER = 58,
  OP_RESOURCE_CHANGE = 59,
  OP_GET_CURR_ROOT_ADDR = 60,
  OP_SET_CURR_ROOT_CB = 61,
  OP_FIND_LOADLIBS = 62,
  OP_SET_BACKING_STORE = 63,
};

// Selector flags of operation 16.
enum : uint32_t {
  // Each selector is the common bit 0x10000000 joined with one bit of its own: 0x10001000 is
  // 0x10000000 | 0x1000. Any two selectors therefore share a bit, and a test for one of them has
  // to look at its own bit or compare the whole value.
  INFO_FLAGS = 0x10200000u,
  INFO_START_PORT = 0x10001000u,
  INFO_MIN_PORT = 0x10002000u,
  INFO_MAX_PORT = 0x10004000u,
  INFO_GLOBAL_FLAGS = 0x10008000u,
  INFO_DATETIME = 0x10800000u,
};

// Argument blocks the stubs build on their stack. Padding is spelled out so
// that a block holds no unset bytes.
struct BlockLogTrace { void* a; void* b; int32_t c; int32_t pad; };
// With 8-byte pointers c lies at offset 16 and pad at 20, which puts d at 24 and result at 32. The
// order a, b, c, d follows the parameters of xqModuleLoadp, with the pad between c and d.
struct BlockModuleLoad { void* a; void* b; int32_t c; int32_t pad; void* d; void* result; };
struct BlockVerdex {
  const XQChar* name;
  int64_t length;
  uint32_t flags;
  uint32_t pad;
  void* extra;
  uint64_t zero;
  void* reply;  // receives the reply object
};
// The flags and mode share the last 8-byte word, so no padding is needed. bksSearch has no
// parameter for mode, and its journal has no field here.
struct BlockSearch { const void* a; const void* b; void* c; void* d; uint32_t flags; int32_t mode; };
struct BlockOutWord { uint64_t out; };
struct BlockWord32 { uint32_t word; uint32_t pad; };
struct BlockRtrace { int32_t a; int32_t pad; void* b; };
// The order differs from the parameters of xqLogRtraceEntry: a is its first argument but the last
// word here, at offset 32, and the block starts with a zero word. An initializer written in
// parameter order would compile wherever the types convert and still fill the wrong fields.
struct BlockRtraceEntry { uint64_t zero; void* b; void* c; int64_t d; int64_t a; };
// The result word comes first here, while BlockModuleLoad and BlockPushTrackHandler have it last.
struct BlockAbortCallback { uint64_t result; void* a; void* b; int32_t c; int32_t pad; };
struct BlockExtendedPaths { void* a; void* b; int32_t c; int32_t d; };
// The amount is a double, while the memory stubs hand out uint64_t values. A double holds whole
// numbers exactly up to 2^53 (9007199254740992); 2^53 + 1 already rounds to 2^53.
struct BlockMemAvail { double amount; int32_t kind; int32_t pad; };
// The size is a double too, although xqmSetRealMemsize takes a uint64_t, so the value has to be
// converted and not copied as bits.
struct BlockSetMemsize { double size; int32_t zero; int32_t pad; };
struct BlockFiveWords { uint64_t w[5]; };
struct BlockOSPath { void* result; int32_t kind; int32_t pad; };
struct BlockReleaseOSPath { void* path; int32_t zero; int32_t pad; };
struct BlockAssert { void* a; void* b; void* c; int32_t d; int32_t pad; };
struct BlockPushTrackHandler { uint64_t a; uint64_t b; uint64_t c; uint64_t d; uint64_t result; };
struct BlockTwoWords { uint64_t a; uint64_t b; };
struct BlockThreeWords { uint64_t a; uint64_t b; uint64_t c; };
// Reply of the date-time query (operation 16 with INFO_DATETIME): the value
// is the address of this block, which the kernel fills.
struct BlockDateTime { double value; double offset; };

// The version-information reply: word 2 destroys it; the version record follows.
struct VerdexReply {
  // Three 8-byte words put the record at offset 24 and make the reply 232 bytes long. The record
  // lies inside the reply, so whatever is needed from it must be copied before destroy is called
  // with the reply's own address.
  void* w0;
  void* w1;
  XQStatus (*destroy)(void* reply);
  uint8_t record[208];
};

// Size of the signal-action save area and of what it holds.
enum : size_t { SIGNAL_SAVE_SIZE = 6232, SIGNAL_RECORD_SIZE = 152, SIGNAL_SAVED_BYTES = 31 * 152 };

}  // namespace xq

extern "C" {
// C linkage leaves parameter types out of the symbol name. A changed signature would still link
// with callers built against the old one, so declaration, definition and callers must change
// together.
XQ_EXPORT uint64_t xqtConfigureSignals(uint64_t value, uint32_t flags);
XQ_EXPORT XQStatus xqtInitializeXQSignalHandlers(void);
XQ_EXPORT uint64_t xqbStartXQAT(uint64_t value, uint32_t flags);
XQ_EXPORT uint64_t xqbLogStatMessage(uint64_t value, uint32_t flags);
XQ_EXPORT uint64_t xqbProcessXQATcommand(uint64_t value, uint32_t flags);
XQ_EXPORT uint64_t xqbProcessXQATrequest(uint64_t value, uint32_t flags);
XQ_EXPORT uint64_t xqzSetSupVerNum(uint64_t value, uint32_t flags);
XQ_EXPORT uint64_t xqzstats(uint64_t value);
XQ_EXPORT uint64_t xqzSetDefaultLocale(uint64_t value);
XQ_EXPORT uint64_t xqzGetIOCount(uint64_t value);
XQ_EXPORT uint64_t xqlSetLogLoc(uint64_t value);
XQ_EXPORT uint64_t xqbLogTraceMessage(void* a, void* b, int32_t c);
XQ_EXPORT void* xqModuleLoadp(void* a, void* b, int32_t c, void* d);
// The return value is a pointer, so the status travels separately through the status argument;
// BlockVerdex has no field for it.
XQ_EXPORT void* xqzGetVerdexInfo(const XQChar* name, int64_t length, uint32_t flags, XQStatus* status, void* extra);
XQ_EXPORT uint64_t bksSearch(const void* a, const void* b, void* c, void* d, uint32_t flags, XQJnl* jnl);
XQ_EXPORT uint64_t xqzinfo(void* info);
XQ_EXPORT uint64_t xqzGetStartPort(void);
XQ_EXPORT uint64_t xqzGetMinPort(void);
XQ_EXPORT uint64_t xqzGetMaxPort(void);
XQ_EXPORT uint32_t xqzGetGlobalFlags(void);
XQ_EXPORT uint64_t xqexit(int32_t code);
XQ_EXPORT uint64_t xqzSetEncodings(void);
XQ_EXPORT uint64_t skSetAttentionNotify(uint64_t value);
XQ_EXPORT uint64_t xqatnenq(uint64_t value);
XQ_EXPORT uint64_t xqatndeq(void);
XQ_EXPORT uint64_t xqtChangeMethods(uint64_t value);
XQ_EXPORT uint64_t xqtGetExcSupport(uint64_t value);
XQ_EXPORT uint64_t xqtResetMethods(void);
XQ_EXPORT uint64_t xqtSetAsyncThreadId(uint64_t value);
XQ_EXPORT uint64_t xqtClearAsyncThreadid(void);
XQ_EXPORT uint64_t xqtSetSignalHandlers(uint64_t value);
XQ_EXPORT uint64_t xqtClearSignalHandlers(void);
XQ_EXPORT uint64_t bktThreadInit(uint64_t value);
XQ_EXPORT uint64_t bktSetupThreadStackGuar(void);
XQ_EXPORT uint32_t bktRestoreStackWindows(void);
XQ_EXPORT uint64_t xqbEnableRtrace(int32_t a, void* b);
XQ_EXPORT uint64_t xqbDisableRtrace(int32_t a, void* b);
// Nothing is returned, so a caller cannot learn whether the entry was logged.
XQ_EXPORT void xqLogRtraceEntry(int64_t a, void* b, void* c, int64_t d);
XQ_EXPORT uint64_t xqSetExternalRtrace(uint64_t value);
XQ_EXPORT uint64_t xqbRtraceReleaseEntry(uint64_t value);
XQ_EXPORT uint64_t xqAddAbortCallback(void* a, void* b, int32_t c);
XQ_EXPORT uint64_t xqRemoveAbortCallback(uint64_t value);
XQ_EXPORT uint64_t xqInvokeAbortCallbacks(uint64_t value);
XQ_EXPORT uint64_t xqSetExtendedPaths(void* a, void* b, int32_t c, int32_t d);
// The untyped pointer carries no size, so the compiler cannot check that the area is large enough.
// xqtRestoreFPControl takes the same kind of area, which must have been filled by a save first.
XQ_EXPORT XQStatus xqtSaveFPControl(void* saveArea);
XQ_EXPORT XQStatus xqtRestoreFPControl(void* saveArea);
XQ_EXPORT XQStatus xqtMaskAllFPExceptions(void);
// BlockMemAvail has fields for an amount and a kind only, so floor and cap have no place in that
// request.
XQ_EXPORT uint64_t xqmGuessHostFriendlyMemAvail(uint64_t* out, int32_t kind, uint64_t floor, uint64_t cap);
XQ_EXPORT uint64_t xqmrlmem(uint64_t* out, int32_t kind);
XQ_EXPORT uint64_t xqmSetRealMemsize(uint64_t size);
XQ_EXPORT uint64_t xqtSetPthreadId(void);
XQ_EXPORT uint64_t xqbSetIsNative(void);
XQ_EXPORT uint64_t xqbClearIsNative(void);
XQ_EXPORT uint64_t xqzGetShortVer(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e);
XQ_EXPORT void* xqGetOSPath(int32_t kind);
// Takes only the pointer and not the kind given to xqGetOSPath, so the caller must keep the
// pointer it received.
XQ_EXPORT void xqReleaseOSPath(void* path);
XQ_EXPORT uint64_t skassert(void* a, void* b, void* c, int32_t d);
XQ_EXPORT uint64_t xqbRegisterPerfmon(uint64_t value);
XQ_EXPORT uint64_t xqzPushTrackResourceHandler(uint64_t a, uint64_t b, uint64_t c, uint64_t d);
XQ_EXPORT uint64_t xqzPopTrackResourceHandler(uint64_t a, uint64_t b);
XQ_EXPORT uint64_t xqzResourceChange(uint64_t a, uint64_t b, uint64_t c);
XQ_EXPORT uint64_t xqzGetCurrRootAddr(void);
XQ_EXPORT uint64_t xqzSetCurrRootCB(uint64_t value);
XQ_EXPORT uint64_t xqsFindLoadlibs(uint64_t a, uint64_t b);
XQ_EXPORT uint64_t xqmSetBackingStore(uint64_t value);

XQ_EXPORT XQLocale* xqzGetDefLocale(void);
XQ_EXPORT void* xqzGetTpToUTF8(XQHndlp handle);
XQ_EXPORT void* xqzGetTpFromUTF8(XQHndlp handle);
XQ_EXPORT XQStatus xqWait(XQThread* thread, int64_t count, XQEvent** events, void* reserved, int32_t mode,
                          int32_t timeout);
// SIGNAL_SAVE_SIZE is 6232 bytes, room for 41 records of 152, while SIGNAL_SAVED_BYTES covers 31
// of them, 4712 bytes. The two constants are not interchangeable when a buffer is sized.
XQ_EXPORT XQStatus bkt_save_signal_handlers(void* buffer, size_t* size);
// No size is passed, so the restore cannot tell a short or unfilled buffer from a complete one; a
// save into the same buffer has to come first.
XQ_EXPORT XQStatus bkt_restore_signal_handlers(const void* buffer);
XQ_EXPORT XQStatus xqtSaveSignalHandlers(void* buffer, size_t* size);
XQ_EXPORT XQStatus xqtRestoreSignalHandlers(const void* buffer);
}
