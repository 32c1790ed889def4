// A booted kernel, the stand-in GPU daemon and the GPU reservation module:
// starts daemons by hand or lets the module start them, reads what the
// daemon recorded, and leaves no daemon or socket behind.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "gpucomm.h"
#include "kernel_fixture.h"
#include "xq/log.h"

namespace gputest {

// A request as the daemon recorded it, with the device records that came
// after a registration.
struct Recorded {
  gpu::GpuDaemonRequest request;
  std::vector<gpu::GpuDeviceRecord> devices;
};

class GpuTest : public xqtest::KernelTest {
 public:
  void SetUp() override;
  void TearDown() override;

  // The process id the kernel reports to the module (the test process's by
  // default) and the socket of its own daemon.
  int64_t pid = 0;
  std::string ownSocket() const;

  // Starts the stand-in daemon with the arguments, the test switches given
  // (beside the recording one) and, when uid is not -1, under that user;
  // waits until it listens on the socket. Returns its process id.
  pid_t startDaemon(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                    uid_t uid = static_cast<uid_t>(-1), const std::string& socket = "");
  void stopDaemon(pid_t daemon);
  // A daemon started by hand for this process's own socket, and the marker
  // that makes the module use it.
  pid_t startOwnDaemon(const std::map<std::string, std::string>& env = {});

  // Loads the module; with ownOnly, never toward the shared daemon.
  gpu::GpuExtension* load();
  bool ownOnly = true;
  void unload();

  std::vector<Recorded> recorded() const;
  std::vector<uint32_t> recordedCommands() const;
  void clearRecord() const;

  gpu::GpuExtension* mod = nullptr;
  XQJnl* jnl = nullptr;
  XQLogger* logger = nullptr;
  gpu::GpuErrorContext ctx{};
  std::string recordPath;
  std::vector<pid_t> daemons;
};

// Whether the process has ended (reaped or gone), waiting up to the time.
bool processGone(pid_t p, int waitMs = 3000);
// Whether something listens on the socket.
bool listening(const std::string& socket);
// The argument vector of a running process.
std::vector<std::string> commandLine(pid_t p);
// Sends the shut-down request to whatever listens on the socket.
void shutDownAt(const std::string& socket);

std::string text(const uint8_t* bytes, size_t n);

}  // namespace gputest
