/*
 * Starts a private mariadbd for a test and offers SQL access to it as root over its Unix socket.
 * The constructor copies a prepared data folder, spawns the server, polls until root can log in,
 * and then creates the test user and database. Statements each open and close a connection of
 * their own, so the object holds no client state between calls. pid_ and dir_ are the state that
 * matters: the first says that a server runs, the second locates its socket and files, and stop()
 * resets both.
 */
#include "mariadb_fixture.h"

#include <mysql.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "test_certificates.h"
#include "test_process.h"

namespace fs = std::filesystem;

namespace xq::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kServer = "/usr/sbin/mariadbd";
constexpr const char *kInstall = "/usr/bin/mariadb-install-db";

// Settings of every server: a small buffer pool and log, no binary log, and
// packets large enough for 2 MiB blob pieces.
const std::vector<std::string> kSmallServer = {"--innodb-buffer-pool-size=16M", "--innodb-log-file-size=4M",
                                               "--skip-name-resolve", "--max-allowed-packet=64M",
                                               "--skip-log-bin"};

// mariadbd refuses to run as root unless it is told so explicitly; under any other account no
// option is needed.
std::vector<std::string> asUser() {
    if (geteuid() == 0) return {"--user=root"};
    return {};
}

// The data folder made once per build tree; concurrent programs each make
// one in a folder of their own and the first rename wins.
std::string templateDir() {
    const std::string dir = XQ_MARIADB_TEMPLATE_DIR;
    // The mysql subfolder marks a finished template, because the folder arrives under this name by
    // a single rename and not file by file.
    if (fs::exists(dir + "/mysql")) return dir;
    const std::string work = makeTempDir("xq-mariadb-install-");
    // The "normal" method gives root an empty password, which is what the logins over the socket
    // below rely on.
    std::vector<std::string> args = {kInstall,        "--no-defaults", "--datadir=" + work + "/data",
                                     "--skip-test-db", "--auth-root-authentication-method=normal"};
    for (const auto &a : asUser()) args.push_back(a);
    for (const auto &a : kSmallServer) args.push_back(a);
    bool ok = false;
    const std::string out = run(args, &ok, {}, true);
    if (!ok) {
        fs::remove_all(work);
        throw std::runtime_error("mariadb-install-db failed: " + out);
    }
    fs::create_directories(fs::path(dir).parent_path());
    std::error_code ec;
    // Renaming onto a filled folder fails when another process got there first. That is fine, so
    // the error code is not looked at; the check for the mysql subfolder below decides whether a
    // usable template exists.
    fs::rename(work + "/data", dir, ec);
    fs::remove_all(work);
    if (!fs::exists(dir + "/mysql")) throw std::runtime_error("no MariaDB data folder at " + dir);
    return dir;
}

// Logs in as root with an empty password over the socket; the null host and port 0 leave TCP out
// of it. The caller must close the connection.
MYSQL *adminConnection(const std::string &socket) {
    MYSQL *m = mysql_init(nullptr);
    if (!m) throw std::runtime_error("mysql_init failed");
    const unsigned int timeout = 30;
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    if (!mysql_real_connect(m, nullptr, "root", "", nullptr, 0, socket.c_str(), 0)) {
        // The text belongs to the handle, so it is copied before mysql_close frees it.
        const std::string error = mysql_error(m);
        mysql_close(m);
        throw std::runtime_error("cannot reach the test server as its administrator: " + error);
    }
    return m;
}

}  // namespace

bool MariaDbServer::available() { return access(kServer, X_OK) == 0 && access(kInstall, X_OK) == 0; }

MariaDbServer::MariaDbServer(MariaDbOptions options) : options_(std::move(options)) {
    const TestCertificates &certs = TestCertificates::get();
    // Only the fields left empty get the default pair, so a test can present a different
    // certificate to its clients.
    if (options_.certFile.empty()) options_.certFile = certs.serverCert;
    if (options_.keyFile.empty()) options_.keyFile = certs.serverKey;
    const std::string data = templateDir();
    std::string lastError;
    // Another process may take the port between the probe and the bind.
    for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
        dir_ = makeTempDir("xq-mariadb-");
        // Each attempt works on its own copy, so the template is never changed by a running
        // server.
        fs::copy(data, dir_ + "/data", fs::copy_options::recursive);
        port_ = freePort();
        std::vector<std::string> args = {kServer,
                                         "--no-defaults",
                                         "--datadir=" + dir_ + "/data",
                                         "--bind-address=127.0.0.1",
                                         "--port=" + std::to_string(port_),
                                         "--socket=" + socket(),
                                         "--pid-file=" + dir_ + "/mariadbd.pid",
                                         "--log-error=" + dir_ + "/error.log"};
        for (const auto &a : asUser()) args.push_back(a);
        for (const auto &a : kSmallServer) args.push_back(a);
        if (options_.tls) {
            args.push_back("--ssl-ca=" + certs.caCert);
            args.push_back("--ssl-cert=" + options_.certFile);
            args.push_back("--ssl-key=" + options_.keyFile);
        }
        const auto started = Clock::now();
        const pid_t pid = spawn(args);
        const auto deadline = started + std::chrono::seconds(60);
        bool up = false, ended = false;
        while (Clock::now() < deadline) {
            int st = 0;
            // A match means the server ended by itself and has now been reaped. Its pid may be
            // reused from here on, so it must not be signalled any more; the ended flag sees to
            // that.
            if (waitpid(pid, &st, WNOHANG) == pid) {
                ended = true;
                break;
            }
            // The socket file and the port appear before the server accepts
            // on them: ready when its administrator gets in.
            if (portOpen(port_) && access(socket().c_str(), F_OK) == 0) {
                // A fresh handle for each try, closed whether or not the login worked: this only
                // probes, and later statements connect anew.
                if (MYSQL *m = mysql_init(nullptr)) {
                    up = mysql_real_connect(m, nullptr, "root", "", nullptr, 0, socket().c_str(), 0) != nullptr;
                    mysql_close(m);
                }
                if (up) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (up) {
            // Set only for a server that accepts logins, so pid_ above 0 means ready as well as
            // started.
            pid_ = pid;
            startSeconds_ = std::chrono::duration<double>(Clock::now() - started).count();
            break;
        }
        if (!ended) endProcess(pid);
        // The log lies in the folder removed next, so it is read first; the last attempt's text
        // ends up in the exception.
        lastError = readFile(dir_ + "/error.log");
        fs::remove_all(dir_);
    }
    if (pid_ < 0) throw std::runtime_error("mariadbd did not start: " + lastError);
    try {
        // These run through root's socket login, which needs pid_'s server up and dir_ still set.
        exec(std::string("CREATE USER '") + kUser + "'@'%' IDENTIFIED BY '" + kPassword + "'");
        exec(std::string("GRANT ALL PRIVILEGES ON *.* TO '") + kUser + "'@'%'");
        exec(std::string("CREATE DATABASE `") + kDatabase + "`");
    } catch (...) {
        stop();  // no destructor runs for a constructor that throws
        throw;
    }
}

MariaDbServer::~MariaDbServer() { stop(); }

// May be called repeatedly: the first call resets pid_ and dir_, so the destructor finds nothing
// left to do after an explicit stop. The process ends before its data folder is removed.
void MariaDbServer::stop() {
    if (pid_ > 0) endProcess(pid_, 10);
    pid_ = -1;
    if (!dir_.empty()) fs::remove_all(dir_);
    dir_.clear();
}

void MariaDbServer::exec(const std::string &sql) const { rows(sql); }

std::vector<std::vector<std::string>> MariaDbServer::rows(const std::string &sql) const {
    MYSQL *m = adminConnection(socket());
    std::vector<std::vector<std::string>> out;
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
        const std::string error = mysql_error(m);
        mysql_close(m);
        throw std::runtime_error("statement failed: " + error);
    }
    // A statement that yields no result set, such as CREATE USER, gives null here and returns no
    // rows.
    if (MYSQL_RES *res = mysql_store_result(m)) {
        const unsigned int n = mysql_num_fields(res);
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
            const unsigned long *lengths = mysql_fetch_lengths(res);
            std::vector<std::string> r;
            // The lengths are needed because a column may hold zero bytes: a 3-byte value with a
            // zero in the middle stays 3 bytes long.
            for (unsigned int i = 0; i < n; ++i) r.push_back(row[i] ? std::string(row[i], lengths[i]) : "(null)");
            out.push_back(std::move(r));
        }
        mysql_free_result(res);
    }
    mysql_close(m);
    return out;
}

}  // namespace xq::test
