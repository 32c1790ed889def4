/*
 * Starts child programs, collects their output and ends them, and finds ports and folders for
 * them. Everything is started through spawn(): run() and spawnServer() hand it the writing end of
 * a pipe and read the other end, one until the output ends, the other just for a port number. The
 * caller must reap what spawn() or spawnServer() returns, which endProcess() does. The port
 * functions learn their answers by binding or connecting a short-lived socket, so an answer
 * describes that moment only.
 */
#include "test_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace fs = std::filesystem;

namespace xq::test {

using Clock = std::chrono::steady_clock;

std::string findProgram(const std::string &name) {
    if (name.find('/') != std::string::npos) return name;
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty entry in PATH means the current directory, as it does in the shell.
        fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    throw std::runtime_error(name + " not found on PATH");
}

// `args` must hold at least the program. An unknown program throws here before any fork, while a
// failed exec shows only later, as exit status 127.
pid_t spawn(const std::vector<std::string> &args, int outFd, const std::vector<std::string> &env, int errFd) {
    const std::string program = findProgram(args[0]);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The child's environment is made before fork: nothing may allocate
    // between fork and exec in a process with threads.
    std::vector<std::string> entries;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry(*e);
        // The name keeps its "=", so HOME=/tmp in `env` replaces the inherited HOME but
        // HOMEDIR=/tmp does not.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string &mine : env)
            if (mine.compare(0, name.size(), name) == 0) replaced = true;
        if (!replaced) entries.push_back(entry);
    }
    entries.insert(entries.end(), env.begin(), env.end());
    std::vector<char *> envp;
    // Pointers are taken once `entries` is complete, since adding to it could move the strings.
    for (std::string &e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Linux sends this signal when the thread that forked ends, so a child started from a
        // short-lived thread dies with that thread.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before the prctl call, no signal would ever come; a changed parent id
        // reveals that.
        if (getppid() != parent) _exit(127);
        int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        // Copies made by dup2 stay open across exec, while the close-on-exec originals are closed.
        dup2(devNull, 0);
        dup2(outFd >= 0 ? outFd : devNull, 1);
        dup2(errFd >= 0 ? errFd : devNull, 2);
        execve(program.c_str(), argv.data(), envp.data());
        // Unlike exit, _exit runs no exit handlers and flushes no buffers inherited from the
        // parent.
        _exit(127);
    }
    return pid;
}

std::string run(const std::vector<std::string> &args, bool *ok, const std::vector<std::string> &env, bool withStderr) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = spawn(args, pipeFds[1], env, withStderr ? pipeFds[1] : -1);
    // While this process holds a writing end, the read below would never see the end of the
    // output.
    close(pipeFds[1]);
    std::string out;
    char buf[4096];
    // The pipe is emptied before waiting: a child that fills it would block and never exit.
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal counts as failed, whatever it printed.
    const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ok != nullptr)
        *ok = succeeded;
    else if (!succeeded)
        throw std::runtime_error(args[0] + " " + (args.size() > 1 ? args[1] : "") + " failed: " + out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool portFree(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The socket is
// closed before returning, so the port is found but not reserved.
int freePort(bool withBusPort) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        int port = -1;
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
        close(fd);
        if (port <= 0) continue;
        if (!withBusPort) return port;
        // Port 50000 also needs 60000 free. Above 55535 the sum is no valid port, so another
        // attempt is made.
        if (port + 10000 <= 65535 && portFree(port + 10000)) return port;
    }
    throw std::runtime_error("no free port on 127.0.0.1");
}

// The kernel completes connections for a listening socket, so this is true even before the server
// calls accept.
bool portOpen(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

std::string makeTempDir(const char *prefix) {
    fs::path base = fs::temp_directory_path();
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X in place, so `pattern` then holds the folder's real name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// A file that cannot be opened gives an empty string, not an exception.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void endProcess(pid_t pid, double graceSeconds) {
    // For kill, 0 and negative ids mean groups of processes, so they must not get through.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(graceSeconds));
    int status;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        // Besides the reaped child, this covers one that was already reaped elsewhere, where
        // waitpid fails at once.
        if (r == pid || (r < 0 && errno != EINTR)) return;
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

pid_t spawnServer(const std::vector<std::string> &args, int *port, const std::vector<std::string> &env) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = spawn(args, fds[1], env);
    close(fds[1]);
    FILE *out = fdopen(fds[0], "r");
    // Blocks until a number arrives or the child closes its stdout, which its exit also does.
    const bool read = out != nullptr && fscanf(out, "%d", port) == 1;
    // The reading end is gone after this: a server that prints more to stdout meets a broken pipe.
    if (out != nullptr) fclose(out); else close(fds[0]);
    if (!read) {
        endProcess(pid);
        throw std::runtime_error(args.size() > 1 ? args[1] + " did not start" : args[0] + " did not start");
    }
    return pid;
}

}  // namespace xq::test
