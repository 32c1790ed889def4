// TLS on OpenSSL: contexts made from the caller's options, the handshake on
// a connected context (within its connect time-out, else its command
// time-out), and the reads and writes of a context once TLS is on.
#include "context_internal.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>

namespace xqrc {

namespace {

// The socket under a TLS session.  OpenSSL's own socket BIO writes with
// write(), which raises SIGPIPE when the server is gone and would end the
// process; this one sends with MSG_NOSIGNAL, so that costs no system call.
struct SocketBio {
    int fd;
    const xqrcContextState *state;  // for the deadline of the reply being read
    bool eof = false;
};

int bioWrite(BIO *b, const char *data, int len) {
    auto *s = static_cast<SocketBio *>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    ssize_t n;
    do {
        n = send(s->fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(b);
    return static_cast<int>(n);
}

int bioRead(BIO *b, char *data, int len) {
    auto *s = static_cast<SocketBio *>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    if (!readableBy(s->fd, s->state->replyDeadline)) {
        // Reported as a read that would block: the command's time is up.
        errno = EAGAIN;
        BIO_set_retry_read(b);
        return -1;
    }
    ssize_t n;
    do {
        n = recv(s->fd, data, static_cast<size_t>(len), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(b);
    if (n == 0) s->eof = true;
    return static_cast<int>(n);
}

int bioPuts(BIO *b, const char *text) { return bioWrite(b, text, static_cast<int>(std::strlen(text))); }

long bioCtrl(BIO *b, int cmd, long, void *) {
    switch (cmd) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            return static_cast<SocketBio *>(BIO_get_data(b))->eof ? 1 : 0;
        default:
            return 0;
    }
}

int bioDestroy(BIO *b) {
    delete static_cast<SocketBio *>(BIO_get_data(b));
    BIO_set_data(b, nullptr);
    return 1;
}

const BIO_METHOD *socketBioMethod() {
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                     "xqrc socket");
        if (m != nullptr) {
            BIO_meth_set_write(m, bioWrite);
            BIO_meth_set_read(m, bioRead);
            BIO_meth_set_puts(m, bioPuts);
            BIO_meth_set_ctrl(m, bioCtrl);
            BIO_meth_set_destroy(m, bioDestroy);
        }
        return m;
    }();
    return method;
}

// A BIO on the socket fd of the connection whose state is given, or null.
BIO *newSocketBio(int fd, const xqrcContextState *state) {
    const BIO_METHOD *method = socketBioMethod();
    BIO *b = method != nullptr ? BIO_new(method) : nullptr;
    if (b == nullptr) return nullptr;
    auto *s = new (std::nothrow) SocketBio{fd, state};
    if (s == nullptr) {
        BIO_free(b);
        return nullptr;
    }
    BIO_set_data(b, s);
    BIO_set_init(b, 1);
    return b;
}

bool isAddressLiteral(const std::string &name) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

std::string openSslReason(unsigned long e) {
    const char *reason = ERR_reason_error_string(e);
    if (reason != nullptr) return reason;
    char buf[128];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

std::string handshakeFailure(SSL *ssl, int sslError, int savedErrno) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK)
        return std::string("TLS handshake failed: certificate verify failed: ") +
               X509_verify_cert_error_string(verify);
    if (unsigned long e = ERR_peek_last_error(); e != 0) return "TLS handshake failed: " + openSslReason(e);
    if (sslError == SSL_ERROR_SYSCALL && savedErrno != 0)
        return std::string("TLS handshake failed: ") + std::strerror(savedErrno);
    return "TLS handshake failed: the server closed the connection";
}

// A server that refuses the client (its certificate, say) sends an alert and
// closes; with TLS 1.3 that happens after the client's side of the handshake
// is done, and a write then fails on the closed connection.  The alert may
// still wait in the socket: read it, so that the failure says why.
bool failWithWaitingAlert(redisContext *c) {
    char scratch[256];
    ERR_clear_error();
    const int n = SSL_read(c->state->ssl, scratch, sizeof scratch);
    if (n > 0 || SSL_get_error(c->state->ssl, n) != SSL_ERROR_SSL) return false;
    const unsigned long e = ERR_peek_last_error();
    if (ERR_GET_REASON(e) < SSL_AD_REASON_OFFSET) return false;  // not an alert
    failConnection(c, REDIS_ERR_IO, ("TLS: " + openSslReason(e)).c_str());
    return true;
}

// Records a failed TLS read or write on the context.
long transportFailure(redisContext *c, int result, const char *timeoutText) {
    const int savedErrno = errno;
    const int sslError = SSL_get_error(c->state->ssl, result);
    switch (sslError) {
        case SSL_ERROR_ZERO_RETURN:
            failConnection(c, REDIS_ERR_EOF, "Server closed the connection");
            break;
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            // The socket blocks; it gives up only when the command time-out
            // runs out.
            failConnection(c, REDIS_ERR_TIMEOUT, timeoutText);
            break;
        case SSL_ERROR_SYSCALL:
            if (savedErrno == EAGAIN || savedErrno == EWOULDBLOCK)
                failConnection(c, REDIS_ERR_TIMEOUT, timeoutText);
            else if (savedErrno == 0)
                failConnection(c, REDIS_ERR_EOF, "Server closed the connection");
            else
                failConnection(c, REDIS_ERR_IO, std::strerror(savedErrno));
            break;
        default: {
            unsigned long e = ERR_peek_last_error();
            if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
                failConnection(c, REDIS_ERR_EOF, "Server closed the connection");
            else
                failConnection(c, REDIS_ERR_IO, ("TLS: " + openSslReason(e)).c_str());
            break;
        }
    }
    return -1;
}

}  // namespace

long tlsWrite(redisContext *c, const char *data, size_t len) {
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int n = SSL_write(c->state->ssl, data, len > INT_MAX ? INT_MAX : static_cast<int>(len));
        if (n > 0) return n;
        if (errno == EINTR) continue;
        if ((errno == ECONNRESET || errno == EPIPE) && failWithWaitingAlert(c)) return -1;
        return transportFailure(c, n, "Timed out writing to the server");
    }
}

long tlsRead(redisContext *c, char *data, size_t len) {
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int n = SSL_read(c->state->ssl, data, len > INT_MAX ? INT_MAX : static_cast<int>(len));
        if (n > 0) return n;
        if (errno == EINTR) continue;
        return transportFailure(c, n, "Timed out reading the reply");
    }
}

}  // namespace xqrc

using namespace xqrc;

extern "C" {

int xqrcInitOpenSSL(void) {
    return OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1
               ? REDIS_OK
               : REDIS_ERR;
}

redisSSLContext *xqrcCreateSSLContextWithOptions(redisSSLOptions *options, redisSSLContextError *error) {
    redisSSLContextError dummy;
    if (error == nullptr) error = &dummy;
    *error = REDIS_SSL_CTX_NONE;
    if (options == nullptr) {
        *error = REDIS_SSL_CTX_CREATE_FAILED;
        return nullptr;
    }
    const bool hasCert = options->cert_filename != nullptr;
    const bool hasKey = options->private_key_filename != nullptr;
    if (hasCert != hasKey) {
        *error = REDIS_SSL_CTX_CERT_KEY_REQUIRED;
        return nullptr;
    }
    auto *s = new (std::nothrow) redisSSLContext;
    if (s == nullptr || (s->ctx = SSL_CTX_new(TLS_client_method())) == nullptr) {
        delete s;
        *error = REDIS_SSL_CTX_CREATE_FAILED;
        return nullptr;
    }
    auto fail = [&](redisSSLContextError e) {
        SSL_CTX_free(s->ctx);
        delete s;
        *error = e;
        return nullptr;
    };
    SSL_CTX_set_verify(s->ctx, options->verify_mode, nullptr);
    // Records are read in as large pieces as have arrived, not a header and
    // then a body at a time, for fewer system calls per reply.
    SSL_CTX_set_read_ahead(s->ctx, 1);
    if (options->cacert_filename != nullptr || options->capath != nullptr) {
        if (SSL_CTX_load_verify_locations(s->ctx, options->cacert_filename, options->capath) != 1)
            return fail(REDIS_SSL_CTX_CA_CERT_LOAD_FAILED);
    } else if (SSL_CTX_set_default_verify_paths(s->ctx) != 1) {
        return fail(REDIS_SSL_CTX_CLIENT_DEFAULT_CERT_FAILED);
    }
    if (hasCert) {
        if (SSL_CTX_use_certificate_chain_file(s->ctx, options->cert_filename) != 1)
            return fail(REDIS_SSL_CTX_CLIENT_CERT_LOAD_FAILED);
        if (SSL_CTX_use_PrivateKey_file(s->ctx, options->private_key_filename, SSL_FILETYPE_PEM) != 1)
            return fail(REDIS_SSL_CTX_PRIVATE_KEY_LOAD_FAILED);
    }
    try {
        if (options->server_name != nullptr) s->serverName = options->server_name;
    } catch (const std::bad_alloc &) {
        return fail(REDIS_SSL_CTX_CREATE_FAILED);
    }
    ERR_clear_error();
    return s;
}

const char *xqrcSSLContextGetError(redisSSLContextError error) {
    switch (error) {
        case REDIS_SSL_CTX_NONE: return "no error";
        case REDIS_SSL_CTX_CREATE_FAILED: return "the TLS context could not be created";
        case REDIS_SSL_CTX_CERT_KEY_REQUIRED: return "a client certificate needs its private key, and a key its certificate";
        case REDIS_SSL_CTX_CA_CERT_LOAD_FAILED: return "the CA certificate file or CA path could not be loaded";
        case REDIS_SSL_CTX_CLIENT_CERT_LOAD_FAILED: return "the client certificate could not be loaded";
        case REDIS_SSL_CTX_CLIENT_DEFAULT_CERT_FAILED: return "the system's default trust store could not be loaded";
        case REDIS_SSL_CTX_PRIVATE_KEY_LOAD_FAILED: return "the private key could not be loaded or does not match the certificate";
    }
    return "unknown TLS context error";
}

int xqrcInitiateSSLWithContext(redisContext *c, redisSSLContext *s) {
    if (c == nullptr || s == nullptr || s->ctx == nullptr) return REDIS_ERR;
    if (c->state == nullptr || c->state->broken) {
        if (c->err == 0) setError(c, REDIS_ERR_OTHER, "Not connected");
        return REDIS_ERR;
    }
    if (c->state->ssl != nullptr) {
        setError(c, REDIS_ERR_OTHER, "TLS is already on");
        return REDIS_ERR;
    }
    ERR_clear_error();
    SSL *ssl = SSL_new(s->ctx);
    if (ssl == nullptr) {
        failConnection(c, REDIS_ERR_OOM, "Could not create a TLS session");
        return REDIS_ERR;
    }
    auto fail = [&](int kind, const std::string &text) {
        SSL_free(ssl);
        failConnection(c, kind, text.c_str());
        return REDIS_ERR;
    };

    // The certificate must name the configured server name, else the host we
    // connected to; an address is matched against the certificate's
    // addresses, a name against its names (and sent as SNI).
    const std::string &name = s->serverName.empty() ? c->state->host : s->serverName;
    bool named;
    if (isAddressLiteral(name)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
    } else {
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = SSL_set_tlsext_host_name(ssl, name.c_str()) == 1 && SSL_set1_host(ssl, name.c_str()) == 1;
    }
    if (!named) return fail(REDIS_ERR_OTHER, "TLS: invalid server name");
    BIO *bio = newSocketBio(c->fd, c->state);
    if (bio == nullptr) return fail(REDIS_ERR_OOM, "TLS: could not attach to the socket");
    SSL_set_bio(ssl, bio, bio);
    if (!setBlocking(c->fd, false)) return fail(REDIS_ERR_IO, "TLS: could not attach to the socket");

    // The connect time-out bounds the handshake; without one, the command
    // time-out does.
    const timeval &connectTimeout = c->state->connectTimeout;
    Deadline deadline(connectTimeout.tv_sec != 0 || connectTimeout.tv_usec != 0 ? connectTimeout
                                                                                 : c->state->commandTimeout);
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int rc = SSL_connect(ssl);
        if (rc == 1) break;
        const int savedErrno = errno;
        const int sslError = SSL_get_error(ssl, rc);
        short events;
        if (sslError == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (sslError == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else
            return fail(REDIS_ERR_IO, handshakeFailure(ssl, sslError, savedErrno));
        pollfd p{c->fd, events, 0};
        int ready;
        do {
            ready = poll(&p, 1, deadline.remainingMs());
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) return fail(REDIS_ERR_TIMEOUT, "TLS handshake timed out");
        if (ready < 0) return fail(REDIS_ERR_IO, std::strerror(errno));
    }
    if (!setBlocking(c->fd, true)) return fail(REDIS_ERR_IO, std::strerror(errno));
    c->state->ssl = ssl;
    return REDIS_OK;
}

void xqrcFreeSSLContext(redisSSLContext *s) {
    if (s == nullptr) return;
    SSL_CTX_free(s->ctx);
    delete s;
}

}  // extern "C"
