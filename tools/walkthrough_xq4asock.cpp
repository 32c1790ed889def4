// Walkthrough of the socket appender: this process creates the consumer on
// 127.0.0.1 with a dynamic port and starts the host program again as a
// child producer, once over TCP with the port and key in the environment
// and once over a socket pair from the consumer interface. The child logs a
// few events, one of them after it set a run-time constant; this process
// prints the events its consumer re-logged, with the producer's pid and
// address.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "walkthrough.h"
#include "xq/log.h"
#include "xq/logfacility.h"
#include "xq4asock.h"
#include "xqitcp.h"
#include "xqk/appenders.h"
#include "xqk/host.h"

namespace {

int failures = 0;

void show(const char* step, const std::string& got, const std::string& expected) {
  if (!showStep(step, got, expected)) ++failures;
}

const XQChar* w(const char32_t* s) { return reinterpret_cast<const XQChar*>(s); }


// Starts this program again with the extra environment, waits for it, and
// gives its exit status.
int runChild(const std::vector<std::string>& env) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, STDOUT_FILENO);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    execv(self, argv);
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lines re-logged into the memory appender since the last call, once
// the child's last event arrived (or two seconds passed).
std::vector<std::string> relogged(XQAppender* memory, size_t& seen) {
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    const auto records = xqk::memoryRecords(memory);
    bool done = false;
    for (size_t i = seen; i < records.size(); ++i) done = done || records[i].logger == "Walkthrough.Done";
    if (done || std::chrono::steady_clock::now() > deadline) {
      for (size_t i = seen; i < records.size(); ++i)
        for (const std::string& l : records[i].lines) lines.push_back(records[i].logger + ": " + l);
      seen = records.size();
      return lines;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int runSocketAppender(XQHndlp) {
  failures = 0;
  auto* ext = reinterpret_cast<SockExt*>(xqk::appenderExtension("SocketAppender"));
  if (!ext) {
    std::printf("  the socket appender did not load\n");
    return 1;
  }
  XQAppender* memory = xqk::createAppender("MemoryAppender", "walkthrough memory");
  xqk::setAppenderLayout(memory,
                         xqk::createLayout(0, "pid=%X{Producer.Pid} ip=%X{Producer.IP} tag=%X{TAG} %m"));
  xqk::activateAppender(memory);
  xqk::attachAppender("Walkthrough", memory);
  for (const char* name : {"Walkthrough", "Walkthrough.Events", "Walkthrough.Done"}) xqk::setLoggerLevel(name, 3);
  // The consumer looks the producers' addresses up only while its logger is
  // at DEBUG; "Producer.IP" comes from that look-up.
  xqk::setLoggerLevel("Logging.Appender.Socket.Consumer", 3);

  // The consumer, with a constant whose value the producer sets at run time.
  static const char32_t kTag[] = U"TAG", kTagPattern[] = U"%S{OSENV.XQHOST_NO_SUCH_VARIABLE}", kEmpty[] = U"";
  static const SockParmsConstant constants[] = {{w(kTag), w(kTagPattern), w(kEmpty)}};
  SocketAppenderParms parms{};
  parms.host = w(U"127.0.0.1");
  parms.port = w(U"0");
  parms.constantCount = 1;
  parms.constants = constants;
  XQStatus rc = ext->consumer.create(ext, &parms, nullptr);
  show("consumer created on 127.0.0.1", statusHex(rc), statusHex(0));
  if (rc != 0) {
    xqk::detachAppender("Walkthrough", memory);
    xqk::releaseAppender(memory);
    return 1;
  }
  uint16_t port = 0;
  const void* key = nullptr;
  const void* protocol = nullptr;
  ext->consumer.getPort(ext, &port);
  ext->consumer.getKey(ext, 20, &key);
  ext->consumer.getProtocol(ext, 20, &protocol);
  std::printf("  listening on port %u, protocol %s, a generated key of %zu bytes\n", unsigned(port),
              protocol ? static_cast<const char*>(protocol) : "?", key ? std::string(static_cast<const char*>(key)).size() : 0);
  show("dynamic port acquired", port != 0 ? "yes" : "no", "yes");

  size_t seen = 0;
  // Over TCP: the port and key in the environment.
  const int tcpExit = runChild({"XQHOST_CHILD_ROLE=xq4asock-producer", "SOCKET_APPENDER_PORT=" + std::to_string(port),
                                "SOCKET_APPENDER_AUTHKEY=" + std::string(key ? static_cast<const char*>(key) : "")});
  show("TCP child producer exited", std::to_string(tcpExit), "0");
  std::vector<std::string> lines = relogged(memory, seen);
  for (const std::string& l : lines) std::printf("    %s\n", l.c_str());
  show("events re-logged from the TCP child", std::to_string(lines.size()), "4");

  // Over a socket pair: the child inherits the second end by name.
  void* end = nullptr;
  rc = ext->consumer.handleCreate(ext, &end, nullptr);
  show("socket pair from the consumer", statusHex(rc), statusHex(0));
  if (rc == 0) {
    auto* socket = static_cast<XQItcpSocket*>(end);
    auto* tcp = reinterpret_cast<XQItcpExt*>(ext->tcp);
    const int fd = tcp->control->descriptor(socket);
    fcntl(fd, F_SETFD, 0);
    const int pairExit = runChild({"XQHOST_CHILD_ROLE=xq4asock-producer", "XQHOST_XQ4ASOCK_INHERIT=1",
                                   "SOCKET_APPENDER_PRODUCER_SOCKET=" + std::to_string(fd)});
    socket->destroy(socket);
    show("socket-pair child producer exited", std::to_string(pairExit), "0");
    lines = relogged(memory, seen);
    for (const std::string& l : lines) std::printf("    %s\n", l.c_str());
    show("events re-logged from the socket-pair child", std::to_string(lines.size()), "4");
  }
  ext->consumer.destroy(ext);
  xqk::detachAppender("Walkthrough", memory);
  xqk::releaseAppender(memory);
  return failures;
}

XQ_WALKTHROUGH("Socket appender (xq4asock): a consumer and two child producers", runSocketAppender, 67);

}  // namespace

// The child's part: a producer on the root logger, a few events, one after
// a run-time constant was set. 0 when every step succeeded.
int xq4asockWalkthroughChild(XQHndlp) {
  auto* ext = reinterpret_cast<SockExt*>(xqk::appenderExtension("SocketAppender"));
  if (!ext) return 2;
  SocketAppenderParms parms{};
  if (std::getenv("XQHOST_XQ4ASOCK_INHERIT"))
    parms.flags = SOCK_FLAG_INHERIT;
  else
    parms.host = w(U"127.0.0.1");
  if (ext->producer.create(ext, &parms, nullptr) != 0) return 3;
  XQLogger* events = xqk::logger("Walkthrough.Events");
  xqk::setLoggerLevel("Walkthrough.Events", 3);
  xqk::setLoggerLevel("Walkthrough.Done", 3);
  XQ_LOG(events, XQ_LOG_NOTICE, "hello from the child");
  XQ_LOG(events, XQ_LOG_WARN, "a warning with two lines\nthe second line");
  static const char32_t kTag[] = U"TAG";
  const char value[] = "set at run time";
  if (ext->producer.setConstant(ext, w(kTag), 3, XQ_ENC_UTF8, value, int64_t(sizeof value - 1), nullptr) != 0)
    return 4;
  XQ_LOG(xqk::logger("Walkthrough.Done"), XQ_LOG_NOTICE, "the last event, after the constant");
  return 0;
}
