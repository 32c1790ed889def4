// libFuzzer target: the client's side of the GPU daemon exchanges against a
// peer that answers every connection with the fuzzer's bytes and then closes
// its side. The first byte picks the exchange (ping, reserve, reserve a
// given device, register, release); none may crash, read past its fixed
// sizes or hang.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqzovgpu_comm_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqzovgpu_comm_fuzz
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "gpucomm.h"
#include "xq/ext.h"
#include "xqk/host.h"

using namespace gpu;

namespace {

std::mutex gMu;
std::string gAnswer;

// Accepts each connection, writes the current answer, closes its sending
// side and drains what the client sends.
void peer(int listener) {
  for (;;) {
    const int c = accept(listener, nullptr, nullptr);
    if (c < 0) continue;
    std::string answer;
    {
      std::lock_guard<std::mutex> g(gMu);
      answer = gAnswer;
    }
    if (!answer.empty()) (void)!send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    shutdown(c, SHUT_WR);
    char sink[512];
    while (recv(c, sink, sizeof sink, 0) > 0) {
    }
    close(c);
  }
}

GpuDeviceRecord gDevices[2] = {{0, "GPU-fuzz-0"}, {1, "GPU-fuzz-1"}};

GpuExtension* module() {
  static GpuExtension* mod = [] {
    XQHndlp h = xqk::boot();
    xqextent(h);
    static GpuExtension m{};
    m.pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "fuzz pool");
    // A process id of its own: the peer listens on that daemon's socket.
    m.processId = 900000000 + getpid();
    m.ownDaemon = 1;
    m.deviceList = gDevices;
    m.deviceCount = 2;
    m.devicesRead = 1;
    char path[108];
    socketPath(&m, path);
    unlink(path);
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path, sizeof path);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 16) != 0) abort();
    std::thread(peer, s).detach();
    return &m;
  }();
  return mod;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  GpuExtension* mod = module();
  {
    std::lock_guard<std::mutex> g(gMu);
    gAnswer.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  GpuErrorContext ctx{};
  switch (data[0] % 5) {
    case 0:
      pingDaemon(mod);
      break;
    case 1:
      if (GpuReservation* r = reserveGpus(mod, &ctx, 1)) xq::slotFn<xq::PoolFreeFn>(mod->pool, xq::POOL_FREE)(mod->pool, r);
      break;
    case 2:
      if (GpuReservation* r = reserveDevice(mod, &ctx, gDevices[1]))
        xq::slotFn<xq::PoolFreeFn>(mod->pool, xq::POOL_FREE)(mod->pool, r);
      break;
    case 3:
      checkForVisibleDevices(mod, &ctx, kNoSocket);
      break;
    case 4: {
      GpuReservation r{};
      releaseReservation(mod, &ctx, r);
      break;
    }
  }
  return 0;
}
