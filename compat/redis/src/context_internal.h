// What the single-node connection, its TLS layer and the cluster client share.
#pragma once

#include <xqrc/client.h>

#include "reader.h"

#include <openssl/ssl.h>

#include <string>

namespace xqrc {
void dropPush(void *privdata, void *reply);
class Deadline;
}

struct xqrcContextState {
    std::string host;
    int port = 0;
    timeval connectTimeout{};  // 0 and 0: no limit
    timeval commandTimeout{};  // as set by redisSetTimeout
    std::string output;        // commands appended and not yet written
    xqrc::Reader reader;
    SSL *ssl = nullptr;        // set once TLS is negotiated
    bool broken = false;       // the connection failed; nothing more is sent or read
    redisPushFn *push = xqrc::dropPush;  // null: pushes come back in line
    // While a reply comes in pieces: when its time runs out.  Each read then
    // waits only for what is left of the command time-out, so that no
    // server can stretch one reply over many time-outs.
    const xqrc::Deadline *replyDeadline = nullptr;
};

struct xqrcSSLContext {
    SSL_CTX *ctx = nullptr;
    std::string serverName;  // empty: check the host connected to
};

namespace xqrc {

// A point in time by which a step must end; made from a time-out, where 0
// and 0 means no limit.
class Deadline {
public:
    explicit Deadline(const timeval &timeout);
    // Milliseconds left for poll(): -1 without a limit, 0 once passed.
    int remainingMs() const;
    bool passed() const { return remainingMs() == 0; }

private:
    bool unlimited_;
    long long endNs_ = 0;
};

bool setBlocking(int fd, bool blocking);
// Waits until fd is readable or the deadline (null: none) passes; false when it passed.
bool readableBy(int fd, const Deadline *deadline);
void setError(redisContext *c, int kind, const char *text);
// Records the error and refuses every later command and reply call.
void failConnection(redisContext *c, int kind, const char *text);

redisContext *connectTcp(const char *host, int port, const timeval &timeout);
bool appendFormatted(redisContext *c, const char *data, size_t len);
bool hasPendingOutput(const redisContext *c);
int flushOutput(redisContext *c);
int readReply(redisContext *c, redisReply **reply);
void freeContext(redisContext *c);

// TLS transport: the same contract as send() and recv() on a blocking
// socket, except that every failure has been recorded on the context and the
// result is then -1.
long tlsWrite(redisContext *c, const char *data, size_t len);
long tlsRead(redisContext *c, char *data, size_t len);

}  // namespace xqrc
