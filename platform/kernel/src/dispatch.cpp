// The service dispatcher (slot 33): records every call and answers the
// operations the runtime's stubs rely on. Tests may replace the answers.
#include <fenv.h>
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
      if (flags == INFO_GLOBAL_FLAGS) {
        *reinterpret_cast<uint64_t*>(value) = 0;
        return 0;
      }
      return 0;
    }
    case OP_SAVE_FP_CONTROL:
      static_assert(sizeof(fenv_t) <= FP_SAVE_AREA_SIZE);
      return fegetenv(reinterpret_cast<fenv_t*>(value)) == 0 ? 0 : XQS_UNAVAILABLE;
    case OP_RESTORE_FP_CONTROL:
      return fesetenv(reinterpret_cast<const fenv_t*>(value)) == 0 ? 0 : XQS_UNAVAILABLE;
    case OP_MASK_FP_EXCEPTIONS: {
      fenv_t env;
      return feholdexcept(&env) == 0 ? 0 : XQS_UNAVAILABLE;
    }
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
    K().dispatch.push_back({op, value, flags});
    hook = K().dispatchHook;
  }
  return hook ? hook(op, value, flags) : builtIn(op, value, flags);
}

}  // namespace

void installDispatch(XQKernelServices& t) { t.slot[K_SERVICE_DISPATCH] = reinterpret_cast<void*>(serviceDispatch); }

}  // namespace xqk
