// Reservations, releases and misbehaving daemons, against a stand-in daemon
// on this test process's own socket.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>

#include "gpu_fixture.h"

using namespace gpu;
using namespace gputest;

namespace {

const std::string kIdentity0 = "GPU-" + std::string(27, '0') + "0";
const std::string kIdentity1 = "GPU-" + std::string(27, '0') + "1";

class ExchangeTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    xqk::addMessage(kDeviceRefused, "device %d refused");
  }
  // Loads the module against a daemon of this process started by hand.
  void loadWith(const std::map<std::string, std::string>& env = {}) {
    startOwnDaemon(env);
    ASSERT_NE(load(), nullptr);
    clearRecord();
  }
  std::vector<XQStatus> callerStatuses() { return xqtest::statusesOf("caller"); }
};

TEST_F(ExchangeTest, GrantBuildsTheReservationFromTheReply) {
  loadWith();
  // Start-up registered both devices.
  GpuReservation* r = mod->reserveGpu(mod, &ctx, 1);
  ASSERT_NE(r, nullptr);
  const auto rec = recorded();
  ASSERT_EQ(rec.size(), 1u);
  const GpuDaemonRequest& rq = rec[0].request;
  EXPECT_EQ(rq.magic, kRequestMagic);
  EXPECT_EQ(rq.version, 2u);
  EXPECT_EQ(rq.command, kCmdReserve);
  EXPECT_EQ(rq.gpuCount, 1u);
  EXPECT_EQ(rq.processId, pid);
  EXPECT_EQ(rq.deviceId, 0u);
  EXPECT_EQ(text(rq.identity, 32), std::string(32, '\0'));
  EXPECT_EQ(rq.recordCount, 0u);
  // The stand-in numbers its grants: value 1 0x10000 + n, value 2
  // 0x0123456789AB0000 + n, value 3 the requester's process id, value 4
  // 0x4000 + the device id.
  EXPECT_EQ(r->deviceId, 0u);
  EXPECT_EQ(r->value1 & 0xFFFF0000u, 0x10000u);
  EXPECT_EQ(r->value2, 0x0123456789AB0000ull + (r->value1 & 0xFFFFu));
  EXPECT_EQ(r->value3, static_cast<uint64_t>(pid));
  EXPECT_EQ(r->value4, 0x4000u);
  EXPECT_EQ(text(r->identity, 32), kIdentity0);
  EXPECT_EQ(text(r->zero, 8), std::string(8, '\0'));
  EXPECT_EQ(text(r->reservationId, 36), text(rq.reservationId, 36));
  // A second reservation gets the other device; none is left for a third.
  GpuReservation* r2 = mod->reserveGpu(mod, &ctx, 1);
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(r2->deviceId, 1u);
  EXPECT_EQ(text(r2->identity, 32), kIdentity1);
  EXPECT_EQ(mod->reserveGpu(mod, &ctx, 1), nullptr);
  EXPECT_EQ(mod->releaseGpu(mod, &ctx, r), 0u);
  EXPECT_EQ(mod->releaseGpu(mod, &ctx, r2), 0u);
  EXPECT_EQ(mod->isGpuAvailable(), 1);
}

TEST_F(ExchangeTest, AskedToRegisterResendsTheDevicesOnTheSameConnection) {
  loadWith({{"ZOVGPUD_ASK_REGISTER", "1"}});
  GpuReservation* r = mod->reserveGpu(mod, &ctx, 1);
  ASSERT_NE(r, nullptr);
  const auto rec = recorded();
  ASSERT_EQ(rec.size(), 2u);  // the register request came in on the reservation's connection
  EXPECT_EQ(rec[0].request.command, kCmdReserve);
  EXPECT_EQ(rec[1].request.command, kCmdRegister);
  EXPECT_EQ(rec[1].request.recordCount, 2u);
  EXPECT_EQ(rec[1].request.processId, pid);
  ASSERT_EQ(rec[1].devices.size(), 2u);
  EXPECT_EQ(rec[1].devices[1].deviceId, 1u);
  EXPECT_EQ(text(rec[1].devices[1].identity, 32), kIdentity1);
  EXPECT_EQ(mod->releaseGpu(mod, &ctx, r), 0u);
}

// In a host that closed its standard input the first socket made is
// descriptor 0: it is closed after its exchange like any other, and a
// registration asked for inside a reservation goes on that same connection.
TEST_F(ExchangeTest, DescriptorZeroIsASocketLikeAnyOther) {
  startOwnDaemon({{"ZOVGPUD_ASK_REGISTER", "1"}});
  struct Stdin {
    int saved = dup(0);
    ~Stdin() {
      dup2(saved, 0);
      close(saved);
    }
  } stdinKept;
  ASSERT_GE(stdinKept.saved, 0);
  close(0);
  // Start-up registers the devices on a connection of its own.
  ASSERT_NE(load(), nullptr);
  EXPECT_EQ(fcntl(0, F_GETFD), -1) << "descriptor 0 left open";
  close(0);
  clearRecord();
  GpuReservation* r = mod->reserveGpu(mod, &ctx, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(fcntl(0, F_GETFD), -1) << "descriptor 0 left open";
  const auto rec = recorded();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[0].request.command, kCmdReserve);
  EXPECT_EQ(rec[1].request.command, kCmdRegister);
  EXPECT_EQ(mod->releaseGpu(mod, &ctx, r), 0u);
}

TEST_F(ExchangeTest, ReserveAGivenDevice) {
  loadWith({{"ZOVGPUD_REFUSE_DEVICE", "0"}});
  GpuReservation* r = mod->reserveGpuDeviceId(mod, &ctx, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->deviceId, 1u);
  auto rec = recorded();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].request.command, kCmdReserveDevice);
  EXPECT_EQ(rec[0].request.deviceId, 1u);
  EXPECT_EQ(text(rec[0].request.identity, 32), kIdentity1);
  EXPECT_EQ(rec[0].request.processId, pid);
  EXPECT_EQ(callerStatuses(), std::vector<XQStatus>{});

  // Refused: 0x94BFC006 with the id, no reservation.
  EXPECT_EQ(mod->reserveGpuDeviceId(mod, &ctx, 0), nullptr);
  const auto lines = xqtest::linesOf("caller");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].status, kDeviceRefused);
  EXPECT_EQ(lines[0].severity, 4);
  EXPECT_EQ(lines[0].text, "device 0 refused");

  // Not registered: no request at all.
  clearRecord();
  EXPECT_EQ(mod->reserveGpuDeviceId(mod, &ctx, 7), nullptr);
  EXPECT_EQ(mod->reserveGpuDeviceId(mod, &ctx, -1), nullptr);
  EXPECT_EQ(recorded().size(), 0u);
  EXPECT_EQ(mod->releaseGpu(mod, &ctx, r), 0u);
}

TEST_F(ExchangeTest, ReleaseAnswersAndAlwaysFreesTheReservation) {
  struct Case {
    const char* releaseCode;
    XQStatus result;
  };
  const Case cases[] = {{"8195", 0}, {"8198", 1}, {"0", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.releaseCode);
    loadWith({{"ZOVGPUD_RELEASE_CODE", c.releaseCode}});
    const size_t blocks = xqk::liveBlocks();
    GpuReservation* r = mod->reserveGpu(mod, &ctx, 1);
    ASSERT_NE(r, nullptr);
    uint8_t id[36];
    std::memcpy(id, r->reservationId, 36);
    EXPECT_EQ(xqk::liveBlocks(), blocks + 1);
    EXPECT_EQ(mod->releaseGpu(mod, &ctx, r), c.result);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    const auto rec = recorded();
    ASSERT_EQ(rec.size(), 2u);
    const GpuDaemonRequest& rel = rec[1].request;
    EXPECT_EQ(rel.command, kCmdRelease);
    EXPECT_EQ(rel.deviceId, 0u);
    EXPECT_EQ(text(rel.identity, 32), kIdentity0);
    EXPECT_EQ(text(rel.reservationId, 36), text(id, 36));
    EXPECT_EQ(rel.processId, pid);
    unload();
    stopDaemon(daemons.back());
  }
  // A failed exchange is returned, and the reservation still freed.
  loadWith();
  GpuReservation* r = mod->reserveGpu(mod, &ctx, 1);
  ASSERT_NE(r, nullptr);
  stopDaemon(daemons.back());
  const size_t blocks = xqk::liveBlocks();
  EXPECT_EQ(mod->releaseGpu(mod, &ctx, r), kConnectFailed);
  EXPECT_EQ(xqk::liveBlocks(), blocks - 1);
  EXPECT_EQ(mod->releaseGpu(mod, &ctx, nullptr), XQS_INVALID);
}

TEST_F(ExchangeTest, ReservationIdText) {
  loadWith();
  GpuReservation* r = mod->reserveGpu(mod, &ctx, 1);
  ASSERT_NE(r, nullptr);
  const std::string id = text(recorded()[0].request.reservationId, 36);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{2}-[0-9A-F]{2}-[0-9A-F]{11}")))
      << id;
  EXPECT_EQ(mod->releaseGpu(mod, &ctx, r), 0u);
  // No UUID: 36 zero bytes, sent back the same with the release.
  clearRecord();
  xqk::failUuid(0x803FC290);
  r = mod->reserveGpu(mod, &ctx, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(text(r->reservationId, 36), std::string(36, '\0'));
  EXPECT_EQ(mod->releaseGpu(mod, &ctx, r), 0u);
  const auto rec = recorded();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(text(rec[0].request.reservationId, 36), std::string(36, '\0'));
  EXPECT_EQ(text(rec[1].request.reservationId, 36), std::string(36, '\0'));
}

TEST_F(ExchangeTest, MisbehavingDaemons) {
  xqk::addMessage(kRecvFailed, "receive failed");
  // A close halfway through the grant.
  loadWith({{"ZOVGPUD_CLOSE_HALF", "1"}});
  EXPECT_EQ(mod->reserveGpu(mod, &ctx, 1), nullptr);
  EXPECT_EQ(callerStatuses(), std::vector<XQStatus>{kRecvFailed});
  unload();
  stopDaemon(daemons.back());

  // A daemon that never answers a reservation: the call returns within
  // the exchange bound.
  xqk::clearCaptures();
  loadWith({{"ZOVGPUD_SILENT", "4099"}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(mod->reserveGpu(mod, &ctx, 1), nullptr);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(took.count(), kExchangeTimeoutMs - 50);
  EXPECT_LT(took.count(), kExchangeTimeoutMs + 2000);
  const auto lines = xqtest::linesOf("caller");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].status, kRecvFailed);
  EXPECT_EQ(lines[1].text, strerror(ETIMEDOUT));
}

TEST_F(ExchangeTest, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a daemon under another user";
  loadWith();
  stopDaemon(daemons.back());
  startDaemon({"-pid", std::to_string(pid), "-nofork"}, {}, 65534);
  xqk::clearCaptures();
  EXPECT_EQ(mod->reserveGpu(mod, &ctx, 1), nullptr);
  EXPECT_EQ(callerStatuses(), std::vector<XQStatus>{kConnectFailed});
  EXPECT_EQ(recorded().size(), 0u);
}

}  // namespace
