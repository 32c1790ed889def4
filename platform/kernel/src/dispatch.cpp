// The service dispatcher (slot 33): records every call and answers the
// operations the runtime's stubs rely on. Tests may replace the answers.
#include <fenv.h>
#if defined(__x86_64__)
#include <fpu_control.h>
#include <xmmintrin.h>
#endif
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "internal.h"
#include "xq/services.h"

using namespace xq;

namespace xqk {

namespace {

// Seconds from 1 January 1960 to 1 January 1970.
constexpr double kEpoch1960 = 315619200.0;

// The floating-point control kept by the save and restore operations. On
// x86-64 it is the x87 control word and the MXCSR register, read and
// written directly: each write is made only when the value differs, so a
// guard around a call that leaves the unit alone costs a few register reads.
// Elsewhere it is the whole environment of <fenv.h>.
#if defined(__x86_64__)
struct FPControl {
  fpu_control_t x87;
  uint32_t mxcsr;
};
static_assert(sizeof(FPControl) <= FP_SAVE_AREA_SIZE);
constexpr uint32_t kMxcsrMasks = 0x1F80;  // the six exception mask bits
constexpr uint32_t kMxcsrFlags = 0x003F;  // the six exception flag bits
constexpr fpu_control_t kX87Masks = 0x003F;  // the six exception masks (control word), flags (status word)

bool saveFPControl(void* area) {
  FPControl c;
  _FPU_GETCW(c.x87);
  c.mxcsr = _mm_getcsr();
  std::memcpy(area, &c, sizeof c);
  return true;
}

bool restoreFPControl(const void* area) {
  FPControl c;
  std::memcpy(&c, area, sizeof c);
  fpu_control_t x87;
  _FPU_GETCW(x87);
  if (x87 != c.x87) _FPU_SETCW(c.x87);
  if (_mm_getcsr() != c.mxcsr) _mm_setcsr(c.mxcsr);
  return true;
}

// Every exception masked, and the pending flags cleared.
bool maskFPExceptions() {
  fpu_control_t x87;
  _FPU_GETCW(x87);
  if ((x87 & kX87Masks) != kX87Masks) {
    fpu_control_t masked = static_cast<fpu_control_t>(x87 | kX87Masks);
    _FPU_SETCW(masked);
  }
  uint16_t x87Status;
  __asm__ __volatile__("fnstsw %0" : "=am"(x87Status));
  if (x87Status & kX87Masks) __asm__ __volatile__("fnclex");
  const uint32_t mxcsr = _mm_getcsr();
  const uint32_t masked = (mxcsr | kMxcsrMasks) & ~kMxcsrFlags;
  if (masked != mxcsr) _mm_setcsr(masked);
  return true;
}
#else
static_assert(sizeof(fenv_t) <= FP_SAVE_AREA_SIZE);
bool saveFPControl(void* area) { return fegetenv(static_cast<fenv_t*>(area)) == 0; }
bool restoreFPControl(const void* area) { return fesetenv(static_cast<const fenv_t*>(area)) == 0; }
bool maskFPExceptions() {
  fenv_t env;
  return feholdexcept(&env) == 0;
}
#endif

uint64_t builtIn(int32_t op, uint64_t value, uint32_t flags) {
  switch (op) {
    case OP_GET_VERDEX_INFO: {
      auto* block = reinterpret_cast<BlockVerdex*>(value);
      block->reply = verdexReply(narrow(fromXQ(block->name, block->length)));
      return block->reply ? 0 : XQS_UNAVAILABLE;
    }
    case OP_INFO: {
      if (flags == INFO_DATETIME) {
        // The current date-time in seconds since 1960 (GMT) and, second, the
        // local time's offset from GMT with its sign turned.
        timeval tv;
        gettimeofday(&tv, nullptr);
        tm local;
        localtime_r(&tv.tv_sec, &local);
        auto* block = reinterpret_cast<BlockDateTime*>(value);
        block->value = kEpoch1960 + static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
        block->offset = -static_cast<double>(local.tm_gmtoff);
        {
          std::lock_guard<std::recursive_mutex> g(K().mu);
          if (K().zoneOffsetSet) block->offset = -K().zoneOffset;
        }
        return 0;
      }
      if (flags == INFO_START_PORT || flags == INFO_MIN_PORT || flags == INFO_MAX_PORT) {
        *reinterpret_cast<uint64_t*>(value) = flags == INFO_MAX_PORT ? 65535 : 1024;
        return 0;
      }
      if (flags == INFO_FLAGS) return kernelInfo(reinterpret_cast<void*>(value));
      if (flags == INFO_GLOBAL_FLAGS) {
        *reinterpret_cast<uint64_t*>(value) = 0;
        return 0;
      }
      return 0;
    }
    case OP_SAVE_FP_CONTROL:
      return saveFPControl(reinterpret_cast<void*>(value)) ? 0 : XQS_UNAVAILABLE;
    case OP_RESTORE_FP_CONTROL:
      return restoreFPControl(reinterpret_cast<const void*>(value)) ? 0 : XQS_UNAVAILABLE;
    case OP_MASK_FP_EXCEPTIONS:
      return maskFPExceptions() ? 0 : XQS_UNAVAILABLE;
    case OP_MEM_AVAIL: {
      auto* block = reinterpret_cast<BlockMemAvail*>(value);
      block->amount = static_cast<double>(sysconf(_SC_AVPHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
      return 0;
    }
    case OP_SEARCH:
      return searchProgram(reinterpret_cast<BlockSearch*>(value));
    default:
      return 0;
  }
}

uint64_t serviceDispatch(int32_t op, uint64_t value, uint32_t flags) {
  std::function<uint64_t(int32_t, uint64_t, uint32_t)> hook;
  {
    std::lock_guard<std::recursive_mutex> g(K().mu);
    if (K().dispatch.size() < kDispatchLogLimit) K().dispatch.push_back({op, value, flags});
    if (K().dispatchHook) hook = K().dispatchHook;
  }
  return hook ? hook(op, value, flags) : builtIn(op, value, flags);
}

}  // namespace

void installDispatch(XQKernelServices& t) { t.slot[K_SERVICE_DISPATCH] = reinterpret_cast<void*>(serviceDispatch); }

}  // namespace xqk
