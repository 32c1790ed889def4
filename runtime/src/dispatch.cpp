// Dispatcher stubs: each loads the handle and sends one operation through
// service slot 33, with a value or the address of an argument block.
#include <cstring>

#include "xq/ext.h"
#include "xq/services.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Reads Exported_XQHandle anew on each call, so a handle stored later by xqextent is used from the
// next call on. The flags argument replaces DISPATCH_FLAGS instead of adding to it, so a stub that
// wants both must OR them itself.
inline uint64_t send(int32_t op, uint64_t value, uint32_t flags = DISPATCH_FLAGS) {
  return service<ServiceDispatchFn>(Exported_XQHandle, K_SERVICE_DISPATCH)(op, value, flags);
}

// The kernel receives the block's address as a plain 64-bit value. The stubs below keep their
// blocks on the stack, so the address is valid only until the stub returns and any result must be
// read from the block before that.
template <class Block>
inline uint64_t sendBlock(int32_t op, Block* block, uint32_t flags = DISPATCH_FLAGS) {
  return send(op, reinterpret_cast<uint64_t>(block), flags);
}

}  // namespace

// The caller's flags are ORed onto DISPATCH_FLAGS, so a caller can set further bits but cannot
// clear the default ones.
#define XQ_STUB_VALUE_FLAGS(name, op) \
  uint64_t name(uint64_t value, uint32_t flags) { return send(op, value, DISPATCH_FLAGS | flags); }
#define XQ_STUB_VALUE(name, op) \
  uint64_t name(uint64_t value) { return send(op, value); }
#define XQ_STUB_NONE(name, op) \
  uint64_t name(void) { return send(op, 0); }

extern "C" {

// The macros are expanded inside extern "C" so that the generated functions get unmangled names.
XQ_STUB_VALUE_FLAGS(xqtConfigureSignals, OP_CONFIGURE_SIGNALS)
XQ_STUB_VALUE_FLAGS(xqbStartXQAT, OP_START_XQAT)
XQ_STUB_VALUE_FLAGS(xqbLogStatMessage, OP_LOG_STAT_MESSAGE)
XQ_STUB_VALUE_FLAGS(xqbProcessXQATcommand, OP_PROCESS_XQAT_COMMAND)
XQ_STUB_VALUE_FLAGS(xqbProcessXQATrequest, OP_PROCESS_XQAT_REQUEST)
XQ_STUB_VALUE_FLAGS(xqzSetSupVerNum, OP_SET_SUP_VER_NUM)

XQ_STUB_VALUE(xqzstats, OP_STATS)
XQ_STUB_VALUE(xqzSetDefaultLocale, OP_SET_DEFAULT_LOCALE)
XQ_STUB_VALUE(xqzGetIOCount, OP_GET_IO_COUNT)
XQ_STUB_VALUE(xqlSetLogLoc, OP_SET_LOG_LOC)
XQ_STUB_VALUE(skSetAttentionNotify, OP_SET_ATTENTION_NOTIFY)
XQ_STUB_VALUE(xqatnenq, OP_ATTENTION_ENQ)
XQ_STUB_VALUE(xqtChangeMethods, OP_CHANGE_METHODS)
XQ_STUB_VALUE(xqtGetExcSupport, OP_GET_EXC_SUPPORT)
XQ_STUB_VALUE(xqtSetAsyncThreadId, OP_SET_ASYNC_THREAD_ID)
XQ_STUB_VALUE(xqtSetSignalHandlers, OP_SET_SIGNAL_HANDLERS)
XQ_STUB_VALUE(bktThreadInit, OP_THREAD_INIT)
XQ_STUB_VALUE(xqSetExternalRtrace, OP_SET_EXTERNAL_RTRACE)
XQ_STUB_VALUE(xqbRtraceReleaseEntry, OP_RTRACE_RELEASE_ENTRY)
XQ_STUB_VALUE(xqRemoveAbortCallback, OP_REMOVE_ABORT_CALLBACK)
XQ_STUB_VALUE(xqInvokeAbortCallbacks, OP_INVOKE_ABORT_CALLBACKS)
XQ_STUB_VALUE(xqbRegisterPerfmon, OP_REGISTER_PERFMON)
XQ_STUB_VALUE(xqzSetCurrRootCB, OP_SET_CURR_ROOT_CB)
XQ_STUB_VALUE(xqmSetBackingStore, OP_SET_BACKING_STORE)

XQ_STUB_NONE(xqzSetEncodings, OP_SET_ENCODINGS)
XQ_STUB_NONE(xqtResetMethods, OP_RESET_METHODS)
XQ_STUB_NONE(xqtClearAsyncThreadid, OP_CLEAR_ASYNC_THREAD_ID)
XQ_STUB_NONE(xqtClearSignalHandlers, OP_CLEAR_SIGNAL_HANDLERS)
XQ_STUB_NONE(bktSetupThreadStackGuar, OP_SETUP_STACK_GUARD)
XQ_STUB_NONE(xqtSetPthreadId, OP_SET_PTHREAD_ID)
XQ_STUB_NONE(xqbSetIsNative, OP_SET_IS_NATIVE)
XQ_STUB_NONE(xqbClearIsNative, OP_CLEAR_IS_NATIVE)

XQStatus xqtInitializeXQSignalHandlers(void) {
  // The dispatcher's answer is dropped; callers get 0 whatever the kernel returns.
  send(OP_INIT_SIGNAL_HANDLERS, 0);
  return 0;
}

uint64_t xqbLogTraceMessage(void* a, void* b, int32_t c) {
  BlockLogTrace block{a, b, c};
  return sendBlock(OP_LOG_TRACE_MESSAGE, &block);
}

void* xqModuleLoadp(void* a, void* b, int32_t c, void* d) {
  // The designated initializers leave no member indeterminate: result is not named here but is
  // still initialised before the kernel sees the block.
  BlockModuleLoad block{.a = a, .b = b, .c = c, .d = d};
  sendBlock(OP_MODULE_LOAD, &block);
  return block.result;
}

void* xqzGetVerdexInfo(const XQChar* name, int64_t length, uint32_t flags, XQStatus* status, void* extra) {
  BlockVerdex block{.name = name, .length = length, .flags = flags, .extra = extra};
  const uint64_t rc = sendBlock(OP_GET_VERDEX_INFO, &block);
  // A null status pointer is allowed and only loses the code; the reply is returned whatever the
  // code says.
  if (status) *status = static_cast<XQStatus>(rc);
  return block.reply;
}

uint64_t bksSearch(const void* a, const void* b, void* c, void* d, uint32_t flags, XQJnl* /*jnl*/) {
  int32_t mode = 0;
  // The tests run in order and the first match wins. Flags 0x822 contain 0x02, so the mode is 2
  // although 0x800 and 0x20 are set as well; 0x820 gives 5, 0x20 alone gives 1, and flags without
  // these bits keep 0. The block carries the unchanged flags beside the mode.
  if (flags & 0x42)
    mode = 2;
  else if (flags & 0x800)
    mode = 5;
  else if (flags & 0x20)
    mode = 1;
  BlockSearch block{a, b, c, d, flags, mode};
  return sendBlock(OP_SEARCH, &block);
}

uint64_t xqzinfo(void* info) { return send(OP_INFO, reinterpret_cast<uint64_t>(info), INFO_FLAGS); }

// The info operation writes its answer through the address it is given, and the flags select which
// word is wanted. The dispatcher's return value is dropped, so a query that writes nothing reads
// as 0.
static uint64_t infoWord(uint32_t flags) {
  uint64_t out = 0;
  send(OP_INFO, reinterpret_cast<uint64_t>(&out), flags);
  return out;
}
uint64_t xqzGetStartPort(void) { return infoWord(INFO_START_PORT); }
uint64_t xqzGetMinPort(void) { return infoWord(INFO_MIN_PORT); }
uint64_t xqzGetMaxPort(void) { return infoWord(INFO_MAX_PORT); }
// Only the low 32 bits of the answer are kept.
uint32_t xqzGetGlobalFlags(void) { return static_cast<uint32_t>(infoWord(INFO_GLOBAL_FLAGS)); }

// The code is sign-extended before it becomes unsigned: -1 is sent as 0xFFFFFFFFFFFFFFFF, not as
// 0x00000000FFFFFFFF.
uint64_t xqexit(int32_t code) { return send(OP_EXIT, static_cast<uint64_t>(static_cast<int64_t>(code))); }

uint64_t xqatndeq(void) {
  // The answer comes back in the block, preset to 0, and not as the dispatcher's return value.
  BlockOutWord block{0};
  sendBlock(OP_ATTENTION_DEQ, &block);
  return block.out;
}

uint32_t bktRestoreStackWindows(void) {
  BlockWord32 block{};
  sendBlock(OP_RESTORE_STACK_WINDOWS, &block);
  return block.word;
}

uint64_t xqbEnableRtrace(int32_t a, void* b) {
  BlockRtrace block{.a = a, .b = b};
  return sendBlock(OP_ENABLE_RTRACE, &block);
}

uint64_t xqbDisableRtrace(int32_t a, void* b) {
  BlockRtrace block{.a = a, .b = b};
  return sendBlock(OP_DISABLE_RTRACE, &block);
}

void xqLogRtraceEntry(int64_t a, void* b, void* c, int64_t d) {
  if (!b) return;
  // This slot holds a flag word, not a pointer, hence the cast to an integer. Bit 0 set suppresses
  // the entry before a block is built.
  const uint64_t traceFlags = reinterpret_cast<uint64_t>(Exported_XQHandle->slot[K_TRACE_FLAGS]);
  if (traceFlags & 1) return;
  // The order differs from the parameters: a goes last, behind b, c and d, and the first member is
  // 0.
  BlockRtraceEntry block{0, b, c, d, a};
  sendBlock(OP_LOG_RTRACE_ENTRY, &block);
}

uint64_t xqAddAbortCallback(void* a, void* b, int32_t c) {
  BlockAbortCallback block{.a = a, .b = b, .c = c};
  sendBlock(OP_ADD_ABORT_CALLBACK, &block);
  return block.result;
}

uint64_t xqSetExtendedPaths(void* a, void* b, int32_t c, int32_t d) {
  BlockExtendedPaths block{a, b, c, d};
  return sendBlock(OP_SET_EXTENDED_PATHS, &block);
}

XQStatus xqtSaveFPControl(void* saveArea) {
  // The floating-point stubs check the handle themselves, so they can be called before the
  // handshake and then report XQS_UNAVAILABLE without dispatching.
  if (!Exported_XQHandle) return XQS_UNAVAILABLE;
  return static_cast<XQStatus>(send(OP_SAVE_FP_CONTROL, reinterpret_cast<uint64_t>(saveArea)));
}

XQStatus xqtRestoreFPControl(void* saveArea) {
  if (!Exported_XQHandle) return XQS_UNAVAILABLE;
  return static_cast<XQStatus>(send(OP_RESTORE_FP_CONTROL, reinterpret_cast<uint64_t>(saveArea)));
}

XQStatus xqtMaskAllFPExceptions(void) {
  if (!Exported_XQHandle) return XQS_UNAVAILABLE;
  return static_cast<XQStatus>(send(OP_MASK_FP_EXCEPTIONS, 0));
}

// Fits the kernel's memory figure to the caller's limits, where a cap or floor of 0 means no
// limit. The cap is applied first and the floor is tested against the capped amount, so a floor
// above the cap yields 0. With 100 available, cap 80 and floor 90, the amount drops to 80 and
// then, being below 90, to 0.
uint64_t xqmGuessHostFriendlyMemAvail(uint64_t* out, int32_t kind, uint64_t floor, uint64_t cap) {
  BlockMemAvail block{.kind = kind};
  const uint64_t rc = sendBlock(OP_MEM_AVAIL, &block);
  double amount = block.amount;
  if (cap != 0 && static_cast<double>(cap) < amount) amount = static_cast<double>(cap);
  // Too little memory is reported as 0 and not raised to the floor; the return code stays the
  // kernel's.
  if (floor != 0 && static_cast<double>(floor) > amount) amount = 0;
  if (out) *out = static_cast<uint64_t>(amount);
  return rc;
}

uint64_t xqmrlmem(uint64_t* out, int32_t kind) {
  BlockMemAvail block{.kind = kind};
  const uint64_t rc = sendBlock(OP_MEM_AVAIL, &block);
  // The same query as above without limits; the fraction of the double is cut off.
  if (out) *out = static_cast<uint64_t>(block.amount);
  return rc;
}

uint64_t xqmSetRealMemsize(uint64_t size) {
  // The block carries the size as a double, so sizes above 2^53 may be rounded.
  BlockSetMemsize block{.size = static_cast<double>(size)};
  return sendBlock(OP_SET_REAL_MEMSIZE, &block);
}

uint64_t xqzGetShortVer(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e) {
  BlockFiveWords block{{a, b, c, d, e}};
  return sendBlock(OP_GET_SHORT_VER, &block);
}

void* xqGetOSPath(int32_t kind) {
  BlockOSPath block{.kind = kind};
  sendBlock(OP_GET_OS_PATH, &block);
  return block.result;
}

void xqReleaseOSPath(void* path) {
  BlockReleaseOSPath block{.path = path};
  sendBlock(OP_RELEASE_OS_PATH, &block);
}

uint64_t skassert(void* a, void* b, void* c, int32_t d) {
  BlockAssert block{a, b, c, d};
  return sendBlock(OP_ASSERT, &block);
}

uint64_t xqzPushTrackResourceHandler(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  // The trailing 0 presets the last member. The caller gets the block's result, and the
  // dispatcher's own return value is dropped.
  BlockPushTrackHandler block{a, b, c, d, 0};
  sendBlock(OP_PUSH_TRACK_RESOURCE_HANDLER, &block);
  return block.result;
}

uint64_t xqzPopTrackResourceHandler(uint64_t a, uint64_t b) {
  BlockTwoWords block{a, b};
  return sendBlock(OP_POP_TRACK_RESOURCE_HANDLER, &block);
}

uint64_t xqzResourceChange(uint64_t a, uint64_t b, uint64_t c) {
  BlockThreeWords block{a, b, c};
  return sendBlock(OP_RESOURCE_CHANGE, &block);
}

uint64_t xqzGetCurrRootAddr(void) {
  BlockOutWord block{0};
  sendBlock(OP_GET_CURR_ROOT_ADDR, &block);
  return block.out;
}

uint64_t xqsFindLoadlibs(uint64_t a, uint64_t b) {
  BlockTwoWords block{a, b};
  return sendBlock(OP_FIND_LOADLIBS, &block);
}

}  // extern "C"
