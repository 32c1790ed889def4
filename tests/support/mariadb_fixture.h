// A real MariaDB server for tests: Debian's mariadbd on 127.0.0.1 with a
// free port, its socket and data in a temporary folder, TLS with the
// throw-away certificates, a user with a password and a database. The data
// folder is made once per build tree and copied for each server. The server
// is stopped by process id and dies with the test process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace xq::test {

struct MariaDbOptions {
    bool tls = true;
    std::string certFile, keyFile;  // the server's pair; default serverCert and serverKey
};

class MariaDbServer {
public:
    static constexpr const char *kUser = "xqtest";
    static constexpr const char *kPassword = "Xq-maria-pw-5521";
    static constexpr const char *kDatabase = "xqtest";

    // Starts the server and waits until it accepts connections and the user
    // and database exist; throws std::runtime_error otherwise.
    explicit MariaDbServer(MariaDbOptions options = {});
    ~MariaDbServer();
    MariaDbServer(const MariaDbServer &) = delete;
    MariaDbServer &operator=(const MariaDbServer &) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string &dir() const { return dir_; }
    std::string socket() const { return dir_ + "/mariadbd.sock"; }
    // Seconds from the start of the process to the first accepted connection.
    double startSeconds() const { return startSeconds_; }

    // A statement run as the server's administrator over its socket; throws
    // with the server's error text when it fails.
    void exec(const std::string &sql) const;
    // The rows of a query (NULL as "(null)"), columns as bytes.
    std::vector<std::vector<std::string>> rows(const std::string &sql) const;

    void stop();
    bool running() const { return pid_ > 0; }

    // Whether the server's programs are installed.
    static bool available();

private:
    MariaDbOptions options_;
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
    double startSeconds_ = 0;
};

}  // namespace xq::test
