// The connection to one server: connect with a time-out, command time-outs,
// the output buffer that pipelined commands wait in, and reading replies.
#include "context_internal.h"

#include "format.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

namespace xqrc {

namespace {

// Passed to reader.space() before each read; the read itself is offered reader.room() bytes,
// whatever that comes to.
constexpr size_t kReadChunk = 16 * 1024;
// An output buffer larger than this is given back once it is written out.
constexpr size_t kKeptOutput = 64 * 1024;

// The monotonic clock keeps a running deadline unmoved when someone sets the system time.
long long nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Connects one socket to one address within the deadline; -1 with errno set
// on failure.
int connectAddress(const addrinfo *ai, const Deadline &deadline) {
    // Non-blocking for the connect alone, so that connect() returns at once and poll() below can
    // bound the wait.
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) return -1;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            // close() may overwrite errno, and connectTcp reads it to choose the error it reports.
            int saved = errno;
            close(fd);
            errno = saved;
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int rc;
        do {
            // The time left is worked out again after each signal, so interruptions do not stretch
            // the wait.
            rc = poll(&p, 1, deadline.remainingMs());
        } while (rc < 0 && errno == EINTR);
        int soError = 0;
        socklen_t len = sizeof soError;
        // A poll() that times out sets no errno, so ETIMEDOUT is filled in here; connectTcp turns
        // it into REDIS_ERR_TIMEOUT.
        if (rc == 0) {
            soError = ETIMEDOUT;
        } else if (rc < 0) {
            soError = errno;
        } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) {
            soError = errno;
        }
        if (soError != 0) {
            close(fd);
            errno = soError;
            return -1;
        }
    }
    int one = 1;
    // Stops the kernel holding back a small command until earlier data is acknowledged. The result
    // is ignored because the connection works without the option, only slower.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The time-outs that xqrcSetTimeout puts on the socket act on blocking calls, so the
    // descriptor has to leave here in blocking mode.
    if (!setBlocking(fd, true)) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// On a blocking socket EAGAIN is how an expired SO_RCVTIMEO or SO_SNDTIMEO shows itself.
int timeoutOrIo(int err) { return (err == EAGAIN || err == EWOULDBLOCK) ? REDIS_ERR_TIMEOUT : REDIS_ERR_IO; }

// May take fewer than len bytes; flushOutput loops over the rest. MSG_NOSIGNAL turns a write to a
// closed peer into EPIPE instead of a SIGPIPE that could end the process.
long plainWrite(redisContext *c, const char *data, size_t len) {
    for (;;) {
        ssize_t n = send(c->fd, data, len, MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        int kind = timeoutOrIo(errno);
        // Even a time-out gives up the connection, since part of a command may already be on the
        // wire.
        failConnection(c, kind, kind == REDIS_ERR_TIMEOUT ? "Timed out writing to the server" : std::strerror(errno));
        return -1;
    }
}

// Two limits apply here: with replyDeadline null, readableBy passes at once and the socket's own
// time-out bounds recv(); otherwise poll() first waits for what is left of the reply's time.
long plainRead(redisContext *c, char *data, size_t len) {
    if (!readableBy(c->fd, c->state->replyDeadline)) {
        failConnection(c, REDIS_ERR_TIMEOUT, "Timed out reading the reply");
        return -1;
    }
    for (;;) {
        ssize_t n = recv(c->fd, data, len, 0);
        if (n > 0) return n;
        if (n == 0) {
            failConnection(c, REDIS_ERR_EOF, "Server closed the connection");
            return -1;
        }
        if (errno == EINTR) continue;
        int kind = timeoutOrIo(errno);
        failConnection(c, kind, kind == REDIS_ERR_TIMEOUT ? "Timed out reading the reply" : std::strerror(errno));
        return -1;
    }
}

bool refuseIfBroken(redisContext *c) {
    if (c->state == nullptr || c->state->broken) {
        // An error already recorded stays, so the caller still sees why the connection failed
        // rather than a bare "Not connected".
        if (c->err == 0) setError(c, REDIS_ERR_OTHER, "Not connected");
        return true;
    }
    return false;
}

// A refused command leaves a working connection as it was, and the next
// call on it starts with err clear.
void beginCall(redisContext *c) {
    if (c->err != 0 && c->state != nullptr && !c->state->broken) {
        c->err = 0;
        c->errstr[0] = '\0';
    }
}

// Formats a command straight into the output buffer with
// format(out, &argc), or refuses it and leaves the buffer as it was.
template <class Format>
int appendWith(redisContext *c, Format format) {
    beginCall(c);
    if (refuseIfBroken(c)) return REDIS_ERR;
    std::string &out = c->state->output;
    const size_t before = out.size();
    long argc = 0;
    FormatResult result;
    try {
        result = format(out, &argc);
    } catch (const std::bad_alloc &) {
        // Uses setError, not failConnection: the format functions cut the buffer back before the
        // exception gets here, so the connection stays usable.
        setError(c, REDIS_ERR_OOM, "Out of memory");
        return REDIS_ERR;
    }
    if (result != FormatResult::Ok) {
        setError(c, REDIS_ERR_OTHER, formatErrorText(result));
        return REDIS_ERR;
    }
    // A format of blanks alone is Ok with argc 0 and has written "*0\r\n". The resize takes those
    // four bytes off again and keeps the commands appended earlier.
    if (argc <= 0) {
        // The server answers an empty command with nothing at all, so the
        // reply call would wait for a reply that never comes.
        out.resize(before);
        setError(c, REDIS_ERR_OTHER, "Empty command");
        return REDIS_ERR;
    }
    return REDIS_OK;
}

}  // namespace

Deadline::Deadline(const timeval &timeout)
    : unlimited_(timeout.tv_sec == 0 && timeout.tv_usec == 0) {
    // Fixes the end point once, so that several waits can share it: 1 s and 500000 us end
    // 1500000000 ns from now.
    if (!unlimited_) endNs_ = nowNs() + timeout.tv_sec * 1000000000LL + timeout.tv_usec * 1000LL;
}

int Deadline::remainingMs() const {
    if (unlimited_) return -1;
    long long left = endNs_ - nowNs();
    if (left <= 0) return 0;
    // Rounds up, so that 1500000 ns gives 2 ms and a last fraction of a millisecond gives 1;
    // rounded down it would be 0, which callers read as passed.
    long long ms = (left + 999999) / 1000000;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// The default push handler. A handler owns the reply it is given, so dropping one means freeing
// it.
void dropPush(void *, void *reply) { freeReply(static_cast<redisReply *>(reply)); }

bool readableBy(int fd, const Deadline *deadline) {
    if (deadline == nullptr) return true;
    int ms = deadline->remainingMs();
    if (ms == 0) return false;  // even with bytes waiting: the reply's time is up
    pollfd p{fd, POLLIN, 0};
    int rc;
    while ((rc = poll(&p, 1, ms)) < 0 && errno == EINTR) {
        // Without this, each signal would start the full wait again.
        if ((ms = deadline->remainingMs()) == 0) return false;
    }
    return rc != 0;  // an error of poll shows again in the read
}

bool setBlocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    // Changes one bit of the flags just read, so the descriptor's other status flags survive.
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

void setError(redisContext *c, int kind, const char *text) {
    c->err = kind;
    // Passing text through "%s" keeps a percent sign in it from being read as a directive; text
    // too long for errstr is cut and still terminated.
    std::snprintf(c->errstr, sizeof c->errstr, "%s", text);
}

void failConnection(redisContext *c, int kind, const char *text) {
    setError(c, kind, text);
    if (c->state != nullptr) c->state->broken = true;
}

// A failed connect still returns a context, with err and errstr set and the state marked broken;
// the caller frees it as usual.
redisContext *connectTcp(const char *host, int port, const timeval &timeout) {
    auto *c = new (std::nothrow) redisContext{};
    if (c == nullptr) return nullptr;
    // Zero, as left by the initialiser, is a valid descriptor, and freeContext would close it.
    c->fd = -1;
    c->state = new (std::nothrow) xqrcContextState;
    if (c->state == nullptr) {
        delete c;
        return nullptr;
    }
    c->state->broken = true;  // until connected
    if (host == nullptr || *host == '\0') {
        setError(c, REDIS_ERR_OTHER, "No host to connect to");
        return c;
    }
    if (port < 1 || port > 65535) {
        setError(c, REDIS_ERR_OTHER, "Invalid port");
        return c;
    }
    // Zero for both fields passes this check and means no limit.
    if (timeout.tv_sec < 0 || timeout.tv_usec < 0) {
        setError(c, REDIS_ERR_OTHER, "Invalid connect time-out");
        return c;
    }
    c->state->host = host;
    c->state->port = port;
    c->state->connectTimeout = timeout;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The range check above leaves at most five digits, so the port and its NUL fit.
    char service[8];
    std::snprintf(service, sizeof service, "%d", port);
    addrinfo *list = nullptr;
    int rc = getaddrinfo(host, service, &hints, &list);
    if (rc != 0) {
        setError(c, REDIS_ERR_OTHER, gai_strerror(rc));
        return c;
    }
    // One deadline serves all the addresses together, counted from after the name look-up: with 3
    // s, a first address that uses 2 s leaves 1 s for the others.
    Deadline deadline(timeout);
    int lastErrno = ECONNREFUSED;
    for (addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        if (deadline.passed()) {
            lastErrno = ETIMEDOUT;
            break;
        }
        int fd = connectAddress(ai, deadline);
        if (fd >= 0) {
            c->fd = fd;
            break;
        }
        // When no address works, the error reported is that of the last attempt, or ETIMEDOUT if
        // the time ran out before the next one.
        lastErrno = errno;
    }
    freeaddrinfo(list);
    if (c->fd < 0) {
        setError(c, lastErrno == ETIMEDOUT ? REDIS_ERR_TIMEOUT : REDIS_ERR_IO, std::strerror(lastErrno));
        return c;
    }
    c->state->broken = false;
    return c;
}

// Takes bytes already in wire form and appends them unchecked; they go out with the next flush.
bool appendFormatted(redisContext *c, const char *data, size_t len) {
    if (refuseIfBroken(c)) return false;
    c->state->output.append(data, len);
    return true;
}

bool hasPendingOutput(const redisContext *c) { return c->state != nullptr && !c->state->output.empty(); }

int flushOutput(redisContext *c) {
    if (refuseIfBroken(c)) return REDIS_ERR;
    std::string &out = c->state->output;
    size_t done = 0;
    // A write may be partial, so done marks how far the buffer has gone. On failure the buffer is
    // kept, but the connection is then broken and it is not sent again.
    while (done < out.size()) {
        long n = c->state->ssl != nullptr ? tlsWrite(c, out.data() + done, out.size() - done)
                                          : plainWrite(c, out.data() + done, out.size() - done);
        if (n < 0) return REDIS_ERR;
        done += static_cast<size_t>(n);
    }
    out.clear();
    // clear() keeps the memory; the swap releases it. A 1 MB pipeline gives its buffer back, while
    // a 10 KB one leaves it for the next command.
    if (out.capacity() > kKeptOutput) std::string().swap(out);
    return REDIS_OK;
}

int readReply(redisContext *c, redisReply **reply) {
    *reply = nullptr;
    if (refuseIfBroken(c)) return REDIS_ERR;
    Reader &reader = c->state->reader;
    bool flushed = false;
    // The reply's time starts with the first wait for it.  The first read
    // waits as the socket's time-out says; once a reply has begun to come,
    // the reads after it wait only for what is left of that time.  A reply
    // that was read already costs no clock, one that arrives whole in one
    // read costs one look at it.
    std::optional<Deadline> deadline;
    // replyDeadline points at a local of this function, so it must be reset on every way out,
    // exceptions included.
    struct Clear {
        xqrcContextState *state;
        ~Clear() { state->replyDeadline = nullptr; }
    } clear{c->state};
    for (;;) {
        // Replies already buffered come first, without a flush or a read.
        switch (reader.next(reply)) {
            case Reader::Complete:
                if ((*reply)->type == REDIS_REPLY_PUSH && c->state->push != nullptr) {
                    redisReply *push = *reply;
                    *reply = nullptr;
                    // The callback takes over the push, and the loop goes on to look for the real
                    // reply. Pushes do not restart the clock. With no callback set, the push is
                    // returned like any other reply.
                    c->state->push(c->privdata, push);
                    continue;
                }
                return REDIS_OK;
            case Reader::ProtocolError:
                // After malformed input there is no telling where the next reply starts, so the
                // whole connection is given up.
                failConnection(c, reader.errorKind(), reader.error().c_str());
                return REDIS_ERR;
            case Reader::NeedMore:
                break;
        }
        // Commands wait in the buffer until a reply is needed that has not arrived; this is what
        // sends a pipeline in one go.
        if (!flushed) {
            if (flushOutput(c) != REDIS_OK) return REDIS_ERR;
            flushed = true;
        }
        // The first pass starts the clock but leaves replyDeadline null; the second hands it over.
        // With a 2 s time-out and a first read that took 1.5 s, all further reads share the
        // remaining 0.5 s.
        if (deadline)
            c->state->replyDeadline = &*deadline;
        else
            deadline.emplace(c->state->commandTimeout);
        char *space = reader.space(kReadChunk);
        long n = c->state->ssl != nullptr ? tlsRead(c, space, reader.room()) : plainRead(c, space, reader.room());
        if (n < 0) return REDIS_ERR;
        reader.commit(static_cast<size_t>(n));
    }
}

void freeContext(redisContext *c) {
    if (c == nullptr) return;
    // The TLS object works on the descriptor, so it goes before the socket is closed.
    if (c->state != nullptr && c->state->ssl != nullptr) SSL_free(c->state->ssl);
    if (c->fd >= 0) close(c->fd);
    delete c->state;
    delete c;
}

}  // namespace xqrc

using namespace xqrc;

extern "C" {

redisContext *xqrcConnectWithTimeout(const char *ip, int port, const struct timeval tv) {
    // No C++ exception may cross into C callers, so running out of memory becomes a null result.
    try {
        return connectTcp(ip, port, tv);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

int xqrcSetTimeout(redisContext *c, const struct timeval tv) {
    if (c == nullptr || c->fd < 0) return REDIS_ERR;
    if (tv.tv_sec < 0 || tv.tv_usec < 0) return REDIS_ERR;
    // The kernel's time-outs bound each write and the first read of a reply; the copy in
    // commandTimeout below feeds the deadline for the later reads.
    if (setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        setsockopt(c->fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        setError(c, REDIS_ERR_IO, std::strerror(errno));
        return REDIS_ERR;
    }
    if (c->state != nullptr) c->state->commandTimeout = tv;
    return REDIS_OK;
}

// Returns the previous callback so that the caller can put it back. Setting null makes pushes come
// back from the reply call.
redisPushFn *xqrcSetPushCallback(redisContext *c, redisPushFn *fn) {
    if (c == nullptr || c->state == nullptr) return nullptr;
    redisPushFn *old = c->state->push;
    c->state->push = fn;
    return old;
}

void xqrcFree(redisContext *c) { freeContext(c); }

int xqrcAppendCommandArgv(redisContext *c, int argc, const char **argv, const size_t *argvlen) {
    if (c == nullptr) return REDIS_ERR;
    return appendWith(c, [&](std::string &out, long *count) {
        *count = argc;
        return appendArgv(out, argc, argv, argvlen);
    });
}

static int appendCommandV(redisContext *c, const char *format, va_list ap) {
    // appendFormat walks copies of ap, one to measure and one to write; the caller that started
    // the list ends it.
    return appendWith(c, [&](std::string &out, long *count) { return appendFormat(out, format, ap, count); });
}

int xqrcAppendCommand(redisContext *c, const char *format, ...) {
    if (c == nullptr) return REDIS_ERR;
    va_list ap;
    va_start(ap, format);
    int rc = appendCommandV(c, format, ap);
    va_end(ap);
    return rc;
}

int xqrcGetReply(redisContext *c, void **reply) {
    // Cleared before anything can fail, so an error does not leave the caller an old pointer to
    // free.
    if (reply != nullptr) *reply = nullptr;
    if (c == nullptr) return REDIS_ERR;
    beginCall(c);
    redisReply *r = nullptr;
    int rc;
    try {
        rc = readReply(c, &r);
    } catch (const std::bad_alloc &) {
        // Unlike in appendWith, the connection is given up: memory may have run out in the middle
        // of a reply, and later replies could no longer be matched to their commands.
        failConnection(c, REDIS_ERR_OOM, "Out of memory");
        return REDIS_ERR;
    }
    if (rc != REDIS_OK) return rc;
    // A caller that passes null still uses up one reply, which is freed here.
    if (reply != nullptr)
        *reply = r;
    else
        freeReply(r);
    return REDIS_OK;
}

// Returns the next reply in the stream, so replies to commands appended earlier must be collected
// first; otherwise the caller gets the oldest of those instead.
void *xqrcCommand(redisContext *c, const char *format, ...) {
    if (c == nullptr) return nullptr;
    va_list ap;
    va_start(ap, format);
    int rc = appendCommandV(c, format, ap);
    va_end(ap);
    if (rc != REDIS_OK) return nullptr;
    void *reply = nullptr;
    return xqrcGetReply(c, &reply) == REDIS_OK ? reply : nullptr;
}

void xqrcFreeReplyObject(void *reply) { freeReply(static_cast<redisReply *>(reply)); }

}  // extern "C"
