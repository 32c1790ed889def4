// The kernel's TCP extension "xqitcp" as modules call it: host names and
// addresses, stream sockets over TCP (optionally TLS) and socket pairs, a
// select set that waits for activity on many sockets, and an asynchronous
// reverse look-up.
//
// Objects are kernel-style records of 8-byte words: word 2 destroys the
// object, the operations follow in slot order. The extension record's
// header destroy word releases the extension; sockets, select sets and
// look-up requests made through it must be destroyed before that.
//
// Texts are XQChar text with a length in characters; an argument named
// "zero" is reserved and passed as 0. An out-value `err` receives the
// operating-system error number whenever an operation answers
// XQITCP_OS_ERROR (and 0 otherwise); a null `err` is allowed.
//
// TLS continuation. On a non-blocking socket OpenSSL may need the stream to
// become readable (XQITCP_TLS_WANT_READ) or writable (XQITCP_TLS_WANT_WRITE)
// before a TLS operation can finish: a handshake of start-TLS, or a write or
// read of a TLS socket (a read that only waits for data on a non-blocking
// socket answers XQITCP_OS_ERROR with err 11, as a plain read does). Nothing
// is lost: the operation stays pending inside
// the socket and continue-TLS goes on with it, answering 0 once it is done
// or one of the two statuses again. A read or write that answered one of
// them transferred nothing (its length is 0); the caller continues TLS and
// then repeats the call with the same data. Callers that send keep one
// rule: the framed send continues the TLS operation itself whenever a write
// answers either status; a continuation still pending when a non-blocking
// send returns is the caller's to finish (with continue-TLS) before the
// next write on that socket.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"

// Statuses.
inline constexpr XQStatus XQITCP_OS_ERROR = 0x803FD003;       // the system error number is in err
inline constexpr XQStatus XQITCP_TIMEOUT = 0x803FD00A;        // a select wait: nothing ready in time
inline constexpr XQStatus XQITCP_WOKEN = 0x803FD015;          // a select wait ended by wake
inline constexpr XQStatus XQITCP_TLS_WANT_READ = 0x803FD065;  // continue TLS once readable
inline constexpr XQStatus XQITCP_TLS_WANT_WRITE = 0x803FD06B; // continue TLS once writable
inline constexpr XQStatus XQITCP_TLS_FAILED = 0x803FD06E;     // the TLS peer or its certificate was refused
inline constexpr XQStatus XQITCP_HOST_UNKNOWN = 0x803FD01F;   // a host name or address that does not resolve

// The socket parameter record: {family, 1 stream, 6 TCP, 1}. The family is
// the host's address family number (2 IPv4, 10 IPv6); the last word is the
// record's version.
struct XQItcpSocketParms {
  int32_t family;
  int32_t type;
  int32_t protocol;
  int32_t version;
};
static_assert(sizeof(XQItcpSocketParms) == 16);
enum : int32_t { XQITCP_INET = 2, XQITCP_INET6 = 10, XQITCP_STREAM = 1, XQITCP_TCP = 6 };

// An address record: room for any socket address of the host (its
// sockaddr_storage); the family is the 16-bit word at the start, the port
// is not part of it (bind and connect take the port apart).
struct XQItcpAddress {
  uint16_t family;
  uint8_t data[126];
};
static_assert(sizeof(XQItcpAddress) == 128);

// The select set's creation record: {8, 0, 0}; 8 is the record's version.
struct XQItcpSelectParms {
  int64_t version;
  int64_t reserved[2];
};
static_assert(sizeof(XQItcpSelectParms) == 24);

// The TLS start block. Names and values are arrays of optionCount
// NUL-terminated texts: "SSLCALISTLOC" (file of trusted CA certificates),
// "SSLCERTLOC" (certificate file), "SSLPVTKEYLOC" (its private key file).
//   Client (role 1): the server's certificate is checked against
//   SSLCALISTLOC, else the system's default store, and against the server
//   name: a host name, or an IP address when the name is one. With both
//   SSLCERTLOC and SSLPVTKEYLOC the client presents that pair.
//   Server (role 2): presents the SSLCERTLOC/SSLPVTKEYLOC pair (both are
//   required); a client certificate, when the client presents one, is
//   checked against SSLCALISTLOC (else the default store).
struct XQItcpTlsParms {
  int32_t version;  // 1
  int32_t optionCount;
  const XQChar* const* optionNames;
  const XQChar* const* optionValues;
  int32_t role;  // XQITCP_TLS_CLIENT or XQITCP_TLS_SERVER
  int32_t pad;
  const XQChar* serverName;  // client: the name the certificate must carry
  int64_t serverNameLength;
  uint8_t last;  // 1
  uint8_t pad2[7];
};
static_assert(sizeof(XQItcpTlsParms) == 56);
static_assert(offsetof(XQItcpTlsParms, optionNames) == 8);
static_assert(offsetof(XQItcpTlsParms, role) == 24);
static_assert(offsetof(XQItcpTlsParms, serverName) == 32);
static_assert(offsetof(XQItcpTlsParms, last) == 48);
enum : int32_t { XQITCP_TLS_CLIENT = 1, XQITCP_TLS_SERVER = 2 };

// Read and write flag: one transfer of what the stream takes or has now, up
// to the length given.
enum : int32_t { XQITCP_IO_ONCE = 4 };

// Socket options (set option).
enum : int32_t {
  XQITCP_OPT_LINGER = 4,       // 0: close without lingering (the system still delivers what was written)
  XQITCP_OPT_SHUTDOWN = 5,     // 1: the stream has ended; shut both directions before release
  XQITCP_OPT_NONBLOCKING = 7,  // 1: reads, writes and TLS never wait; 0: they wait
};

// Accept's first argument: 1 makes the new socket non-blocking, 0 leaves it blocking.
enum : int32_t { XQITCP_ACCEPT_NONBLOCKING = 1 };

// Socket pair's first argument: a connected pair of local stream sockets.
enum : int32_t { XQITCP_PAIR_STREAM = 4 };

// Select masks and ready flags.
enum : uint32_t {
  XQITCP_SELECT_READ = 0x40000000u,   // readable, or a listen socket with a connection to accept
  XQITCP_SELECT_ERROR = 0x80000000u,  // failed or hung up; alone: nothing left to read
  XQITCP_SELECT_REGISTER = 0xC0000000u,
  XQITCP_SELECT_DEREGISTER = 0xE0000000u,
};
enum : int32_t { XQITCP_SELECT_MAX = 64 };

struct XQItcpExt;
struct XQItcpSocket;
struct XQItcpSelect;
struct XQItcpLookup;

struct XQItcpSocket {
  uint64_t eyecatcher;
  const char* name;
  XQStatus (*destroy)(void* socket);  // closes and frees
  // (1 or 0, err, zero): the accepted socket, or null with err set.
  XQItcpSocket* (*accept)(XQItcpSocket* s, int32_t nonBlocking, int32_t* err, int64_t zero);
  // (zero, zero, address, zero, zero, port, zero, err); err 98: address in use.
  XQStatus (*bind)(XQItcpSocket* s, int64_t zero1, int64_t zero2, const XQItcpAddress* address, int64_t zero3,
                   int64_t zero4, int32_t port, int64_t zero5, int32_t* err);
  XQStatus (*endConnection)(XQItcpSocket* s);
  XQStatus (*connect)(XQItcpSocket* s, int64_t zero1, int64_t zero2, const XQItcpAddress* address, int64_t zero3,
                      int64_t zero4, int32_t port, int32_t* err);
  XQStatus (*bytesAvailable)(XQItcpSocket* s, int32_t* count, int32_t* err);
  // The peer's address and, in the second out-value, its length in bytes.
  XQStatus (*peerAddress)(XQItcpSocket* s, XQItcpAddress* address, int32_t* addressLength, int32_t* err);
  XQStatus (*boundPort)(XQItcpSocket* s, int32_t* port, int32_t* err);
  XQStatus (*listen)(XQItcpSocket* s, int32_t backlog, int32_t* err);
  // In/out length: room in, bytes read out; 0 bytes with status 0 is the end
  // of the stream. Nothing ready on a non-blocking socket: XQITCP_OS_ERROR
  // with err 11.
  XQStatus (*read)(XQItcpSocket* s, void* buffer, int32_t* length, int32_t flags, int32_t* err, int64_t zero);
  // In/out length: bytes to write in, bytes written out (possibly fewer).
  // Never raises SIGPIPE: a closed peer is XQITCP_OS_ERROR with err 32.
  XQStatus (*write)(XQItcpSocket* s, const void* data, int32_t* length, int32_t flags, int32_t* err, int64_t zero);
  XQStatus (*setOption)(XQItcpSocket* s, int32_t option, int64_t value);
  void* (*getUserData)(XQItcpSocket* s);
  // Stores the pointer and returns it.
  void* (*setUserData)(XQItcpSocket* s, void* data);
  XQStatus (*startTls)(XQItcpSocket* s, const XQItcpTlsParms* parms, int32_t* err, int64_t zero);
  XQStatus (*continueTls)(XQItcpSocket* s, int32_t* err, int64_t zero);
};

struct XQItcpSelect {
  uint64_t eyecatcher;
  const char* name;
  XQStatus (*destroy)(void* set);
  // Ends a wait in progress (or the next one) with XQITCP_WOKEN.
  XQStatus (*wake)(XQItcpSelect* set);
  // (socket, XQITCP_SELECT_REGISTER, journal or null): a socket already
  // registered stays registered once.
  XQStatus (*registerSocket)(XQItcpSelect* set, XQItcpSocket* s, uint32_t mask, XQJnl* jnl);
  // (socket, XQITCP_SELECT_DEREGISTER, zero).
  XQStatus (*deregisterSocket)(XQItcpSelect* set, XQItcpSocket* s, uint32_t mask, int64_t zero);
  // (in/out count (room, at most 64), sockets out, flags out, time-out in
  // milliseconds, zero, zero): 0 with the ready sockets and their flags,
  // XQITCP_TIMEOUT or XQITCP_WOKEN with a count of 0.
  XQStatus (*wait)(XQItcpSelect* set, int32_t* count, XQItcpSocket** sockets, uint32_t* flags, int32_t timeout,
                   int64_t zero1, int64_t zero2);
};

// A pending reverse look-up. Destroying it at any time is safe: once
// destroy returns, nothing is written into the caller's name buffer or
// length and the event is not posted.
struct XQItcpLookup {
  uint64_t eyecatcher;
  const char* name;
  XQStatus (*destroy)(void* request);
};

// Test steering of the stand-in (not part of the kernel's interface). Each
// setting holds until it is used up or reset.
struct XQItcpControl {
  void (*blockReads)(int32_t count);    // the next count reads answer XQITCP_OS_ERROR with err 11
  void (*blockWrites)(int32_t count);   // the next count writes answer XQITCP_OS_ERROR with err 11
  void (*failBind)(int32_t nth);        // the nth bind from now answers err 98
  void (*failAccept)(int32_t err);      // the next accept fails with this error number
  void (*failSelect)(XQStatus status);  // the next select wait answers this status
  void (*bufferSize)(int32_t bytes);    // send and receive buffers of sockets made from now (0: the system's)
  void (*tlsWriteStatus)(XQStatus status);  // the next TLS write answers this continuation status
  // A fixed address list (numeric address texts) for a host name in resolve
  // host; count 0 removes it.
  void (*hostAddresses)(const char* host, const char* const* addresses, int32_t count);
  // While held, reverse look-ups finish their work but wait before they
  // answer; release lets them answer.
  void (*holdLookups)(int32_t hold);
  int32_t (*lookupsRunning)();  // look-up threads that have not yet ended
  void (*reset)();
  // The next call of the named operation fails with the error number:
  // "createSocket", "listen" and "boundPort" answer XQITCP_OS_ERROR with it,
  // "resolveHost" answers XQITCP_HOST_UNKNOWN, "createSelectSet" gives null,
  // "registerSocket" answers XQITCP_OS_ERROR.
  void (*failOperation)(const char* operation, int32_t err);
  // The next address-to-text answers this numeric text instead.
  void (*addressText)(const char* text);
  // The next select wait that reports sockets other than listen sockets
  // reports them with these ready flags.
  void (*readyFlags)(uint32_t flags);
  // The socket's descriptor, for a test that hands it to a child process
  // (the descriptor is made close-on-exec: the test clears that).
  int32_t (*descriptor)(XQItcpSocket* s);
};

struct XQItcpExt {
  XQ_EXT_S hdr;  // the header's destroy releases the extension
  // The text of a system error number, NUL-terminated, from the pool (the
  // caller frees it there); null when the pool has no room.
  XQChar* (*errorText)(XQItcpExt* ext, XQPool* pool, int32_t err, int64_t zero);
  // (address text, length, name buffer, in/out name length, zero, event,
  // family): starts a look-up of the address's host name on a helper thread
  // and returns the request, or null. When it ends it writes at most
  // in-length − 1 characters of the name and a NUL, the characters written
  // into the length, and posts the event with 0 or the failure's status.
  XQItcpLookup* (*reverseLookup)(XQItcpExt* ext, const XQChar* address, int64_t addressLength, XQChar* name,
                                 int32_t* nameLength, int64_t zero, XQEvent* event, int32_t family);
  // This machine's host name: in, the room in characters; out, the length.
  // A NUL follows when there is room. XQS_BUFFER_SMALL with the length
  // needed when the name does not fit.
  XQStatus (*localHostName)(XQItcpExt* ext, XQChar* buffer, int32_t* length, int64_t zero);
  // The address as numeric text (a v4-mapped IPv6 address gives
  // "::ffff:a.b.c.d"); in, the room (65 holds any); out, the length. A NUL
  // follows when there is room.
  XQStatus (*addressToText)(XQItcpExt* ext, const XQItcpAddress* address, XQChar* buffer, int32_t* length);
  XQItcpSelect* (*createSelectSet)(XQItcpExt* ext, const XQItcpSelectParms* parms, int64_t zero, const char* name);
  XQItcpSocket* (*createSocket)(XQItcpExt* ext, const XQItcpSocketParms* parms, int32_t* err, int64_t zero,
                                const char* name);
  // (handle name, length, zero, zero, parms, status or null, name): the
  // socket whose descriptor number the environment variable of that name
  // holds. XQS_INVALID when the variable is absent or not a number,
  // XQITCP_OS_ERROR when the descriptor is not an open stream socket.
  XQItcpSocket* (*socketInherited)(XQItcpExt* ext, const XQChar* handleName, int64_t length, int64_t zero1,
                                   int64_t zero2, const XQItcpSocketParms* parms, XQStatus* status, const char* name);
  // (host, length, zero, zero, addresses, in/out count, zero): at most count
  // addresses, without IPv6 ones on a machine that has no IPv6 address.
  XQStatus (*resolveHost)(XQItcpExt* ext, const XQChar* host, int64_t length, int64_t zero1, int64_t zero2,
                          XQItcpAddress* addresses, int32_t* count, int64_t zero3);
  int32_t (*addressFamily)(XQItcpExt* ext, const XQItcpAddress* address);
  // A socket of an open descriptor, which it takes over.
  XQItcpSocket* (*socketFromHandle)(XQItcpExt* ext, int64_t handle, const XQItcpSocketParms* parms, int64_t zero,
                                    const char* name);
  // (XQITCP_PAIR_STREAM, first out, second out, journal or null).
  XQStatus (*socketPair)(XQItcpExt* ext, int32_t kind, XQItcpSocket** first, XQItcpSocket** second, XQJnl* jnl);

  const XQItcpControl* control;
};
static_assert(offsetof(XQItcpExt, errorText) == 72);
static_assert(offsetof(XQItcpExt, socketPair) == 72 + 10 * 8);
