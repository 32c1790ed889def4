// Start-up and destruction on this process's own daemon socket. Every load
// finds a start marker, so the shared daemon is never asked.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "gpu_fixture.h"

using namespace gpu;
using namespace gputest;

namespace {

const std::string kProgram = std::string(XQ_PROGRAM_DIR) + "/zovgpud";

class StartupTest : public GpuTest {
 protected:
  static std::vector<std::string> defaultLines() {
    std::vector<std::string> out;
    for (const auto& l : xqtest::linesOf("default")) out.push_back(std::to_string(l.severity) + " " + l.text);
    return out;
  }
  // These statuses have no registered text here and are expected as their code in hex, padded to
  // eight digits: severity 3 with status 0x2A gives "3 0x0000002A".
  static std::string statusLine(int sev, XQStatus st) {
    char buf[32];
    snprintf(buf, sizeof buf, "%d 0x%08X", sev, st);
    return buf;
  }
};

TEST_F(StartupTest, StartsItsOwnDaemonAndShutsItDownAtDestroy) {
  ASSERT_NE(load(), nullptr);
  ASSERT_NE(mod->daemonProcess, nullptr);
  EXPECT_EQ(mod->ownDaemon, 1);
  EXPECT_EQ(mod->sharedDaemon, 0);
  EXPECT_EQ(mod->processId, pid);
  // Copied now, because daemonProcess cannot be read through mod once the module is destroyed, and
  // the number is needed after that.
  const pid_t daemon = static_cast<pid_t>(mod->daemonProcess->pid);
  EXPECT_EQ(commandLine(daemon), (std::vector<std::string>{kProgram, "-pid", std::to_string(pid), "-nofork"}));
  EXPECT_EQ(defaultLines(), std::vector<std::string>{statusLine(3, kDaemonStarted)});
  EXPECT_EQ(xqk::optionInt64("ZOVGPUD.STARTID"), pid);
  auto rec = recorded();
  // A lower bound, not an exact count: the number of pings depends on how soon the new daemon
  // answers. The registration must be the last request.
  ASSERT_GE(rec.size(), 2u);
  EXPECT_EQ(rec.back().request.command, kCmdRegister);
  EXPECT_EQ(rec.back().devices.size(), 2u);

  // A second instance finds the daemon through the marker and leaves it
  // running when destroyed.
  GpuExtension* first = mod;
  // load() replaces mod, so first holds the pointer to the starting instance until it is put back
  // below.
  ASSERT_NE(load(), nullptr);
  EXPECT_EQ(mod->daemonProcess, nullptr);
  EXPECT_EQ(mod->ownDaemon, 1);
  clearRecord();
  unload();
  EXPECT_EQ(recordedCommands(), std::vector<uint32_t>{});
  EXPECT_TRUE(listening(ownSocket()));

  // The starting instance sends the shut-down; the daemon ends and is
  // reaped, and the marker is cleared.
  mod = first;
  unload();
  EXPECT_TRUE(processGone(daemon));
  EXPECT_EQ(recordedCommands(), std::vector<uint32_t>{kCmdShutdown});
  EXPECT_FALSE(std::filesystem::exists(ownSocket()));
  EXPECT_EQ(xqk::optionInt64("ZOVGPUD.STARTID"), 0);
  // A later load starts a new daemon.
  ASSERT_NE(load(), nullptr);
  EXPECT_NE(mod->daemonProcess, nullptr);
}

TEST_F(StartupTest, Failures) {
  // An empty list of lines marks a case in which the load succeeds; otherwise the load must fail
  // and the journal must hold exactly these lines in this order.
  struct Case {
    const char* what;
    std::function<void(StartupTest*)> prepare;
    std::vector<std::string> lines;
  };
  const std::string failed = "4 Could not load GPU extension";
  const Case cases[] = {
      {"no program", [](StartupTest*) { xqk::setProgramSearchPath({}); }, {statusLine(4, kDaemonNotStarted), failed}},
      {"wrong ping code",
       [](StartupTest* t) {
         // With no program to be found, the module cannot start a daemon of its own after the one
         // started by hand has given the wrong code.
         xqk::setProgramSearchPath({});
         t->startOwnDaemon({{"ZOVGPUD_PING_CODE", "8193"}});
       },
       {statusLine(4, kDaemonNotStarted), failed}},
      {"no listing extension", [](StartupTest*) { xqk::failExtensionLoad("xqnvgpuutl"); },
       {statusLine(3, kDaemonStarted), "4 Could not load GPU utility extension", failed}},
      {"list fails", [](StartupTest*) { setenv("XQNVGPUUTL_FAIL", "list", 1); },
       {statusLine(3, kDaemonStarted), failed}},
      {"count fails: no devices", [](StartupTest*) { setenv("XQNVGPUUTL_FAIL", "count", 1); }, {}},
      {"device list allocation", [](StartupTest*) { xqk::failAllocation(2); },
       {statusLine(3, kDaemonStarted), "4 Error allocating memory for extension deviceList", failed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xqk::clearCaptures();
    clearRecord();
    // Undoes the empty search path that an earlier case may have left.
    xqk::setProgramSearchPath({XQ_PROGRAM_DIR});
    // Taken before the load, so that the comparison after unload() covers failed and successful
    // loads alike.
    const size_t pools = xqk::livePools();
    c.prepare(this);
    load();
    // Faults end before the checks, so that they cannot hit the unload or the next case.
    xqk::clearFaults();
    unsetenv("XQNVGPUUTL_FAIL");
    // Both sides must agree: mod is null exactly when the case lists lines.
    EXPECT_EQ(mod == nullptr, !c.lines.empty());
    EXPECT_EQ(defaultLines(), c.lines.empty() ? std::vector<std::string>{statusLine(3, kDaemonStarted)} : c.lines);
    // A failing count is no load error; the module comes up with zero devices.
    if (c.lines.empty()) EXPECT_EQ(mod->deviceCount, 0);
    unload();
    EXPECT_EQ(xqk::livePools(), pools);
    if (std::string(c.what) == "wrong ping code")  // one ping first, then three
      EXPECT_EQ(recordedCommands(), (std::vector<uint32_t>(4, kCmdPing)));
    // A failed load can leave a daemon on the socket, which would answer the next case and spoil
    // its expected lines.
    shutDownAt(ownSocket());
    while (!daemons.empty()) stopDaemon(daemons.back());
  }
}

TEST_F(StartupTest, DeviceCounts) {
  for (const char* n : {"0", "1", "4"}) {
    SCOPED_TRACE(n);
    // Must be set before the load, which starts a daemon and registers the devices found.
    setenv("XQNVGPUUTL_DEVICES", n, 1);
    clearRecord();
    ASSERT_NE(load(), nullptr);
    const auto rec = recorded();
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec.back().request.command, kCmdRegister);
    EXPECT_EQ(rec.back().devices.size(), static_cast<size_t>(atoi(n)));
    EXPECT_EQ(mod->deviceCount, atoi(n));
    // Holds for "0" as well: the module reports itself available although the registration carries
    // no device and the reservation below returns null.
    EXPECT_EQ(mod->isGpuAvailable(), 1);
    GpuReservation* r = mod->reserveGpu(mod, &ctx, 1);
    EXPECT_EQ(r != nullptr, atoi(n) > 0);
    if (r) mod->releaseGpu(mod, &ctx, r);
    unload();
  }
}

TEST_F(StartupTest, ProcessIdUnreadable) {
  xqk::clearOption("host.process_id");
  // Follows the -1 the module falls back to when the option is missing, so that ownSocket() names
  // the path its daemon uses. SetUp removed just the path with the real process id, hence the
  // unlink.
  pid = -1;
  unlink(ownSocket().c_str());
  ASSERT_NE(load(), nullptr);
  EXPECT_EQ(mod->processId, -1);
  EXPECT_EQ(ownSocket(), "/tmp/zovgpud_socket_-1");
  EXPECT_TRUE(listening(ownSocket()));
  EXPECT_EQ(commandLine(static_cast<pid_t>(mod->daemonProcess->pid)),
            (std::vector<std::string>{kProgram, "-pid", "-1", "-nofork"}));
  GpuReservation* r = mod->reserveGpu(mod, &ctx, 1);
  ASSERT_NE(r, nullptr);
  mod->releaseGpu(mod, &ctx, r);
  // Pings are left out of the comparison; the registration and the reservation requests must carry
  // -1.
  for (const Recorded& rec : recorded())
    if (rec.request.command != kCmdPing) EXPECT_EQ(rec.request.processId, -1);
}

TEST_F(StartupTest, ProgramInAFolderWithBlanks) {
  // Blanks and a semicolon would split the path if the command went through a shell. The argument
  // vector below shows that it arrives as a single argument.
  const std::string dir = "/tmp/zovgpud test " + std::to_string(getpid()) + "; echo x";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(kProgram, dir + "/zovgpud", std::filesystem::copy_options::overwrite_existing);
  xqk::setProgramSearchPath({dir});
  ASSERT_NE(load(), nullptr);
  EXPECT_EQ(commandLine(static_cast<pid_t>(mod->daemonProcess->pid)),
            (std::vector<std::string>{dir + "/zovgpud", "-pid", std::to_string(pid), "-nofork"}));
  // Ends the daemon before the folder holding its program is removed.
  unload();
  std::filesystem::remove_all(dir);
}

}  // namespace
