// Helpers for fixtures that run outside programs (servers, command-line
// tools) on 127.0.0.1: start them, run them to their end, find free ports
// and temporary folders.  A child started here dies with the test process,
// even when that crashes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace xq::test {

// The full path of `name` on PATH (or `name` itself when it holds a "/").
std::string findProgram(const std::string &name);

// Starts `args` with stdin from /dev/null, stdout to `outFd` (or /dev/null)
// and stderr to `errFd` (or /dev/null).  `env` entries ("NAME=value")
// replace or add to this process's environment in the child.
pid_t spawn(const std::vector<std::string> &args, int outFd = -1, const std::vector<std::string> &env = {},
            int errFd = -1);

// Runs a program to its end and returns what it printed on stdout (and with
// `withStderr` on stderr too), without the final newlines.  With `ok` it
// reports whether the program exited with 0; without, a failure throws
// std::runtime_error.
std::string run(const std::vector<std::string> &args, bool *ok = nullptr, const std::vector<std::string> &env = {},
                bool withStderr = false);

// Whether a TCP port on 127.0.0.1 can be bound now.
bool portFree(int port);
// A port the kernel just handed out on 127.0.0.1; with `withBusPort` also
// one whose port 10000 above is free.
int freePort(bool withBusPort = false);
// Whether something accepts TCP connections on 127.0.0.1:port.
bool portOpen(int port);

// A new folder under the temporary directory, named prefix + random text.
std::string makeTempDir(const char *prefix);
std::string readFile(const std::string &path);

// Ends a child: SIGTERM, then SIGKILL after `graceSeconds`; reaps it.
void endProcess(pid_t pid, double graceSeconds = 3);

// Starts a server that prints the port it listens on first, on stdout, and
// returns its process id with *port. Throws (the child ended) when it ends or
// prints no number first.
pid_t spawnServer(const std::vector<std::string> &args, int *port, const std::vector<std::string> &env = {});

}  // namespace xq::test
