// The stand-in program runner: splits the run record's command line into an
// argument vector, starts the program with posix_spawn (never a shell), and
// hands back a process whose output is read through one pipe. A thread of
// the runner reaps each program and posts the run's exit event.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "text32.h"
#include "xq/kernel.h"
#include "xqels.h"
#include "extension.h"

extern char** environ;

using namespace xq;

namespace {

// What the process object and the reaping thread share.
struct Child {
  std::mutex mu;
  bool ended = false;
  int32_t status = 0;
  XQEvent* exitEvent = nullptr;  // cleared by the release
};

struct Process {
  XQElsProcess pub{};
  std::shared_ptr<Child> child;
  int fd = -1;  // the read end of the pipe, or -1
  bool atEnd = false;
};

Process* asProcess(void* p) { return reinterpret_cast<Process*>(static_cast<XQElsProcess*>(p)); }

XQStatus release(void* p) {
  Process* proc = asProcess(p);
  {
    std::lock_guard<std::mutex> g(proc->child->mu);
    proc->child->exitEvent = nullptr;
  }
  if (proc->fd >= 0) close(proc->fd);
  delete proc;
  return 0;
}

XQStatus exitStatus(XQElsProcess* p, int32_t* status) {
  Process* proc = asProcess(p);
  std::lock_guard<std::mutex> g(proc->child->mu);
  if (!proc->child->ended) return XQELS_RUNNING;
  if (status) *status = proc->child->status;
  return 0;
}

XQStatus readOutput(XQElsProcess* p, int32_t, char* buffer, int64_t room, int64_t* count, XQJnl*) {
  Process* proc = asProcess(p);
  if (count) *count = 0;
  if (proc->fd < 0 && !proc->atEnd) return XQELS_NOT_CAPTURED;
  if (proc->atEnd) return XQELS_END_OF_OUTPUT;
  if (!buffer || room <= 0) return XQS_INVALID;
  ssize_t n;
  do {
    n = read(proc->fd, buffer, static_cast<size_t>(room));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    proc->atEnd = true;
    close(proc->fd);
    proc->fd = -1;
    return XQELS_END_OF_OUTPUT;
  }
  if (count) *count = n;
  return 0;
}

void reap(pid_t pid, std::shared_ptr<Child> child) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  const int32_t status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : st;
  std::lock_guard<std::mutex> g(child->mu);
  child->ended = true;
  child->status = status;
  if (XQEvent* ev = child->exitEvent) slotFn<EventPostFn>(ev, EVENT_POST)(ev, status);
}

XQStatus run(void*, const XQElsRunRecord* record, uint64_t, XQJnl*, XQElsProcess** out) {
  if (!record || !record->command || !out) return XQS_INVALID;
  *out = nullptr;
  std::vector<std::u32string> argv32;
  if (!xqelsSplit(std::u32string(reinterpret_cast<const char32_t*>(record->command)), &argv32) || argv32.empty())
    return XQELS_BAD_COMMAND;
  std::vector<std::string> args(argv32.size());
  for (size_t i = 0; i < argv32.size(); ++i)
    if (!xqstandin::toUtf8(argv32[i], &args[i]) || args[i].find('\0') != std::string::npos) return XQELS_BAD_COMMAND;
  if (args[0].empty()) return XQELS_BAD_COMMAND;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const bool capture = record->output == XQELS_OUTPUT_CAPTURE && record->streams == XQELS_STREAMS_BOTH;
  int pipeFds[2] = {-1, -1};
  if (capture && pipe2(pipeFds, O_CLOEXEC) != 0) return XQELS_START_FAILED;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The program starts with default signal handling, whatever the host set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // It leads a process group of its own, which its caller may end whole.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (capture) close(pipeFds[1]);
  if (rc != 0) {
    if (capture) close(pipeFds[0]);
    return XQELS_START_FAILED;
  }
  auto* proc = new (std::nothrow) Process();
  auto child = std::make_shared<Child>();
  if (!proc) {
    if (capture) close(pipeFds[0]);
    std::thread(reap, pid, child).detach();
    return XQS_NOMEM;
  }
  child->exitEvent = record->exitEvent;
  proc->child = child;
  proc->fd = capture ? pipeFds[0] : -1;
  proc->pub.eyecatcher = XQ_EYECATCHER;
  proc->pub.name = "xqels process";
  proc->pub.release = release;
  proc->pub.exitStatus = exitStatus;
  proc->pub.readOutput = readOutput;
  proc->pub.pid = pid;
  std::thread(reap, pid, child).detach();
  *out = &proc->pub;
  return 0;
}

// Reaping threads outlive the extension record; the module stays mapped for
// them once loaded.
void pinModule() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&pinModule), &info) && info.dli_fname)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqels(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQElsExt>("xqels", h);
  if (!ext) return nullptr;
  pinModule();
  ext->run = run;
  return &ext->hdr;
}
