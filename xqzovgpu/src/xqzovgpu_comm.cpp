// Connections to the local GPU daemon and the exchanges over them.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gpucomm.h"
#include "xq/chars.h"
#include "xq/log.h"
#include "xq/uuid.h"
#include "xqnvgpuutl.h"

// The POSIX form, which returns an error number and fills the buffer. The strerror_r used in
// hostMessage is the GNU form, which returns the text's address instead, so the two cannot be
// swapped.
extern "C" int __xpg_strerror_r(int errnum, char* buf, size_t buflen);

using namespace xq;

namespace gpu {

namespace {

constexpr char kSourceFile[] = "XQPOSxqzovgpu_comm";

// Read from the steady clock, so setting the system time neither shortens nor stretches an
// exchange.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The bound of one exchange: the time-out the connection was made with,
// kept on its socket as its send and receive time-outs.
int64_t boundOf(int fd) {
  timeval tv{};
  socklen_t len = sizeof tv;
  // A socket time-out of zero means wait forever, so it is replaced by the default bound, as is a
  // failed query.
  if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0 || (tv.tv_sec == 0 && tv.tv_usec == 0))
    return kExchangeTimeoutMs;
  // Seconds and microseconds become milliseconds: 1 s and 500000 us give 1500.
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// After a partial transfer: false when the exchange's bound has passed,
// else the socket's time-outs shrink to what is left of it.
bool timeLeft(int fd, int64_t start) {
  const int64_t left = start + boundOf(fd) - nowMs();
  // Stopping at 0 also keeps a zero time-out from being set below, which the socket would take as
  // no limit at all.
  if (left <= 0) return false;
  // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us.
  timeval tv{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return true;
}

// Sends or receives the whole buffer within the socket's bound; false with
// errno set (ETIMEDOUT when the bound ran out, 0 when the peer closed).
template <class Io>
bool transfer(int fd, char* p, size_t length, Io io) {
  // Stream sockets may move fewer bytes than asked for, so the loop advances by what each call
  // moved until nothing is left. Sending and receiving differ only in io.
  const int64_t start = nowMs();
  while (length > 0) {
    const ssize_t n = io(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    // A socket whose time-out expires reports EAGAIN, which would read as a misleading text in the
    // journal.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) errno = ETIMEDOUT;
    // An orderly close leaves errno as it was. Clearing it makes logErrorStatus write the status
    // alone, without the text of some older error.
    if (n == 0) errno = 0;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
    // The bound is tested only while bytes are missing, so a transfer whose last piece arrives
    // late still succeeds.
    if (length > 0 && !timeLeft(fd, start)) {
      errno = ETIMEDOUT;
      return false;
    }
  }
  return true;
}

void logEmitStatus(XQLogger* logger, const char* line, XQStatus status, va_list ap) {
  if (!logEnabled(logger, XQ_LOG_ERROR)) return;
  va_list copy;
  // Capturing consumes the argument list; working on a copy leaves the caller's own list usable.
  // When the capture yields nothing, no line is written.
  va_copy(copy, ap);
  void* captured = slotFn<LogCaptureFn>(words(logger)[LOGGER_OPS], LOGOP_CAPTURE)(logger, status, copy);
  va_end(copy);
  if (captured) logEmit(logger, XQ_LOG_ERROR, line, kSourceFile, nullptr, captured);
}

GpuDaemonRequest request(const GpuExtension* mod, uint32_t command) {
  // The record goes out as raw bytes, so it starts zeroed and fields that a command does not set
  // travel as 0.
  GpuDaemonRequest rq{};
  rq.magic = kRequestMagic;
  rq.version = kRequestVersion;
  rq.command = command;
  rq.processId = mod->processId;
  return rq;
}

// Blocks come zero-filled and live until they are handed back or the pool is destroyed with the
// object.
void* poolAlloc(GpuExtension* mod, size_t size) {
  return slotFn<PoolAllocFn>(mod->pool, POOL_ALLOC)(mod->pool, size, POOL_ZERO_FILL);
}

GpuReservation* buildReservation(GpuExtension* mod, const GpuDaemonReply72& reply, const GpuDaemonRequest& rq) {
  auto* r = static_cast<GpuReservation*>(poolAlloc(mod, sizeof(GpuReservation)));
  if (!r) return nullptr;
  r->value2 = reply.value2;
  r->value3 = reply.value3;
  r->value1 = reply.value1;
  r->value4 = reply.value4;
  r->deviceId = reply.deviceId;
  // Taken from the request, not the reply: this is the id made on this side, and
  // releaseReservation must send the same bytes again.
  std::memcpy(r->reservationId, rq.reservationId, sizeof r->reservationId);
  std::memcpy(r->identity, reply.identity, sizeof r->identity);
  return r;
}

// One connection: closed when it goes out of scope.
struct Connection {
  GpuExtension* mod;
  // Starts as no socket, so a connection that was never made closes nothing. Zero would not do, as
  // it is a valid descriptor.
  int fd = kNoSocket;
  explicit Connection(GpuExtension* m) : mod(m) {}
  ~Connection() { closeCommunication(mod, &fd); }
};

}  // namespace

// Chooses the daemon for each connection from the flags findDaemon settled. The shared name is
// fixed, with a variant for Kubernetes; otherwise the process id is appended, so process 1234 gets
// the base name followed by _1234.
void socketPath(const GpuExtension* mod, char (&path)[108]) {
  if (mod->sharedDaemon)
    std::snprintf(path, sizeof path, "%s", mod->kubernetes ? kSharedSocketKubernetes : kSharedSocket);
  else
    std::snprintf(path, sizeof path, "%s_%ld", kOwnSocketBase, static_cast<long>(mod->processId));
}

// Writes up to two entries: the status with its arguments, then the text of errnum; a 0 leaves out
// that half. An empty context, as pingDaemon passes, silences both. errnum comes by value, so the
// logging calls cannot change it.
void logErrorStatus(GpuErrorContext* ctx, int errnum, XQStatus status, ...) {
  if (!ctx || (!ctx->journal && !ctx->logger)) return;
  if (status != 0) {
    va_list ap;
    va_start(ap, status);
    if (ctx->journal) {
      va_list copy;
      // The journal and the logger each walk the arguments, and a list can be walked only once, so
      // the journal gets a copy.
      va_copy(copy, ap);
      slotFn<JnlStatusToJnlFn>(ctx->journal, JNL_STATUS_TO_JNL)(ctx->journal, XQ_SEV_ERROR, status, copy);
      va_end(copy);
    }
    if (ctx->logger) logEmitStatus(ctx->logger, "210", status, ap);
    va_end(ap);
  }
  if (errnum != 0) {
    char text[2048];
    // Returns 0 on success; when there is no text for the number, the branch below writes the
    // number itself.
    if (__xpg_strerror_r(errnum, text, sizeof text) == 0) {
      if (ctx->journal) xqlMessageToJnl(ctx->journal, XQ_SEV_ERROR, wide(U"%hs"), 0, text);
      if (logEnabled(ctx->logger, XQ_LOG_ERROR))
        if (void* m = LoggerRender(ctx->logger, wide(U"%hs"), 0, text))
          logEmit(ctx->logger, XQ_LOG_ERROR, "248", kSourceFile, m, nullptr);
    } else {
      if (ctx->journal) xqlMessageToJnl(ctx->journal, XQ_SEV_ERROR, wide(U"Errno value: %d"), 0, errnum);
      if (logEnabled(ctx->logger, XQ_LOG_ERROR))
        if (void* m = LoggerRender(ctx->logger, wide(U"Errno value: %d"), 0, errnum))
          logEmit(ctx->logger, XQ_LOG_ERROR, "238", kSourceFile, m, nullptr);
    }
  }
}

// On success *fd is an open socket that the caller must close; on every failure it is kNoSocket
// and nothing stays open. The callers here pass the fd of a Connection, whose destructor closes
// it.
XQStatus initCommunication(GpuExtension* mod, GpuErrorContext* ctx, int* fd, int timeoutMs) {
  *fd = kNoSocket;
  // Close-on-exec keeps the socket from leaking into programs the host process starts, where an
  // inherited copy would hold the connection open.
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    logErrorStatus(ctx, errno, kSocketFailed);
    return kSocketFailed;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socketPath(mod, addr.sun_path);
  static_assert(sizeof(sockaddr_un) == kSocketAddressLength);
  // Set before connecting, because on Linux the send time-out also limits how long connect waits.
  // For 2500 ms the fields are 2 and 500000.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), kSocketAddressLength) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    close(s);
    logErrorStatus(ctx, err, kConnectFailed);
    return kConnectFailed;
  }
  // Only root or this process's own user may play the daemon: anyone can
  // make a socket under these names.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || (peer.uid != 0 && peer.uid != geteuid())) {
    close(s);
    // Logged without an errno: when the query worked but the user is wrong, errno says nothing
    // about the refusal.
    logErrorStatus(ctx, 0, kConnectFailed);
    return kConnectFailed;
  }
  *fd = s;
  return 0;
}

XQStatus sendData(GpuExtension*, GpuErrorContext* ctx, int fd, const void* data, size_t length) {
  // Without MSG_NOSIGNAL, sending to a daemon that has gone would raise SIGPIPE, which by default
  // ends the host process. With it the send fails and is logged.
  auto io = [](int s, char* p, size_t n) { return send(s, p, n, MSG_NOSIGNAL); };
  // The cast only fits the signature transfer shares with receiving; send does not write to the
  // buffer.
  if (transfer(fd, const_cast<char*>(static_cast<const char*>(data)), length, io)) return 0;
  logErrorStatus(ctx, errno, kSendFailed);
  return kSendFailed;
}

XQStatus recvData(GpuExtension*, GpuErrorContext* ctx, int fd, void* buffer, size_t length) {
  auto io = [](int s, char* p, size_t n) { return recv(s, p, n, 0); };
  // Succeeds only with all length bytes. After a failure the buffer may be partly filled, so
  // callers must not look at the reply.
  if (transfer(fd, static_cast<char*>(buffer), length, io)) return 0;
  // errno 0: the daemon closed the connection early.
  logErrorStatus(ctx, errno, kRecvFailed);
  return kRecvFailed;
}

void closeCommunication(GpuExtension*, int* fd) {
  // The test is for 0 and above, so descriptor 0 is closed too. Resetting *fd makes a second call
  // harmless.
  if (fd && *fd >= 0) close(*fd);
  if (fd) *fd = kNoSocket;
}

void makeReservationId(GpuExtension* mod, uint8_t (&id)[kReservationIdBytes]) {
  // The id stays all zero if any step below fails. The reservation goes ahead regardless, and the
  // release sends the same zeros.
  std::memset(id, 0, sizeof id);
  XQHndlp h = Exported_XQHandle;
  uint8_t uuid[16];
  if (!h || service<UuidGenerateFn>(h, K_UUID_GENERATE)(h, uuid) != 0) return;
  XQChar text[36];
  if (xqUuidToStr(uuid, text) != 0) return;
  // 8-4-4-4-12 regrouped as 8-4-4-2-2-12 in a 36-character field: the last
  // group keeps 11 digits.
  XQChar field[kReservationIdBytes];
  // The offsets step over the dashes of the source text, at 8, 13, 18 and 23, and its fourth group
  // is split at 19 and 21. In full, 32 digits and 5 dashes would need 37 characters, one more than
  // the field has.
  const int64_t n = xqzscat(field, kReservationIdBytes, U'-', 6, text, int64_t{8}, text + 9, int64_t{4},
                            text + 14, int64_t{4}, text + 19, int64_t{2}, text + 21, int64_t{2}, text + 24,
                            int64_t{12});
  if (n != static_cast<int64_t>(kReservationIdBytes) || !mod->transcoderOut) return;
  uint8_t out[kReservationIdBytes];
  int64_t written = 0;
  // Each of the 36 characters must become exactly one byte. Writing to out first means a failed or
  // short conversion leaves no half-written id.
  if (mod->transcoderOut->transcode(mod->transcoderOut, field, sizeof field, out, sizeof out, &written, nullptr) != 0 ||
      written != static_cast<int64_t>(sizeof out))
    return;
  std::memcpy(id, out, sizeof id);
}

bool pingDaemon(GpuExtension* mod) {
  // No journal and no logger: a missing daemon is an ordinary outcome while findDaemon tries its
  // sockets.
  GpuErrorContext quiet{};
  Connection c(mod);
  if (initCommunication(mod, &quiet, &c.fd, kPingTimeoutMs) != 0) return false;
  // Built by hand rather than through request, so the version and process id stay 0 in a ping.
  GpuDaemonRequest rq{};
  rq.magic = kRequestMagic;
  rq.command = kCmdPing;
  GpuDaemonReply4 reply{};
  return sendData(mod, &quiet, c.fd, &rq, sizeof rq) == 0 && recvData(mod, &quiet, c.fd, &reply, sizeof reply) == 0 &&
         reply.code == kReplyOk;
}

// Runs in two rounds on one connection: the request with the record count and its answer, then the
// records and a second answer. Both answers must be kReplyOk.
bool registerDevices(GpuExtension* mod, GpuErrorContext* ctx, int fd) {
  GpuDaemonRequest rq = request(mod, kCmdRegister);
  rq.recordCount = static_cast<uint32_t>(mod->deviceCount);
  GpuDaemonReply8 reply{};
  if (sendData(mod, ctx, fd, &rq, sizeof rq) != 0 || recvData(mod, ctx, fd, &reply, sizeof reply) != 0 ||
      reply.code != kReplyOk)
    return false;
  const size_t bytes = static_cast<size_t>(mod->deviceCount) * sizeof(GpuDeviceRecord);
  // With no devices nothing is sent here, but the second answer is still awaited.
  if (bytes > 0 && sendData(mod, ctx, fd, mod->deviceList, bytes) != 0) return false;
  reply = {};
  return recvData(mod, ctx, fd, &reply, sizeof reply) == 0 && reply.code == kReplyOk;
}

bool checkForVisibleDevices(GpuExtension* mod, GpuErrorContext* ctx, int fd) {
  // The devices are listed once for each object; later calls reuse the list and only register it
  // again.
  if (!mod->devicesRead) {
    XQHndlp h = Exported_XQHandle;
    auto* utl = reinterpret_cast<XQNvGpuUtlExt*>(
        service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, wide(U"xqnvgpuutl"), 10, mod->journal));
    if (!utl) {
      xqlMessageToJnl(mod->journal, XQ_SEV_ERROR, wide(U"Could not load GPU utility extension"), 0);
      return false;
    }
    mod->devicesRead = 1;
    int32_t count = 0;
    // A failed or negative count is taken as no devices, and the registration goes on with an
    // empty list.
    if (utl->deviceCount(utl, &count, mod->journal) != 0 || count < 0) count = 0;
    bool ok = true;
    if (count > 0) {
      auto* list = static_cast<GpuDeviceRecord*>(poolAlloc(mod, static_cast<size_t>(count) * sizeof(GpuDeviceRecord)));
      if (!list) {
        xqlMessageToJnl(mod->journal, XQ_SEV_ERROR, wide(U"Error allocating memory for extension deviceList"), 0);
        ok = false;
      } else {
        // The utility writes its own record type straight into this list, so the two sizes must
        // match or entries after the first would be misplaced.
        static_assert(sizeof(XQNvGpuDevice) == sizeof(GpuDeviceRecord));
        if (utl->deviceList(utl, reinterpret_cast<XQNvGpuDevice*>(list), count, mod->journal) == 0) {
          // List and count are set together and only after a successful listing, so deviceCount
          // never covers unfilled records.
          mod->deviceList = list;
          mod->deviceCount = count;
        } else {
          slotFn<PoolFreeFn>(mod->pool, POOL_FREE)(mod->pool, list);
          ok = false;
        }
      }
    }
    // Released on success and failure alike; the records live in the pool and do not depend on it.
    destroyObject(utl);
    if (!ok) mod->devicesRead = 0;  // no records: every registration fails until a listing succeeds
    if (!ok) return false;
  }
  // A caller in the middle of a reservation passes its socket, because the daemon expects the
  // devices on that connection. At load there is none, and a connection is made for this exchange
  // alone.
  if (fd != kNoSocket) return registerDevices(mod, ctx, fd);
  Connection c(mod);
  return initCommunication(mod, ctx, &c.fd) == 0 && registerDevices(mod, ctx, c.fd);
}

GpuReservation* reserveGpus(GpuExtension* mod, GpuErrorContext* ctx, int32_t count) {
  GpuDaemonRequest rq = request(mod, kCmdReserve);
  rq.gpuCount = static_cast<uint32_t>(count);
  makeReservationId(mod, rq.reservationId);
  Connection c(mod);
  if (initCommunication(mod, ctx, &c.fd) != 0 || sendData(mod, ctx, c.fd, &rq, sizeof rq) != 0) return nullptr;
  GpuDaemonReply72 reply{};
  if (recvData(mod, ctx, c.fd, &reply, sizeof reply) != 0) return nullptr;
  // The daemon does not know the devices yet. They are sent on this same connection, and the
  // daemon then answers the original request, which is not sent again.
  if (reply.code == kReplyRegisterFirst) {
    if (!checkForVisibleDevices(mod, ctx, c.fd)) return nullptr;
    reply = {};
    if (recvData(mod, ctx, c.fd, &reply, sizeof reply) != 0) return nullptr;
  }
  // Any answer but a grant gives null without a log entry. The request is passed along because it
  // holds the reservation id.
  return reply.code == kReplyGranted ? buildReservation(mod, reply, rq) : nullptr;
}

GpuReservation* reserveDevice(GpuExtension* mod, GpuErrorContext* ctx, const GpuDeviceRecord& device) {
  GpuDaemonRequest rq = request(mod, kCmdReserveDevice);
  rq.deviceId = device.deviceId;
  std::memcpy(rq.identity, device.identity, sizeof rq.identity);
  makeReservationId(mod, rq.reservationId);
  Connection c(mod);
  if (initCommunication(mod, ctx, &c.fd) != 0 || sendData(mod, ctx, c.fd, &rq, sizeof rq) != 0) return nullptr;
  GpuDaemonReply72 reply{};
  if (recvData(mod, ctx, c.fd, &reply, sizeof reply) != 0) return nullptr;
  if (reply.code == kReplyGranted) return buildReservation(mod, reply, rq);
  // Only this answer is logged, with the device id as the message's argument. Other refusals just
  // return null.
  if (reply.code == kReplyDeviceError) logErrorStatus(ctx, 0, kDeviceRefused, static_cast<int32_t>(device.deviceId));
  return nullptr;
}

XQStatus releaseReservation(GpuExtension* mod, GpuErrorContext* ctx, const GpuReservation& reservation) {
  GpuDaemonRequest rq = request(mod, kCmdRelease);
  rq.deviceId = reservation.deviceId;
  std::memcpy(rq.identity, reservation.identity, sizeof rq.identity);
  std::memcpy(rq.reservationId, reservation.reservationId, sizeof rq.reservationId);
  Connection c(mod);
  // Each step runs only if the one before it succeeded, so the caller gets the status of the first
  // failure, such as kConnectFailed when the daemon is gone.
  XQStatus rc = initCommunication(mod, ctx, &c.fd);
  if (rc == 0) rc = sendData(mod, ctx, c.fd, &rq, sizeof rq);
  GpuDaemonReply4 reply{};
  if (rc == 0) rc = recvData(mod, ctx, c.fd, &reply, sizeof reply);
  if (rc != 0) return rc;
  // An answer other than kReplyReleased gives 1, distinct from the statuses of a failed exchange.
  // The reservation's memory is left to releaseGpu.
  return reply.code == kReplyReleased ? 0 : 1;
}

void shutDownDaemon(GpuExtension* mod) {
  GpuErrorContext quiet{};
  Connection c(mod);
  if (initCommunication(mod, &quiet, &c.fd) != 0) return;
  GpuDaemonRequest rq = request(mod, kCmdShutdown);
  // No answer is awaited and a failed send is ignored, so unloading does not wait for the daemon
  // to end.
  sendData(mod, &quiet, c.fd, &rq, sizeof rq);
}

}  // namespace gpu

// The system's text of an errno to the journal.
extern "C" XQ_EXPORT void hostMessage(void*, XQJnl* jnl, int errnum) {
  if (!jnl) return;
  char text[256];
  // The GNU form may return a fixed string and leave the buffer untouched, so msg has to be used
  // rather than text.
  const char* msg = strerror_r(errnum, text, sizeof text);
  xqlMessageToJnl(jnl, XQ_SEV_ERROR, xq::wide(U"%hs"), 0, msg);
}
