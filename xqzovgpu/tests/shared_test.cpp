// Start-up against the shared daemon's fixed sockets. These cases run in one
// program under a lock, since every process of the machine shares the paths.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "gpu_fixture.h"

using namespace gpu;
using namespace gputest;

namespace {

class SharedTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // Without this, load() would set a marker and the shared sockets would not be tried.
    ownOnly = false;
    for (const char* p : {kSharedSocket, kSharedSocketKubernetes}) {
      // Shut down before the path is removed: a daemon whose socket file is gone can no longer be
      // reached through it.
      if (listening(p)) shutDownAt(p);
      unlink(p);
    }
    xqk::clearOption("ZOVGPUD.STARTID");
  }
  void TearDown() override {
    // The module is destroyed while the shared daemon still runs. The base TearDown, called last,
    // reaps the daemons started by hand.
    unload();
    for (const char* p : {kSharedSocket, kSharedSocketKubernetes})
      if (listening(p)) shutDownAt(p);
    unsetenv("KUBERNETES_SERVICE_HOST");
    rmdir("/var/tmp/zovgpud");  // made by the daemon under Kubernetes; kept when not empty
    unlink((recordPath + ".shared").c_str());
    GpuTest::TearDown();
  }
};

TEST_F(SharedTest, SharedDaemonIsUsedAndLeftRunning) {
  // Started without -pid, and the socket is passed so that startDaemon waits at the shared path
  // instead of this process's own.
  startDaemon({"-nofork"}, {}, static_cast<uid_t>(-1), kSharedSocket);
  ASSERT_NE(load(), nullptr);
  EXPECT_EQ(mod->sharedDaemon, 1);
  EXPECT_EQ(mod->ownDaemon, 0);
  EXPECT_EQ(mod->daemonProcess, nullptr);
  EXPECT_FALSE(listening(ownSocket()));
  EXPECT_EQ(recordedCommands(), (std::vector<uint32_t>{kCmdPing, kCmdRegister}));
  GpuReservation* r = mod->reserveGpu(mod, &ctx, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(mod->releaseGpu(mod, &ctx, r), 0u);
  // Drops the start-up and reservation requests, so the empty list below shows that destroying the
  // module sends nothing to a daemon it did not start.
  clearRecord();
  unload();
  EXPECT_EQ(recordedCommands(), std::vector<uint32_t>{});
  EXPECT_TRUE(listening(kSharedSocket));
  EXPECT_EQ(xqk::optionInt64("ZOVGPUD.STARTID"), 0);
}

TEST_F(SharedTest, MarkerSkipsTheSharedDaemon) {
  // The two daemons write to different files, which tells apart which of them was asked.
  const std::string sharedRecord = recordPath + ".shared";
  unlink(sharedRecord.c_str());
  startDaemon({"-nofork"}, {{"ZOVGPUD_RECORD", sharedRecord}}, static_cast<uid_t>(-1), kSharedSocket);
  startOwnDaemon();
  ASSERT_NE(load(), nullptr);
  EXPECT_EQ(mod->ownDaemon, 1);
  EXPECT_EQ(mod->sharedDaemon, 0);
  // No file means no recorded request. The probes of startDaemon do connect to this daemon, but
  // they send no bytes and leave no record.
  EXPECT_FALSE(std::filesystem::exists(sharedRecord));
  EXPECT_EQ(recordedCommands(), (std::vector<uint32_t>{kCmdPing, kCmdRegister}));
}

TEST_F(SharedTest, NothingAnsweringStartsTheProgram) {
  ASSERT_NE(load(), nullptr);
  ASSERT_NE(mod->daemonProcess, nullptr);
  EXPECT_EQ(mod->ownDaemon, 1);
  EXPECT_EQ(commandLine(static_cast<pid_t>(mod->daemonProcess->pid)),
            (std::vector<std::string>{std::string(XQ_PROGRAM_DIR) + "/zovgpud", "-pid", std::to_string(pid),
                                      "-nofork"}));
  const auto lines = xqtest::linesOf("default");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].status, kDaemonStarted);
  EXPECT_EQ(lines[0].severity, 3);
  EXPECT_EQ(xqk::optionInt64("ZOVGPUD.STARTID"), pid);
}

TEST_F(SharedTest, ProgramNotFound) {
  xqk::setProgramSearchPath({});
  // Counted before the load and compared after it: a load that fails must give back every pool it
  // created.
  const size_t pools = xqk::livePools();
  EXPECT_EQ(load(), nullptr);
  const auto lines = xqtest::linesOf("default");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].status, kDaemonNotStarted);
  EXPECT_EQ(lines[0].severity, 4);
  EXPECT_EQ(lines[1].text, "Could not load GPU extension");
  EXPECT_EQ(xqk::livePools(), pools);
  EXPECT_FALSE(xqk::optionInt64("ZOVGPUD.STARTID"));
}

TEST_F(SharedTest, KubernetesSocket) {
  // Set before the daemon starts, which inherits it, and before the load, so both sides see the
  // same setting.
  setenv("KUBERNETES_SERVICE_HOST", "10.0.0.1", 1);
  startDaemon({"-nofork"}, {}, static_cast<uid_t>(-1), kSharedSocketKubernetes);
  ASSERT_NE(load(), nullptr);
  EXPECT_EQ(mod->kubernetes, 1);
  EXPECT_EQ(mod->sharedDaemon, 1);
  EXPECT_EQ(recordedCommands(), (std::vector<uint32_t>{kCmdPing, kCmdRegister}));
}

}  // namespace
