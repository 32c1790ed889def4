// The GPU reservation module's records and its exchanges with the local GPU
// daemon: fixed-size host-order records over one Unix-socket connection per
// exchange.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xq/status.h"
#include "xq/transcoder.h"
#include "xqels.h"

namespace gpu {

// Statuses of the module.
inline constexpr XQStatus kSocketFailed = 0x94BFC001;
inline constexpr XQStatus kConnectFailed = 0x94BFC002;
inline constexpr XQStatus kSendFailed = 0x94BFC003;
inline constexpr XQStatus kRecvFailed = 0x94BFC004;
inline constexpr XQStatus kDeviceRefused = 0x94BFC006;   // insert: the device id
inline constexpr XQStatus kDaemonNotStarted = 0x94BFC00A;
inline constexpr XQStatus kDaemonStarted = 0x94BFC00B;

// Commands and reply codes.
enum : uint32_t {
  kRequestMagic = 0x111157,
  kRequestVersion = 2,
  kCmdPing = 4096,
  kCmdReserve = 4099,
  kCmdReserveDevice = 4100,
  kCmdRelease = 4101,
  kCmdShutdown = 4104,
  kCmdRegister = 4105,
  kReplyOk = 8192,
  kReplyGranted = 8194,
  kReplyReleased = 8195,
  kReplyDeviceError = 8198,
  kReplyRegisterFirst = 8200,
};

inline constexpr size_t kIdentityBytes = 32;
inline constexpr size_t kReservationIdBytes = 36;

struct GpuDaemonRequest {
  uint32_t magic;
  uint32_t version;
  uint32_t command;
  uint32_t deviceId;
  uint8_t identity[kIdentityBytes];
  uint32_t gpuCount;
  uint8_t reservationId[kReservationIdBytes];
  int64_t processId;
  uint32_t recordCount;
  uint8_t zero[4];
};
static_assert(sizeof(GpuDaemonRequest) == 104);
static_assert(offsetof(GpuDaemonRequest, version) == 4 && offsetof(GpuDaemonRequest, command) == 8 &&
              offsetof(GpuDaemonRequest, deviceId) == 12 && offsetof(GpuDaemonRequest, identity) == 16 &&
              offsetof(GpuDaemonRequest, gpuCount) == 48 && offsetof(GpuDaemonRequest, reservationId) == 52 &&
              offsetof(GpuDaemonRequest, processId) == 88 && offsetof(GpuDaemonRequest, recordCount) == 96 &&
              offsetof(GpuDaemonRequest, zero) == 100);

// The 4-byte and 8-byte replies: a code and, in the longer one, nothing read.
struct GpuDaemonReply4 {
  uint32_t code;
};
struct GpuDaemonReply8 {
  uint32_t code;
  uint8_t unread[4];
};
static_assert(sizeof(GpuDaemonReply4) == 4 && sizeof(GpuDaemonReply8) == 8);

// The 72-byte reply to a reservation.
struct GpuDaemonReply72 {
  uint32_t code;
  uint32_t deviceId;
  uint8_t identity[kIdentityBytes];
  uint32_t value1;
  uint8_t unread1[4];
  uint64_t value2;
  uint64_t value3;
  uint32_t value4;
  uint8_t unread2[4];
};
static_assert(sizeof(GpuDaemonReply72) == 72);
static_assert(offsetof(GpuDaemonReply72, deviceId) == 4 && offsetof(GpuDaemonReply72, identity) == 8 &&
              offsetof(GpuDaemonReply72, value1) == 40 && offsetof(GpuDaemonReply72, value2) == 48 &&
              offsetof(GpuDaemonReply72, value3) == 56 && offsetof(GpuDaemonReply72, value4) == 64);

// One visible GPU, as the listing extension reports it and as it goes to
// the daemon.
struct GpuDeviceRecord {
  uint32_t deviceId;
  uint8_t identity[kIdentityBytes];
};
static_assert(sizeof(GpuDeviceRecord) == 36 && offsetof(GpuDeviceRecord, identity) == 4);

// A reservation handed to the caller, who gives it back to releaseGpu.
struct GpuReservation {
  uint64_t value2;
  uint64_t value3;
  uint32_t value1;
  uint32_t value4;
  uint32_t deviceId;
  uint8_t zero[8];
  uint8_t reservationId[kReservationIdBytes];
  uint8_t identity[kIdentityBytes];
};
static_assert(sizeof(GpuReservation) == 104);
static_assert(offsetof(GpuReservation, value3) == 8 && offsetof(GpuReservation, value1) == 16 &&
              offsetof(GpuReservation, value4) == 20 && offsetof(GpuReservation, deviceId) == 24 &&
              offsetof(GpuReservation, zero) == 28 && offsetof(GpuReservation, reservationId) == 36 &&
              offsetof(GpuReservation, identity) == 72);

// The caller's journal and logger for the reports of an operation; either
// may be null.
struct GpuErrorContext {
  XQJnl* journal;
  XQLogger* logger;
};

// Socket paths.
inline constexpr char kSharedSocket[] = "/var/tmp/zovgpud_socket";
inline constexpr char kSharedSocketKubernetes[] = "/var/tmp/zovgpud/zovgpud_socket";
inline constexpr char kOwnSocketBase[] = "/tmp/zovgpud_socket";
inline constexpr int kSocketAddressLength = 110;

// How long one exchange may wait on the daemon: a ping is answered at once
// by a live daemon; a reservation may take the daemon a moment.
inline constexpr int kPingTimeoutMs = 500;
inline constexpr int kExchangeTimeoutMs = 3000;

struct GpuExtension;
typedef GpuReservation* (*ReserveGpuFn)(GpuExtension*, GpuErrorContext*, int32_t count);
typedef GpuReservation* (*ReserveGpuDeviceIdFn)(GpuExtension*, GpuErrorContext*, int32_t deviceId);
typedef XQStatus (*ReleaseGpuFn)(GpuExtension*, GpuErrorContext*, GpuReservation*);
typedef int32_t (*IsGpuAvailableFn)();

// The extension object: 840 bytes from the module pool.
struct GpuExtension {
  XQ_EXT_S hdr;
  ReserveGpuFn reserveGpu;                  // word 9
  ReserveGpuDeviceIdFn reserveGpuDeviceId;  // word 10
  ReleaseGpuFn releaseGpu;                  // word 11
  void* emptySlot;                          // word 12
  IsGpuAvailableFn isGpuAvailable;          // word 13
  XQPool* pool;
  XQTranscoder* transcoderIn;   // encoding 29 to XQChar
  XQTranscoder* transcoderOut;  // XQChar to encoding 29
  XQJnl* journal;
  XQElsExt* processRunner;
  XQElsProcess* daemonProcess;
  int32_t sharedDaemon;
  int32_t ownDaemon;
  int64_t processId;
  int32_t deviceCount;
  int32_t devicesRead;  // the listing was asked once
  GpuDeviceRecord* deviceList;
  uint8_t kubernetes;
  uint8_t reserved[840 - 193];
};
static_assert(sizeof(GpuExtension) == 840);
static_assert(offsetof(GpuExtension, reserveGpu) == 72 && offsetof(GpuExtension, isGpuAvailable) == 104 &&
              offsetof(GpuExtension, kubernetes) == 192);

// The socket of the daemon in use: shared or this process's own.
void socketPath(const GpuExtension* mod, char (&path)[108]);

// Connections. Every failure is reported to the context and returned. A
// connection not made, or closed, holds kNoSocket: descriptor 0 is a socket
// like any other in a host that closed its standard input.
inline constexpr int kNoSocket = -1;
XQStatus initCommunication(GpuExtension* mod, GpuErrorContext* ctx, int* fd, int timeoutMs = kExchangeTimeoutMs);
XQStatus sendData(GpuExtension* mod, GpuErrorContext* ctx, int fd, const void* data, size_t length);
XQStatus recvData(GpuExtension* mod, GpuErrorContext* ctx, int fd, void* buffer, size_t length);
void closeCommunication(GpuExtension* mod, int* fd);

// The error report: an errno's system text (when errnum is not 0), then the
// status with its inserts (when status is not 0), to the context's journal
// at severity 4 and its logger at level 6.
void logErrorStatus(GpuErrorContext* ctx, int errnum, XQStatus status, ...);

// The reservation id text of a new request: 36 bytes of encoding 29, or 36
// zero bytes when it cannot be made.
void makeReservationId(GpuExtension* mod, uint8_t (&id)[kReservationIdBytes]);

// The exchanges, one connection each (a registration inside a reservation
// uses the reservation's).
bool pingDaemon(GpuExtension* mod);
bool registerDevices(GpuExtension* mod, GpuErrorContext* ctx, int fd);
GpuReservation* reserveGpus(GpuExtension* mod, GpuErrorContext* ctx, int32_t count);
GpuReservation* reserveDevice(GpuExtension* mod, GpuErrorContext* ctx, const GpuDeviceRecord& device);
XQStatus releaseReservation(GpuExtension* mod, GpuErrorContext* ctx, const GpuReservation& reservation);
void shutDownDaemon(GpuExtension* mod);

// Registering the visible devices, read once from the listing extension, on
// the connection fd, or on one of its own when fd is kNoSocket.
bool checkForVisibleDevices(GpuExtension* mod, GpuErrorContext* ctx, int fd);

}  // namespace gpu
