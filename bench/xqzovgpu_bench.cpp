// Reservation round trips per second: reserveGpu of one GPU then releaseGpu
// through the module, against a bare loop that sends the same request bytes
// over new connections to the same stand-in daemon (connect, send 104 bytes,
// read 72, close; connect, send 104, read 4, close). Ratio: the bare loop's
// time per round trip over the module's (at least 0.8).
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpucomm.h"
#include "ratio_reporter.h"
#include "xq/ext.h"
#include "xqk/host.h"

namespace {

gpu::GpuExtension* gMod = nullptr;
gpu::GpuDaemonRequest gReserve{};
gpu::GpuDaemonRequest gRelease{};
std::string gSocket;

bool exchange(const void* request, void* reply, size_t replyBytes) {
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, gSocket.c_str(), sizeof addr.sun_path - 1);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            send(s, request, sizeof(gpu::GpuDaemonRequest), MSG_NOSIGNAL) == sizeof(gpu::GpuDaemonRequest);
  size_t got = 0;
  while (ok && got < replyBytes) {
    const ssize_t n = recv(s, static_cast<char*>(reply) + got, replyBytes - got, 0);
    ok = n > 0;
    if (ok) got += static_cast<size_t>(n);
  }
  close(s);
  return ok;
}

void BareLoop(benchmark::State& state) {
  for (auto _ : state) {
    gpu::GpuDaemonReply72 grant;
    gpu::GpuDaemonReply4 released;
    if (!exchange(&gReserve, &grant, sizeof grant) || grant.code != gpu::kReplyGranted ||
        !exchange(&gRelease, &released, sizeof released)) {
      state.SkipWithError("bare exchange failed");
      return;
    }
  }
}

void Module(benchmark::State& state) {
  gpu::GpuErrorContext ctx{};
  for (auto _ : state) {
    gpu::GpuReservation* r = gMod->reserveGpu(gMod, &ctx, 1);
    if (!r || gMod->releaseGpu(gMod, &ctx, r) != 0) {
      state.SkipWithError("module round trip failed");
      return;
    }
  }
}

BENCHMARK(BareLoop)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Module)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  setenv("XQNVGPUUTL_DEVICES", "1", 1);
  unsetenv("ZOVGPUD_RECORD");
  XQHndlp h = xqk::boot();
  xqextent(h);
  const int64_t pid = getpid();
  gSocket = "/tmp/zovgpud_socket_" + std::to_string(pid);
  xqk::setProgramSearchPath({XQ_PROGRAM_DIR});
  xqk::setOptionInt64("ZOVGPUD.STARTID", 1);  // straight to this process's own daemon, started here
  gMod = reinterpret_cast<gpu::GpuExtension*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(U"xqzovgpu"), 8, nullptr));
  if (!gMod) {
    std::fprintf(stderr, "xqzovgpu did not load\n");
    return 1;
  }
  // The bare loop's requests: what the module sends for one GPU, and the
  // release of device 0 with its identity and the same reservation id.
  gReserve.magic = gRelease.magic = gpu::kRequestMagic;
  gReserve.version = gRelease.version = gpu::kRequestVersion;
  gReserve.command = gpu::kCmdReserve;
  gReserve.gpuCount = 1;
  gReserve.processId = gRelease.processId = pid;
  gpu::makeReservationId(gMod, gReserve.reservationId);
  gRelease.command = gpu::kCmdRelease;
  gRelease.deviceId = gMod->deviceList[0].deviceId;
  std::memcpy(gRelease.identity, gMod->deviceList[0].identity, sizeof gRelease.identity);
  std::memcpy(gRelease.reservationId, gReserve.reservationId, sizeof gRelease.reservationId);

  // The two loops alternate, so the machine's load drifts alike over both.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatio (bare loop time / module time, medians; at least 0.8)\n");
  reporter.printRatio("BareLoop/min_time:1.000/repeats:5", "Module/min_time:1.000/repeats:5", 36);
  xq::destroyObject(gMod);  // shuts the daemon down
  xqk::shutdown();
  return 0;
}
