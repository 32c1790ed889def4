#include "gpu_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

using namespace gpu;

namespace gputest {

namespace {

// Cleared before each test, because daemons inherit this process's environment and a value left by
// an earlier test would change their answers. XQNVGPUUTL_DEVICES and ZOVGPUD_RECORD are not listed
// since SetUp gives them a value itself.
const char* const kSwitches[] = {"ZOVGPUD_PING_CODE", "ZOVGPUD_CLOSE_HALF", "ZOVGPUD_ASK_REGISTER",
                                 "ZOVGPUD_REFUSE_DEVICE", "ZOVGPUD_RELEASE_CODE", "ZOVGPUD_SILENT",
                                 "XQNVGPUUTL_FAIL", "KUBERNETES_SERVICE_HOST"};

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

std::string text(const uint8_t* bytes, size_t n) { return std::string(reinterpret_cast<const char*>(bytes), n); }

void GpuTest::SetUp() {
  for (const char* s : kSwitches) unsetenv(s);
  setenv("XQNVGPUUTL_DEVICES", "2", 1);
  // Process id and test name keep programs running side by side apart: process 4711 in
  // DeviceCounts uses /tmp/zovgpud_record_4711_DeviceCounts.
  recordPath = "/tmp/zovgpud_record_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
  unlink(recordPath.c_str());
  setenv("ZOVGPUD_RECORD", recordPath.c_str(), 1);
  KernelTest::SetUp();
  // Must come before the first ownSocket() call, which builds the path from it.
  pid = getpid();
  xqk::setWaitScale(0.25);  // start-up pauses of half a second
  xqk::setProgramSearchPath({XQ_PROGRAM_DIR});
  jnl = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, "caller");
  logger = xqk::logger("App.test.gpu");
  ctx = {jnl, logger};
  unlink(ownSocket().c_str());
}

void GpuTest::TearDown() {
  // The module goes while its daemon can still take the shut-down request and the kernel still
  // exists; whatever still listens is stopped afterwards.
  unload();
  if (listening(ownSocket())) shutDownAt(ownSocket());
  while (!daemons.empty()) stopDaemon(daemons.back());
  unlink(ownSocket().c_str());
  unlink(recordPath.c_str());
  unsetenv("ZOVGPUD_RECORD");
  xq::destroyObject(jnl);
  KernelTest::TearDown();
}

std::string GpuTest::ownSocket() const { return "/tmp/zovgpud_socket_" + std::to_string(pid); }

pid_t GpuTest::startDaemon(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                           uid_t uid, const std::string& socket) {
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // An inherited entry whose name is also in env is dropped, so the given value replaces it
    // instead of standing beside it as a duplicate.
    if (!env.count(entry.substr(0, entry.find('=')))) envText.push_back(entry);
  }
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers refer into the strings of envText, so that vector must not change after this.
  // Both arrays are finished before the fork, leaving the child nothing to allocate.
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText{std::string(XQ_PROGRAM_DIR) + "/zovgpud"};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // The group changes first: once setuid has given up root, setgid would be refused. The same
    // number serves as user and group.
    if (uid != static_cast<uid_t>(-1) && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  daemons.push_back(child);
  const std::string path = socket.empty() ? ownSocket() : socket;
  // Up to 300 probes 10 ms apart, about three seconds. A timeout is reported by the EXPECT below,
  // and the child is already in daemons, so TearDown still stops it.
  for (int i = 0; i < 300 && !listening(path); ++i) sleepMs(10);
  EXPECT_TRUE(listening(path)) << path;
  return child;
}

pid_t GpuTest::startOwnDaemon(const std::map<std::string, std::string>& env) {
  const pid_t d = startDaemon({"-pid", std::to_string(pid), "-nofork"}, env);
  xqk::setOptionInt64("ZOVGPUD.STARTID", pid);
  return d;
}

void GpuTest::stopDaemon(pid_t d) {
  kill(d, SIGTERM);
  int st = 0;
  waitpid(d, &st, 0);
  daemons.erase(std::remove(daemons.begin(), daemons.end(), d), daemons.end());
}

GpuExtension* GpuTest::load() {
  // Tests of the own daemon never reach the shared one, which a test
  // program of the shared paths may be running: a marker without a daemon
  // sends the start-up straight to this process's own socket.
  if (ownOnly && xqk::optionInt64("ZOVGPUD.STARTID") == 0) xqk::setOptionInt64("ZOVGPUD.STARTID", 1);
  // Overwrites mod, so a test that loads twice must keep the first pointer itself. A failed load
  // leaves mod null, which makes unload() do nothing.
  mod = reinterpret_cast<GpuExtension*>(
      xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(h, xq::wide(U"xqzovgpu"), 8, nullptr));
  return mod;
}

void GpuTest::unload() {
  if (mod) xq::destroyObject(mod);
  mod = nullptr;
}

std::vector<Recorded> GpuTest::recorded() const {
  std::ifstream in(recordPath, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Recorded> out;
  size_t at = 0;
  // A missing file reads as empty and gives no entries, and an incomplete request at the end is
  // ignored. A registration with recordCount 2 moves the position by one request and two device
  // records.
  while (at + sizeof(GpuDaemonRequest) <= bytes.size()) {
    Recorded r{};
    std::memcpy(&r.request, bytes.data() + at, sizeof r.request);
    at += sizeof r.request;
    if (r.request.command == kCmdRegister) {
      for (uint32_t i = 0; i < r.request.recordCount && at + sizeof(GpuDeviceRecord) <= bytes.size(); ++i) {
        GpuDeviceRecord d;
        std::memcpy(&d, bytes.data() + at, sizeof d);
        at += sizeof d;
        r.devices.push_back(d);
      }
    }
    out.push_back(r);
  }
  return out;
}

std::vector<uint32_t> GpuTest::recordedCommands() const {
  std::vector<uint32_t> out;
  for (const Recorded& r : recorded()) out.push_back(r.request.command);
  return out;
}

void GpuTest::clearRecord() const { unlink(recordPath.c_str()); }

bool processGone(pid_t p, int waitMs) {
  // With waitMs 3000 this makes 301 checks, with 0 just one. waitpid notices and reaps a child of
  // this process; kill with signal 0 covers a process that is no child or was reaped before.
  for (int i = 0; i <= waitMs / 10; ++i) {
    int st = 0;
    if (waitpid(p, &st, WNOHANG) == p) return true;
    if (kill(p, 0) != 0 && errno == ESRCH) return true;
    sleepMs(10);
  }
  return false;
}

namespace {
int connectTo(const std::string& socket) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(s);
    return -1;
  }
  return s;
}
}  // namespace

bool listening(const std::string& socket) {
  const int s = connectTo(socket);
  if (s < 0) return false;
  close(s);  // the daemon reads a short request and goes on
  return true;
}

void shutDownAt(const std::string& socket) {
  const int s = connectTo(socket);
  if (s < 0) return;
  GpuDaemonRequest rq{};
  rq.magic = kRequestMagic;
  rq.version = kRequestVersion;
  rq.command = kCmdShutdown;
  (void)!write(s, &rq, sizeof rq);
  close(s);
  // Waits up to about a second for the socket to fall silent, so that a caller can remove the path
  // or start another daemon there.
  for (int i = 0; i < 100 && listening(socket); ++i) sleepMs(10);
}

std::vector<std::string> commandLine(pid_t p) {
  std::ifstream in("/proc/" + std::to_string(p) + "/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find('\0', start);
    // Without a closing zero, end is npos and substr cuts the length at the end of the text. The
    // bytes a, zero, b, zero give "a" and "b" with no empty entry after them.
    out.push_back(all.substr(start, end - start));
    start = end == std::string::npos ? all.size() : end + 1;
  }
  return out;
}

}  // namespace gputest
