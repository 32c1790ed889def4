// The stand-in local GPU daemon: hands out the GPUs its clients register,
// one request per Unix-socket connection, in fixed-size host-order records.
//
//   zovgpud [-pid N] [-nofork]
//
// With -pid N it listens on "/tmp/zovgpud_socket_N" (the daemon of process
// N), otherwise on the shared "/var/tmp/zovgpud_socket", or on
// "/var/tmp/zovgpud/zovgpud_socket" when KUBERNETES_SERVICE_HOST is set. It
// always stays in the foreground. A stale socket file is removed before
// listening and its own at exit.
//
// Test switches, from the environment:
//   ZOVGPUD_PING_CODE=n       answer a ping with n in place of 8192
//   ZOVGPUD_CLOSE_HALF=1      close halfway through every 72-byte reply
//   ZOVGPUD_ASK_REGISTER=1    answer the first reservation with 8200 even
//                             when devices are registered
//   ZOVGPUD_REFUSE_DEVICE=id  never give that device (8198)
//   ZOVGPUD_RELEASE_CODE=n    answer a release with n in place of 8195
//   ZOVGPUD_SILENT=cmd        never answer that command (the connection
//                             stays open until the client closes it)
//   ZOVGPUD_RECORD=path       append every request (104 bytes) and every
//                             block of device records read to that file
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The daemon's own view of the records (kept apart from the client's so a
// layout slip on either side shows in the tests).
struct Request {
  uint32_t magic, version, command, deviceId;
  uint8_t identity[32];
  uint32_t count;
  uint8_t reservationId[36];
  int64_t pid;
  uint32_t records;
  uint8_t zero[4];
};
static_assert(sizeof(Request) == 104 && offsetof(Request, pid) == 88 && offsetof(Request, records) == 96);

struct Grant {
  uint32_t code, deviceId;
  uint8_t identity[32];
  uint32_t value1;
  uint32_t unread1;
  uint64_t value2, value3;
  uint32_t value4;
  uint32_t unread2;
};
static_assert(sizeof(Grant) == 72 && offsetof(Grant, value1) == 40 && offsetof(Grant, value2) == 48 &&
              offsetof(Grant, value4) == 64);

struct Device {
  uint32_t id;
  uint8_t identity[32];
};
static_assert(sizeof(Device) == 36);

enum : uint32_t {
  kMagic = 0x111157,
  kPing = 4096, kReserve = 4099, kReserveDevice = 4100, kRelease = 4101, kShutdown = 4104, kRegister = 4105,
  kOk = 8192, kGranted = 8194, kReleased = 8195, kDeviceError = 8198, kRegisterFirst = 8200,
};

std::string g_socketPath;
std::vector<Device> g_devices;
std::map<uint32_t, bool> g_reserved;  // device id -> in use
uint32_t g_sequence = 0;
bool g_askRegister = false;

long envNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 0) : fallback;
}

void recordBytes(const void* data, size_t n) {
  const char* path = std::getenv("ZOVGPUD_RECORD");
  if (!path || !*path || n == 0) return;
  if (FILE* f = std::fopen(path, "ab")) {
    std::fwrite(data, 1, n, f);
    std::fclose(f);
  }
}

bool readAll(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t r = recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool writeAll(int fd, const void* buf, size_t n) {
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool sendCode(int fd, uint32_t code, size_t size) {
  uint8_t reply[8] = {};
  std::memcpy(reply, &code, sizeof code);
  return writeAll(fd, reply, size);
}

// The register exchange after its request: 8192, the records, 8192.
bool registerDevices(int fd, const Request& rq) {
  if (rq.records > 1024 || !sendCode(fd, kOk, 8)) return false;
  std::vector<Device> devices(rq.records);
  if (rq.records > 0 && !readAll(fd, devices.data(), devices.size() * sizeof(Device))) return false;
  recordBytes(devices.data(), devices.size() * sizeof(Device));
  g_devices = devices;
  for (const Device& d : g_devices) g_reserved.emplace(d.id, false);
  return sendCode(fd, kOk, 8);
}

const Device* findDevice(uint32_t id) {
  for (const Device& d : g_devices)
    if (d.id == id) return &d;
  return nullptr;
}

bool sendGrant(int fd, const Grant& g) {
  if (envNumber("ZOVGPUD_CLOSE_HALF", 0) != 0) {
    writeAll(fd, &g, sizeof g / 2);
    return false;
  }
  return writeAll(fd, &g, sizeof g);
}

Grant grantFor(const Device& d, const Request& rq) {
  Grant g{};
  g.code = kGranted;
  g.deviceId = d.id;
  std::memcpy(g.identity, d.identity, sizeof g.identity);
  ++g_sequence;
  g.value1 = 0x10000u + g_sequence;
  g.unread1 = 0xEEEEEEEEu;
  g.value2 = 0x0123456789AB0000ull + g_sequence;
  g.value3 = static_cast<uint64_t>(rq.pid);
  g.value4 = 0x4000u + d.id;
  g.unread2 = 0xEEEEEEEEu;
  g_reserved[d.id] = true;
  return g;
}

bool refused(uint32_t id) { return envNumber("ZOVGPUD_REFUSE_DEVICE", -1) == static_cast<long>(id); }

Grant refusal() {
  Grant g{};
  g.code = kDeviceError;
  return g;
}

void reserve(int fd, const Request& first) {
  Request rq = first;
  if (g_devices.empty() || g_askRegister) {
    g_askRegister = false;
    Grant ask{};
    ask.code = kRegisterFirst;
    if (!writeAll(fd, &ask, sizeof ask)) return;
    Request reg;
    if (!readAll(fd, &reg, sizeof reg)) return;
    recordBytes(&reg, sizeof reg);
    if (reg.magic != kMagic || reg.command != kRegister || !registerDevices(fd, reg)) return;
  }
  const uint32_t wanted = rq.count == 0 ? 1 : rq.count;
  std::vector<const Device*> free;
  for (const Device& d : g_devices)
    if (!g_reserved[d.id] && !refused(d.id)) free.push_back(&d);
  if (free.size() < wanted) {
    sendGrant(fd, refusal());
    return;
  }
  sendGrant(fd, grantFor(*free[0], rq));
  for (uint32_t i = 1; i < wanted; ++i) g_reserved[free[i]->id] = true;
}

void reserveDevice(int fd, const Request& rq) {
  const Device* d = findDevice(rq.deviceId);
  if (!d || g_reserved[d->id] || refused(d->id) || std::memcmp(d->identity, rq.identity, sizeof rq.identity) != 0) {
    sendGrant(fd, refusal());
    return;
  }
  sendGrant(fd, grantFor(*d, rq));
}

void release(int fd, const Request& rq) {
  g_reserved[rq.deviceId] = false;
  const uint32_t code = static_cast<uint32_t>(envNumber("ZOVGPUD_RELEASE_CODE", kReleased));
  sendCode(fd, code, 4);
}

// Waits until the client closes the connection.
void stayQuiet(int fd) {
  char c;
  while (recv(fd, &c, 1, 0) > 0 || errno == EINTR) {
  }
}

// Serves one connection; false when the daemon is to end.
bool serve(int fd) {
  Request rq;
  if (!readAll(fd, &rq, sizeof rq)) return true;
  recordBytes(&rq, sizeof rq);
  if (rq.magic != kMagic) return true;
  if (envNumber("ZOVGPUD_SILENT", -1) == static_cast<long>(rq.command)) {
    stayQuiet(fd);
    return true;
  }
  switch (rq.command) {
    case kPing:
      sendCode(fd, static_cast<uint32_t>(envNumber("ZOVGPUD_PING_CODE", kOk)), 4);
      return true;
    case kReserve:
      reserve(fd, rq);
      return true;
    case kReserveDevice:
      reserveDevice(fd, rq);
      return true;
    case kRelease:
      release(fd, rq);
      return true;
    case kRegister:
      registerDevices(fd, rq);
      return true;
    case kShutdown:
      return false;
    default:
      return true;
  }
}

void removeSocket() {
  if (!g_socketPath.empty()) unlink(g_socketPath.c_str());
}

void onSignal(int) {
  removeSocket();
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  long pid = 0;
  bool ownDaemon = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-pid") == 0 && i + 1 < argc) {
      pid = std::strtol(argv[++i], nullptr, 10);
      ownDaemon = true;
    } else if (std::strcmp(argv[i], "-nofork") != 0) {
      std::fprintf(stderr, "zovgpud: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (ownDaemon) {
    g_socketPath = "/tmp/zovgpud_socket_" + std::to_string(pid);
  } else if (std::getenv("KUBERNETES_SERVICE_HOST")) {
    mkdir("/var/tmp/zovgpud", 0755);
    g_socketPath = "/var/tmp/zovgpud/zovgpud_socket";
  } else {
    g_socketPath = "/var/tmp/zovgpud_socket";
  }
  g_askRegister = envNumber("ZOVGPUD_ASK_REGISTER", 0) != 0;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (g_socketPath.size() >= sizeof addr.sun_path) return 2;
  std::memcpy(addr.sun_path, g_socketPath.c_str(), g_socketPath.size() + 1);
  const int ls = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ls < 0) return 1;
  unlink(g_socketPath.c_str());
  if (bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(ls, 16) != 0) {
    std::perror("zovgpud");
    return 1;
  }
  signal(SIGTERM, onSignal);
  signal(SIGINT, onSignal);
  signal(SIGPIPE, SIG_IGN);
  for (;;) {
    const int fd = accept(ls, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const bool goOn = serve(fd);
    close(fd);
    if (!goOn) break;
  }
  close(ls);
  removeSocket();
  return 0;
}
