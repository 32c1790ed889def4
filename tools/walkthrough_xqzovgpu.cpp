// Walkthrough of GPU reservation: the module starts the stand-in GPU daemon
// of this process, registers two stand-in GPUs, reserves one, reserves the
// other by its id, releases both and shuts the daemon down.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "../xqzovgpu/src/gpucomm.h"
#include "walkthrough.h"
#include "xq/kernel.h"
#include "xqk/host.h"

namespace {

int failures = 0;

void show(const char* step, const std::string& got, const std::string& expected) {
  if (!showStep(step, got, expected)) ++failures;
}

std::string device(const gpu::GpuReservation* r) { return r ? "device " + std::to_string(r->deviceId) : "(none)"; }

int runGpuReservation(XQHndlp h) {
  failures = 0;
  setenv("XQNVGPUUTL_DEVICES", "2", 1);
  xqk::setProgramSearchPath({XQ_PROGRAM_DIR});
  auto* mod = loadExtension<gpu::GpuExtension>(h, U"xqzovgpu");
  show("load xqzovgpu", mod ? "loaded" : "(null)", "loaded");
  if (!mod) return failures;
  show("daemon", mod->daemonProcess ? "started by this instance" : "found running", "started by this instance");
  show("visible GPUs registered", std::to_string(mod->deviceCount), "2");
  gpu::GpuErrorContext ctx{xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL), nullptr};
  gpu::GpuReservation* first = mod->reserveGpu(mod, &ctx, 1);
  show("reserveGpu(1)", device(first), "device 0");
  // Device 0 is still held at this point, so device 1 is the one left to ask for by id.
  gpu::GpuReservation* second = mod->reserveGpuDeviceId(mod, &ctx, 1);
  show("reserveGpuDeviceId(1)", device(second), "device 1");
  if (first) show("releaseGpu(device 0)", statusHex(mod->releaseGpu(mod, &ctx, first)), statusHex(0));
  if (second) show("releaseGpu(device 1)", statusHex(mod->releaseGpu(mod, &ctx, second)), statusHex(0));
  // The path is built while the module still exists, since its processId cannot be read after the
  // destroy.
  const std::string socket = "/tmp/zovgpud_socket_" + std::to_string(mod->processId);
  xq::destroyObject(mod);
  bool gone = false;
  // The socket may still be there when the destroy returns, so it is looked for up to 100 times,
  // 10 ms apart, about one second in all.
  for (int i = 0; i < 100 && !gone; ++i, usleep(10000)) gone = access(socket.c_str(), F_OK) != 0;
  show("destroy: the daemon shuts down", gone ? "socket removed" : "still there", "socket removed");
  // The environment belongs to the whole process, so the setting is taken back for whatever runs
  // next.
  unsetenv("XQNVGPUUTL_DEVICES");
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("GPU reservation through the local daemon", runGpuReservation, 70);
