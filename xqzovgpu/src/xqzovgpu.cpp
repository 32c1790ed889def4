// The GPU reservation extension: finds or starts the local GPU daemon,
// registers the visible GPUs with it, and reserves and releases GPUs.
#include <cstring>

#include "gpucomm.h"
#include "xq/log.h"
#include "xq/nls.h"
#include "xq/services.h"

using namespace xq;
using namespace gpu;

namespace {

constexpr char32_t kStartMarker[] = U"ZOVGPUD.STARTID";
// Counts the name without its terminator: 7 letters, the dot and 7 more make 15. It is passed with
// the name on both get and set, so it must change with the text.
constexpr int64_t kStartMarkerLength = 15;
constexpr char32_t kProcessIdEntry[] = U"host.process_id";
constexpr char32_t kKubernetesEntry[] = U"OSENV.KUBERNETES_SERVICE_HOST";
constexpr size_t kProgramPathChars = 4096;
constexpr uint32_t kProgramSearchFlags = 0x20A;
constexpr size_t kCommandChars = 2000;
constexpr int kStartPings = 3;
// The pause comes before each ping, so a daemon that never answers costs the load three pauses, 6
// seconds, on top of the pings' own time.
constexpr int32_t kStartPauseMs = 2000;

int64_t length(const char32_t* s) { return static_cast<int64_t>(std::char_traits<char32_t>::length(s)); }

XQStatus xqzovgpuGetReqVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  *major = 9;
  *minor = 1;
  *patch = 1;
  return 0;
}

XQStatus xqzovgpuGetVersion(void*, uint64_t* major, uint64_t* minor, uint64_t* patch) {
  *major = 1;
  *minor = 0;
  *patch = 3;
  return 0;
}

// The marker: the process id of the daemon this process started, 0 once
// that daemon was shut down.
int64_t startMarker(XQHndlp h) {
  int64_t value = 0;
  size_t size = sizeof value;
  // A failed lookup and a stored 0 give the same answer, and findDaemon takes both to mean that no
  // daemon of this process is running.
  if (service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, wide(kStartMarker), kStartMarkerLength, NV_INT32, &value,
                                                    &size) != 0)
    return 0;
  return value;
}

void setStartMarker(XQHndlp h, int64_t value) {
  service<NameValueSetFn>(h, K_NAME_VALUE_SET)(h, wide(kStartMarker), kStartMarkerLength, 1, NV_INT32, &value,
                                              sizeof value, 0, 0);
}

// Starts "<program> -pid N -nofork" through the program runner; the program
// path is quoted so a folder with blanks stays one argument.
void startDaemon(GpuExtension* mod, XQHndlp h) {
  // Every failure in here returns without a word; findDaemon still pings its three times and then
  // reports that the daemon did not start.
  XQChar found[kProgramPathChars];
  // Goes in as the capacity and is read afterwards as the length found. A length of 0, or one that
  // fills the whole buffer, counts as no program.
  int64_t room = kProgramPathChars;
  if (bksSearch(U"zovgpud", reinterpret_cast<const void*>(int64_t{7}), found, &room, kProgramSearchFlags,
                mod->journal) != 0 ||
      room <= 0 || room >= static_cast<int64_t>(kProgramPathChars))
    return;
  // Kept in the object rather than released here, because the process record made below must be
  // released before its runner; releaseAll keeps that order.
  mod->processRunner =
      reinterpret_cast<XQElsExt*>(service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, wide(U"xqels"), 5, nullptr));
  if (!mod->processRunner) return;
  const std::u32string program = xqelsQuote({std::u32string(reinterpret_cast<const char32_t*>(found), room)});
  XQChar command[kCommandChars];
  int64_t used = 0;
  if (xqlMessageToBuf(mod->journal, wide(U"%s -pid %ld -nofork"), 0, command, kCommandChars - 1, &used,
                      reinterpret_cast<const XQChar*>(program.c_str()), static_cast<long>(mod->processId)) != 0 ||
      used < 0 || used >= static_cast<int64_t>(kCommandChars))
    return;
  // The formatter was given one character less than the array holds, so with used at most 1999 the
  // terminator still fits.
  command[used] = 0;
  XQElsRunRecord launch{};
  launch.command = command;
  XQElsProcess* process = nullptr;
  // Only a successful run sets daemonProcess, and that pointer is what later makes
  // xqzovgpuRealDestroy shut the daemon down.
  if (mod->processRunner->run(mod->processRunner, &launch, 0, mod->journal, &process) == 0)
    mod->daemonProcess = process;
}

// Finds a running daemon or starts this process's own; false when none
// answers.
bool findDaemon(GpuExtension* mod, XQHndlp h) {
  // Only zero or not zero matters here; the socket name comes from mod->processId, not from the
  // marker's value.
  if (startMarker(h) != 0) {
    // The marker may outlive its daemon; only a live one is used.
    mod->ownDaemon = 1;
    if (pingDaemon(mod)) return true;
    mod->ownDaemon = 0;
  } else {
    // Must be set before the ping, since socketPath picks the shared name by this flag. It is
    // cleared again after a failed ping so that later connections go to this process's own socket.
    mod->sharedDaemon = 1;
    if (pingDaemon(mod)) return true;
    mod->sharedDaemon = 0;
  }
  startDaemon(mod, h);
  mod->ownDaemon = 1;
  for (int i = 0; i < kStartPings; ++i) {
    // A daemon just started needs time to make its socket, so each round waits first. The pings
    // come roughly 2, 4 and 6 seconds after the start.
    xqWait(nullptr, 0, nullptr, nullptr, 0, kStartPauseMs);
    if (pingDaemon(mod)) {
      xqlStatusToJnl(mod->journal, XQ_SEV_WARNING, kDaemonStarted);
      // Written only once the daemon has answered, so a later load in this process tries the own
      // socket first. It also overwrites a marker left by a daemon that has gone.
      setStartMarker(h, mod->processId);
      return true;
    }
  }
  xqlStatusToJnl(mod->journal, XQ_SEV_ERROR, kDaemonNotStarted);
  return false;
}

void releaseDaemonProcess(GpuExtension* mod) {
  if (mod->daemonProcess) mod->daemonProcess->release(mod->daemonProcess);
  // Cleared so that a second call releases nothing.
  mod->daemonProcess = nullptr;
}

// Releases what the object holds besides the pool, then the pool with
// every block still in it.
void releaseAll(GpuExtension* mod) {
  // The process record goes before the runner that made it. The pool goes last because mod is
  // itself one of its blocks: nothing may read mod after that call.
  releaseDaemonProcess(mod);
  destroyObject(mod->processRunner);
  if (mod->transcoderIn) mod->transcoderIn->destroy(mod->transcoderIn);
  if (mod->transcoderOut) mod->transcoderOut->destroy(mod->transcoderOut);
  destroyObject(mod->pool);
}

GpuReservation* reserveGpu(GpuExtension* mod, GpuErrorContext* ctx, int32_t count) {
  if (!mod) return nullptr;
  return reserveGpus(mod, ctx, count);
}

GpuReservation* reserveGpuDeviceId(GpuExtension* mod, GpuErrorContext* ctx, int32_t deviceId) {
  if (!mod) return nullptr;
  // Searches the devices listed at load, so an unknown id returns null without any request to the
  // daemon. The cast turns -1 into 0xFFFFFFFF, which is then just another id to compare.
  for (int32_t i = 0; i < mod->deviceCount; ++i)
    if (mod->deviceList[i].deviceId == static_cast<uint32_t>(deviceId)) return reserveDevice(mod, ctx, mod->deviceList[i]);
  return nullptr;
}

XQStatus releaseGpu(GpuExtension* mod, GpuErrorContext* ctx, GpuReservation* reservation) {
  if (!mod || !reservation) return XQS_INVALID;
  // The exchange reads the reservation, so it has to come before the free. The block is freed
  // whatever the daemon answers, and the caller must drop the pointer even when the result is not
  // 0.
  const XQStatus rc = releaseReservation(mod, ctx, *reservation);
  slotFn<PoolFreeFn>(mod->pool, POOL_FREE)(mod->pool, reservation);
  return rc;
}

int32_t isGpuAvailable() { return 1; }

XQStatus xqzovgpuRealDestroy(void* rec) {
  auto* mod = static_cast<GpuExtension*>(rec);
  if (!mod) return 0;
  // Set only in the object that started the daemon; one that found a daemon already running leaves
  // it alone.
  if (mod->daemonProcess) {
    // Comes before releaseAll because the connection takes its socket name and process id from
    // mod.
    shutDownDaemon(mod);
    // Later loads must not take the daemon for running.
    if (XQHndlp h = Exported_XQHandle) setStartMarker(h, 0);
  }
  releaseAll(mod);
  return 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqzovgpu(XQHndlp h, XQJnl*) {
  if (!h) return nullptr;
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "xqzovgpu extension pool");
  if (!pool) return nullptr;
  // The zero fill matters: releaseAll can then run after a failure at any later stage, since
  // members not yet made are null, and the daemon flags start cleared.
  auto* mod = static_cast<GpuExtension*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(GpuExtension), POOL_ZERO_FILL));
  if (!mod) {
    destroyObject(pool);
    return nullptr;
  }
  mod->pool = pool;
  mod->journal = serviceData<XQJnl>(h, K_DEFAULT_JNL);
  bool ok = false;
  if (XQNLS* nls = serviceData<XQNLS>(h, K_NLS)) {
    mod->transcoderIn = slotFn<NlsTPCreateToXQCharFn>(nls, NLS_TP_CREATE_TO_XQCHAR)(nls, XQ_ENC_HOST, 0, mod->journal);
    mod->transcoderOut =
        slotFn<NlsTPCreateFromXQCharFn>(nls, NLS_TP_CREATE_FROM_XQCHAR)(nls, XQ_ENC_HOST, 0, mod->journal);
    // Both directions are needed. If only one was made, the failure path below destroys it through
    // releaseAll.
    ok = mod->transcoderIn && mod->transcoderOut;
  }
  if (ok) {
    size_t size = sizeof mod->processId;
    if (service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, wide(kProcessIdEntry), length(kProcessIdEntry), NV_INT32,
                                                      &mod->processId, &size) != 0)
      mod->processId = -1;
    // Has to be known before findDaemon, because it decides which shared socket name the first
    // ping uses.
    mod->kubernetes =
        service<NameValueExistsFn>(h, K_NAME_VALUE_EXISTS)(h, wide(kKubernetesEntry), length(kKubernetesEntry)) ? 1 : 0;
    GpuErrorContext ctx{mod->journal, nullptr};
    // The order is fixed: findDaemon settles which socket to use, then the devices are registered
    // over it. kNoSocket makes the registration open a connection of its own.
    ok = findDaemon(mod, h) && checkForVisibleDevices(mod, &ctx, kNoSocket);
  }
  if (!ok) {
    xqlMessageToJnl(mod->journal, XQ_SEV_ERROR, wide(U"Could not load GPU extension"), 0);
    // Flushed before releaseAll, which destroys the pool and with it the object that holds the
    // journal pointer.
    if (mod->journal) slotFn<JnlFlushFn>(mod->journal, JNL_FLUSH)(mod->journal);
    releaseAll(mod);
    return nullptr;
  }
  mod->hdr.eyecatcher = XQ_EYECATCHER;
  mod->hdr.getReqVersion = xqzovgpuGetReqVersion;
  mod->hdr.getVersion = xqzovgpuGetVersion;
  mod->hdr.realDestroy = xqzovgpuRealDestroy;
  mod->reserveGpu = reserveGpu;
  mod->reserveGpuDeviceId = reserveGpuDeviceId;
  mod->releaseGpu = releaseGpu;
  mod->isGpuAvailable = isGpuAvailable;
  // The caller gets the header, and xqzovgpuRealDestroy casts its argument straight back to
  // GpuExtension, so hdr must stay the first member.
  return &mod->hdr;
}
