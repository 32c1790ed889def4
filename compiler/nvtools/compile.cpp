// compileCode: the assembled source written into a private temporary
// directory, nvcc run on it through the program runner, the library it built
// loaded through the kernel.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "nvtools.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/services.h"

using namespace xq;

namespace nvt {

namespace {

// Carries one compile from source text to loaded library. compileCode allocates the code stream in
// a pool of its own, makes the build directory, lets generateFileNames choose the paths and write
// the source, then passes the argument vector to runProgram and opens the result. runProgram reads
// the program's output on the calling thread while a second thread, watchRun, enforces the
// deadline; events tie the two together. Once the stream exists, failures leave through
// failCompile, which tears down whatever was built so far.
constexpr size_t kOutputBuffer = 10000;  // the output counts as failed at 9999 bytes without an end
constexpr int32_t kSleepMs = 30000;
constexpr uint64_t kJnlConfigToSink = 0x20000;
constexpr char32_t kTimeoutSetting[] = U"CUDA.COMPILE_TIMEOUT";
constexpr int32_t kDefaultTimeoutSeconds = 600;

const XQChar* xqText(const char32_t* text) { return reinterpret_cast<const XQChar*>(text); }

XQIoeExt* ioeOf(NvCodeStream* s) { return ioe(s->base.ext); }

// A file-name component: no "/", not "." or "..", nothing the runner would drop.
bool plainComponent(const char* name) {
  const std::string n = name;
  return n.find('/') == std::string::npos && n != "." && n != "..";
}

// Asks the file service for an unused path starting with "xqimc-", under the given directory or,
// when that is null, without naming one. The path belongs to the service, so it is copied into the
// pool and then given back. s->tempDir is set only once the directory exists, which is what
// destroyCodeStream relies on when it decides whether to remove it.
bool makeTempDir(NvCodeStream* s, const char32_t* under, XQJnl* jnl) {
  XQIoeExt* io = ioeOf(s);
  const XQIoeNameRecord name{xqText(U"xqimc-"), 6, XQIOE_KIND_DIRECTORY, 0};
  XQChar* path = nullptr;
  int64_t len = 0;
  const int64_t underLen = under ? static_cast<int64_t>(std::char_traits<char32_t>::length(under)) : 0;
  if (io->uniquePath(io, under ? xqText(under) : nullptr, underLen, &name, &path, &len, 0) != 0) return false;
  bool ok = io->makeDirectory(io, path, len, jnl) == 0;
  if (ok) {
    s->tempDir = copyText(s->base.pool, std::u32string(reinterpret_cast<const char32_t*>(path), len));
    if (!s->tempDir) {
      // Without the pool copy destroyCodeStream would not know of this directory, so it is removed
      // here.
      io->removeTree(io, path, len, 1, 0);
      ok = false;
    }
  }
  io->freePath(io, path);
  return ok;
}

// The file names in the temporary directory and the source written there.
bool generateFileNames(NvCodeStream* s, xqimcCompilerParms* parms, const char* name, const std::string& text) {
  xqimc_extension_private* rec = s->base.ext;
  XQIoeExt* io = ioeOf(s);
  // The name becomes part of a path inside the build directory, so one such as "a/b" or ".." is
  // refused before it could lead elsewhere.
  if (name && !plainComponent(name)) {
    rec->logMessage(parms, XQ_SEV_ERROR, nullptr, XQIMC_BAD_FILE_NAME);
    return false;
  }
  char base[100];
  // A name "foo" gives the stem "foo_", and a null name gives "xqimc_". The text is cut to 99
  // bytes to fit the buffer.
  std::snprintf(base, sizeof base, "%s_", name ? name : "xqimc");
  std::u32string wideBase;
  if (!fromEnc29(rec, base, &wideBase)) {
    rec->logMessage(parms, XQ_SEV_ERROR, "transcoding filename to XQChar", XQIMC_BAD_FILE_NAME);
    return false;
  }
  const XQIoeNameRecord record{reinterpret_cast<const XQChar*>(wideBase.data()),
                               static_cast<int64_t>(wideBase.size()), XQIOE_KIND_FILE, 0};
  XQChar* path = nullptr;
  int64_t len = 0;
  const std::u32string dir(reinterpret_cast<const char32_t*>(s->tempDir));
  if (io->uniquePath(io, s->tempDir, static_cast<int64_t>(dir.size()), &record, &path, &len, 0) != 0) {
    rec->logMessage(parms, XQ_SEV_ERROR, nullptr, XQIMC_BAD_FILE_NAME);
    return false;
  }
  const std::u32string widePath(reinterpret_cast<const char32_t*>(path), static_cast<size_t>(len));
  io->freePath(io, path);
  std::string narrowPath;
  if (!toEnc29(rec, widePath, &narrowPath)) {
    rec->logMessage(parms, XQ_SEV_ERROR, nullptr, XQIMC_BAD_FILE_NAME);
    return false;
  }
  XQPool* pool = s->base.pool;
  // All files of a compile share the one unique stem and differ in their endings. The 8-bit forms
  // exist beside the wide ones because the library is opened by its 8-bit path, while nvcc's
  // arguments are built from wide text.
  s->sourcePath = copyText(pool, narrowPath + ".cu");
  s->sourcePathX = copyText(pool, widePath + U".cu");
  s->objectPathX = copyText(pool, widePath + U"_final.o");
  s->libraryPath = copyText(pool, narrowPath + ".so");
  s->libraryPathX = copyText(pool, widePath + U".so");
  if (!s->sourcePath || !s->sourcePathX || !s->objectPathX || !s->libraryPath || !s->libraryPathX) {
    rec->logMessage(parms, XQ_SEV_ERROR, nullptr, XQS_NOMEM);
    return false;
  }
  const XQIoeOpenParms open{XQIOE_OPEN_WRITE, 0, {}};
  XQIoeStream* out = nullptr;
  int64_t existing = 0;
  // The added 3 is the length of ".cu", which sourcePathX has beyond widePath.
  const XQStatus rc = io->openStream(io, s->sourcePathX, static_cast<int64_t>(widePath.size() + 3), &open,
                                     parms->jnl, "xqclang src file", &out, &existing);
  if (rc != 0) {
    rec->logMessage(parms, XQ_SEV_ERROR, "opening output file for codebuffer", rc);
    return false;
  }
  const XQStatus wrc = out->write(out, text.data(), static_cast<int64_t>(text.size()), parms->jnl);
  // The stream is closed even after a failed write, and a failed close counts as a failure too,
  // since nvcc must not be started on an incomplete source. When both fail, the write's status is
  // the one logged.
  const XQStatus crc = out->close(out);
  if (wrc != 0 || crc != 0) {
    rec->logMessage(parms, XQ_SEV_ERROR, "opening output file for codebuffer", wrc ? wrc : crc);
    return false;
  }
  return true;
}

// The failure path of a compile: no code stream, an empty source.
xqimc_codestream* failCompile(xqimc_compiler_private* c, NvCodeStream* s) {
  // Destroying the stream also frees its pool, so s and every path in it are invalid afterwards.
  // Callers log their error first and return this null directly.
  if (s) destroyCodeStream(&s->base.ops);
  if (c->source) c->source->clear();
  return nullptr;
}

// The watch over one run: when the run is not over by its deadline, its
// process group is ended, so that the reads of its output and the wait for
// its exit come back.
struct RunWatch {
  XQEvent* over;  // posted by the run once its output and exit are in
  int64_t pid;
  int32_t deadlineMs;
  std::atomic<bool> fired{false};
};

void endProcessGroup(int64_t pid) {
  // The guard matters because kill treats such values specially: a pid of 0 would signal the
  // caller's own process group. The group is signalled first, then the process by itself in case
  // it does not lead a group of that number.
  if (pid <= 0) return;
  ::kill(static_cast<pid_t>(-pid), SIGKILL);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

int64_t watchRun(void* arg) {
  auto* w = static_cast<RunWatch*>(arg);
  XQEvent* over = w->over;
  // A result other than 0 means that the run did not post its event in time or that the wait
  // failed; either way the program is ended rather than left unwatched.
  if (xqWait(nullptr, 1, &over, nullptr, 1, w->deadlineMs) != 0) {
    w->fired = true;
    endProcessGroup(w->pid);
  }
  return 0;
}

// The deadline of a run, from CUDA.COMPILE_TIMEOUT.
int32_t runDeadlineMs() {
  XQHndlp h = Exported_XQHandle;
  int32_t seconds = 0;
  size_t size = sizeof seconds;
  if (service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, xqText(kTimeoutSetting),
                                                   std::char_traits<char32_t>::length(kTimeoutSetting), NV_INT32,
                                                   &seconds, &size) != 0 ||
      seconds <= 0)
    seconds = kDefaultTimeoutSeconds;
  // Clamping avoids overflow in the multiplication: 600 seconds give 600000 ms, while anything
  // above 2147483 seconds becomes INT32_MAX ms.
  return seconds > INT32_MAX / 1000 ? INT32_MAX : seconds * 1000;
}

}  // namespace

RunResult runProgram(NvToolsExt* e, const std::vector<std::u32string>& argv, size_t limit, XQJnl* jnl) {
  RunResult r;
  XQHndlp h = Exported_XQHandle;
  auto makeEvent = service<EventCreateFn>(h, K_EVENT_CREATE);
  XQEvent* exited = makeEvent(h, nullptr, jnl, "command exited");
  XQEvent* over = makeEvent(h, nullptr, jnl, "command over");
  XQEvent* watchEnded = makeEvent(h, nullptr, jnl, "command watch ended");
  // The record only points into this string, so it has to stay alive across the call to run.
  const std::u32string line = xqelsQuote(argv);
  XQElsRunRecord record{};
  record.command = reinterpret_cast<const XQChar*>(line.c_str());
  record.exitEvent = exited;
  record.output = XQELS_OUTPUT_CAPTURE;
  record.streams = XQELS_STREAMS_BOTH;
  XQElsProcess* proc = nullptr;
  if (exited && over && watchEnded && e->els->run(e->els, &record, 0, jnl, &proc) == 0 && proc) {
    // The watcher thread gets a pointer to this local, so the block must not be left before that
    // thread has ended.
    RunWatch watch{over, proc->pid, runDeadlineMs()};
    XQThreadParms tp{};
    tp.entry = watchRun;
    tp.arg = &watch;
    tp.exitEvent = watchEnded;
    tp.flags = THREAD_MODULE_FLAGS;
    tp.stackSize = 0x100000;
    XQThread* watcher = service<ThreadCreateFn>(h, K_THREAD_CREATE)(h, &tp, jnl, "nvcc deadline");
    if (!watcher) endProcessGroup(proc->pid);  // no run without its deadline
    std::string buffer(limit, '\0');
    size_t used = 0;
    for (;;) {
      // One byte is kept back, so a limit of 10000 allows 9999 bytes. Reaching that count is an
      // overflow even if the program had nothing more to write, because its end was not seen;
      // r.ran then stays false.
      if (used + 1 >= limit) {
        r.overflow = true;
        break;
      }
      int64_t n = 0;
      const XQStatus rc = proc->readOutput(proc, 1, buffer.data() + used, static_cast<int64_t>(limit - 1 - used), &n,
                                           jnl);
      // Only a proper end of output marks the run as complete. Another nonzero status leaves the
      // loop with r.ran still false, and the bytes read so far are kept.
      if (rc == XQELS_END_OF_OUTPUT || rc == XQELS_OUTPUT_ENDED) {
        r.ran = true;
        break;
      }
      if (rc != 0) break;
      used += static_cast<size_t>(n);
    }
    r.output.assign(buffer.data(), used);
    // The watch ends the program at the deadline, so this wait ends too.
    if (r.ran && watcher) {
      // A program can close its output before it exits, so the exit status is asked for only after
      // the exit event.
      xqWait(nullptr, 1, &exited, nullptr, 1, -1);
      if (proc->exitStatus(proc, &r.exitStatus) != 0) r.ran = false;
    }
    if (watcher) {
      // Posting this event wakes the watcher early when the deadline has not passed. Waiting for
      // its end keeps the local watch record and the events valid while the thread uses them, and
      // makes the value of fired final before it is read below.
      slotFn<EventPostFn>(over, EVENT_POST)(over, 0);
      xqWait(nullptr, 1, &watchEnded, nullptr, 1, -1);
      destroyObject(watcher);
    }
    r.timedOut = watch.fired;
    // A run that was killed counts as failed even if its output was read to the end.
    if (r.timedOut || !watcher) r.ran = false;
    // Releasing closes the pipe: a program still writing ends, and is reaped.
    proc->release(proc);
  }
  destroyObject(watchEnded);
  destroyObject(over);
  destroyObject(exited);
  return r;
}

xqimc_codestream* compileCode(xqimc_compiler* cc, xqimcCompilerParms* given, const char* name) {
  auto* c = reinterpret_cast<xqimc_compiler_private*>(cc);
  xqimc_extension_private* rec = c->parent;
  NvToolsExt* e = ext(rec);
  XQHndlp h = Exported_XQHandle;
  // This comes before the options are copied into the stream, so that the stream keeps the
  // reconciled values.
  if (rec->reconcileInternalOptions && rec->options) rec->reconcileInternalOptions(rec->options, &c->options);
  // Without a given or kept parameter block the compile runs as with an
  // all-zero one: no journal, no sink.
  xqimcCompilerParms none{};
  xqimcCompilerParms* kept = given ? given : c->parms;
  xqimcCompilerParms* parms = kept ? kept : &none;

  // A wait on no events is a plain pause, here of 30 seconds.
  if (c->options.slot[XQIMC_OPT_SLEEP]) xqWait(nullptr, 0, nullptr, nullptr, 1, kSleepMs);

  static constexpr XQPoolParms kPoolParms{};
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &kPoolParms, parms->jnl, "xqimcCodeStream pool");
  auto* s = pool ? static_cast<NvCodeStream*>(alloc(pool, sizeof(NvCodeStream))) : nullptr;
  if (!s) {
    destroyObject(pool);
    rec->logMessage(parms, XQ_SEV_ERROR, nullptr, XQS_NOMEM);
    return nullptr;
  }
  s->base.pool = pool;
  s->base.ops.getFunctionAddress = getFunctionAddress;
  s->base.ops.destroy = destroyCodeStream;
  s->base.ops.getMemoryUsed = getMemoryUsed;
  s->base.ops.getModule = getModule;
  s->base.compiler = c;
  s->base.ext = rec;
  // The stream outlives this call and reports later errors with these parameters, so it keeps its
  // own copy. The copy is shallow: the journal it points to is used again by getFunctionAddress
  // and must still exist then.
  if (kept) {
    s->base.parms = static_cast<xqimcCompilerParms*>(alloc(pool, sizeof(xqimcCompilerParms)));
    if (!s->base.parms) {
      rec->logMessage(parms, XQ_SEV_ERROR, nullptr, XQS_NOMEM);
      return failCompile(c, s);
    }
    *s->base.parms = *kept;
  }
  // A snapshot, so later changes to the compiler's options do not affect this stream;
  // destroyCodeStream still reads SAVETEMPS from it.
  s->base.options = c->options;

  std::string text;
  try {
    text = *c->prologue + *c->macros + *c->source;
  } catch (const std::bad_alloc&) {
    rec->logMessage(parms, XQ_SEV_ERROR, nullptr, XQS_NOMEM);
    return failCompile(c, s);
  }
  if (s->base.options.slot[XQIMC_OPT_DUMP] && rec->dumpSource) rec->dumpSource(&s->base, text.c_str());

  // The directory under /tmp is tried only when the first attempt fails.
  if (!makeTempDir(s, nullptr, parms->jnl) && !makeTempDir(s, U"/tmp", parms->jnl)) return failCompile(c, s);
  if (!generateFileNames(s, parms, name, text)) return failCompile(c, s);

  const std::vector<std::u32string> argv = buildNvccCommandLine(c, s, parms);
  std::string shown;
  // Only the logged text is narrowed to char; the run itself gets the wide arguments.
  for (char32_t ch : xqelsQuote(argv)) shown += static_cast<char>(ch);
  rec->logMessage(parms, XQ_SEV_OUTPUT, shown.c_str(), 0);

  XQJnl* runJnl = nullptr;
  // Without a journal from the caller, a temporary one carries nvcc's messages, configured for the
  // sink when there is one. It is destroyed as soon as the output has been logged.
  if (!parms->jnl) {
    runJnl = service<JnlCreateFn>(h, K_JNL_CREATE)(h, nullptr, nullptr, "cuda clang jnl");
    if (runJnl && parms->sink) slotFn<JnlConfigFn>(runJnl, JNL_CONFIG)(runJnl, kJnlConfigToSink, nullptr);
  }
  XQJnl* jnl = parms->jnl ? parms->jnl : runJnl;
  const RunResult run = runProgram(e, argv, kOutputBuffer, jnl);
  // The output is logged before the result is checked, so nvcc's own diagnostics also appear for a
  // failed compile. Each line becomes one message: "a\nb" gives "a" and "b", an empty line gives
  // an empty message, and a final newline adds none.
  if (jnl) {
    size_t at = 0;
    while (at < run.output.size()) {
      size_t end = run.output.find('\n', at);
      if (end == std::string::npos) end = run.output.size();
      // The pieces are not null-terminated, so the precision argument bounds each one.
      xqlMessageToJnl(jnl, XQ_SEV_NOTE, xqText(U"nvcc: %.*hs"), 0, static_cast<int>(end - at), run.output.data() + at);
      at = end + 1;
    }
  }
  destroyObject(runJnl);

  // An exit status of 0 counts only together with run.ran, which is false after an overflow, a
  // read error or a timeout. An overflow is logged as an extra message before the general failure.
  if (!run.ran || run.exitStatus != 0) {
    if (run.overflow) rec->logMessage(parms, XQ_SEV_ERROR, nullptr, XQS_UNAVAILABLE);
    rec->logMessage(parms, XQ_SEV_ERROR, run.timedOut ? "nvcc did not end within the compile's time limit" : nullptr,
                    XQIMC_COMPILE_FAILED);
    return failCompile(c, s);
  }
  const std::string lib = s->libraryPath;
  s->module = service<LibraryOpenFn>(h, K_LIBRARY_OPEN)(h, lib.c_str(), static_cast<int64_t>(lib.size()),
                                                        LIBRARY_MODE_NOW, parms->jnl);
  if (!s->module) {
    rec->logMessage(parms, XQ_SEV_ERROR, nullptr, XQIMC_LOAD_FAILED);
    return failCompile(c, s);
  }
  // The caller now owns the stream and ends it through ops.destroy. The functions in ops cast this
  // pointer back to NvCodeStream, which requires ops to stay at the very start of the structure.
  return &s->base.ops;
}

}  // namespace nvt
