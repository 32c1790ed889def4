// Host API of the stand-in XQ kernel: boot and shut down, preset options,
// steer loggers, read what modules wrote, and inject faults. Tests and tools
// link the kernel library and use this header; modules never see it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "xq/kernel.h"

namespace xqk {

struct BootOptions {
  // Folders searched for "<name>.so"; empty: the folder of the build's modules.
  std::vector<std::string> searchPath;
  // Level from which loggers without thresholds report enabled (operation 5).
  int loggerLevel = 6;
  // Name of the default locale.
  std::string locale = "en_US";
  // Whether the kernel offers its national-language object (service slot 27).
  bool withNls = true;
};

// Boots the kernel in this process (one at a time) and returns its handle.
XQHndlp boot(const BootOptions& options = {});
// Shuts it down: releases what is left of it. The handle is invalid afterwards.
void shutdown();
XQHndlp handle();

// What modules wrote.
struct JournalLine {
  std::string journal;   // journal name
  int severity;
  XQStatus status;       // 0 for a message written from a format
  std::string text;      // the rendered text, UTF-8
};
struct LogEvent {
  std::string logger;
  int level;
  XQStatus status;       // the captured status, 0 for a rendered message
  std::string text;      // UTF-8
  std::string line;      // source line as text
  std::string path;      // source path
  int32_t encoding;      // the constant the emit passes
  size_t callsBefore = 0;  // entries of callLog() made before this line
};
std::vector<JournalLine> journalLines();
std::vector<LogEvent> logEvents();
void clearCaptures();

// Whether logged events are kept for logEvents(); they are from boot on. A
// program that never reads them, such as a benchmark, stops keeping them so
// that logging pays for no copies nobody reads. Appenders get every event
// either way.
void keepLogEvents(bool keep);

// Kernel calls in order, as short texts: "pool.create <name>", "pool.destroy <name>",
// "jnl.create <name>", "jnl.destroy <name>", "lock.create <name>", "lock.destroy <name>",
// "event.*", "track.*", "ext.load <name>", "ext.destroy <name>", "logger.get <name>", "tls.create".
// The first kCallLogLimit since the captures were last cleared (or the kernel
// booted), so that a long run of morphed calls does not grow it without end.
inline constexpr size_t kCallLogLimit = size_t(1) << 22;
std::vector<std::string> callLog();

// Dispatcher calls (service slot 33) as they arrive: the first
// kDispatchLogLimit since the captures were last cleared, so that a long run
// of guarded calls neither grows the log without end nor pays for its copying.
inline constexpr size_t kDispatchLogLimit = 65536;
struct DispatchCall {
  int32_t op;
  uint64_t value;
  uint32_t flags;
};
std::vector<DispatchCall> dispatchCalls();
// Replaces the dispatcher's answers; the hook sees the live argument block
// through the value. Pass an empty function to restore the built-in answers.
void setDispatchHook(std::function<uint64_t(int32_t op, uint64_t value, uint32_t flags)> hook);

// Loggers.
XQLogger* logger(const std::string& name);  // looked up or made
// The kernel's own logger, which the logging facility's slot 21 gives.
inline constexpr char kKernelLogger[] = "App.xq.Kernel";
void setLoggerThresholds(const std::string& name, uint32_t first, uint32_t second);
void setLoggerLevel(const std::string& name, int level);  // operation 5 enables from this level

// Options and environment.
void setOptionInt(const std::string& name, int32_t value);
void setOptionText(const std::string& name, const std::string& utf8);
void setOptionPointer(const std::string& name, void* value);
void clearOption(const std::string& name);
// Option reads and writes in the call log: "nv.get <name>" and "nv.set kind
// <kind> type <type> <name>" from now until turned off (off at boot).
void recordOptionCalls(bool on);

// Message catalogue: a status renders from its format with its inserts; a
// status without an entry renders as its hexadecimal code, inserts unread.
void addMessage(XQStatus status, const std::string& format);
// Renders a kernel message object (captured or rendered) as UTF-8.
std::string messageText(const void* message);

// Message tables: statuses base + n render with message n of the message-table
// module loaded by name (its XQChar texts, their inserts read by the argument
// types; "%U.*s" takes a byte length and UTF-8 text). Off until asked for;
// false when the module does not load. clearMessageTables releases them all.
bool useMessageTable(const std::string& module, XQStatus base);
void clearMessageTables();

// Fault injection.
// "xqPoolCreate", "xqJnlCreate", ...; also "xqlMessageToBuf" and
// "xqlStatusToBuf" (a journal's rendering into a buffer answers 0x803FC009), "xqTrackInsert" (a
// tracker's insertion gives no entry and the status 0x803FC002) and
// "xqStreamOpen" (a stream is not opened), "xqJnlCreate" (no journal),
// "xqExceptionText" (an exception's text is not rendered).
void failFactory(const std::string& service, int nth = 1);
void failAllocation(int nth);                               // the n-th pool allocation from now
// The names of the extensions loaded now, sorted (a name once a load).
std::vector<std::string> loadedExtensions();
// Every load of the named extension fails, or only its n-th load from now.
void failExtensionLoad(const std::string& name, int nth = 0);
void setLocksBusy(bool busy);
// The n-th take of a lock of that name from now answers 0x803FC009; the
// names of the locks some thread holds now, sorted.
void failLockTake(const std::string& lockName, int nth = 1);
std::vector<std::string> heldLocks();
// The first 56 bytes of the attribute block the last tracker of that name
// was made with (empty when none was made, or made without a block).
inline constexpr size_t kTrackerAttributeBytes = 56;
std::vector<uint8_t> trackerAttributes(const std::string& trackerName);
// The n-th read or write of the named option from now answers the status.
void failOptionRead(const std::string& name, XQStatus status, int nth = 1);
void failOptionWrite(const std::string& name, XQStatus status, int nth = 1);
// The n-th allocation from a pool of that name made after this call fails.
void failPoolAllocation(const std::string& pool, int nth = 1);
// The n-th conversion of any transcoder from now stops where its source is
// first ill-formed (or at its end), keeps what it wrote, and answers the
// status.
void failTranscode(XQStatus status, int nth = 1);
// The facility's logger look-up (slot 18) and root logger (slot 17) find no
// logger of that name ("" is the root logger) until the faults are cleared.
void setLoggerAbsent(const std::string& name);
void clearFaults();

// Session encoding and the realloc fault of the portable string services.
// The session encoding is 20 (UTF-8) at boot; 28 (ISO-8859-1) may be set.
// Its transcoders sit in the locale block's session words: towards XQChar in
// word 1 or 2 of two, from XQChar in word 1, 2 or 3 of three (0: none); the
// other words stay empty. At boot both are in word 1.
void setSessionEncoding(int32_t encoding);
void setSessionTranscoderWords(int towardsXQChar, int fromXQChar);
void failReallocation(int nth);  // the n-th pool reallocation from now
// The conversion block: withdraws "xqZelFromXQChar" or "xqZelToXQChar" from
// it until the next boot. The kernel answers "host.hostname" with the
// machine's host name from boot; clearOption("host.hostname") removes it.
void withdrawConverter(const std::string& name);

// Locales: the locale of that name (an ICU-style name such as "tr_TR"),
// looked up or made; its id is at byte 808.
XQLocale* locale(const std::string& name);

// The kernel's fault handlers (SIGSEGV, SIGBUS, SIGFPE on kernel threads
// with a pushed handler) are otherwise installed at the first pushed handler.
// A process that starts a Java VM arms them before, so that the VM, which
// keeps the handlers it finds, hands the kernel's faults on to them.
void armFaultSignals();

// Threads: the calling thread as a kernel thread (tests make their threads
// kernel threads with this), and back.
XQThread* adoptThread(const std::string& name);
void releaseThread();

// UTF-8 and UTF-32 text as the kernel converts it (ill-formed input becomes U+FFFD).
std::u32string widenUtf8(const std::string& utf8);
std::string narrowUtf32(const std::u32string& text);

// What a process booting the kernel itself finds: whether the logging
// facility is configured already, and the first word of the block of slot
// 43 (0 asks the process to load the cryptography extension).
void setLogConfigured(bool configured);
void setCryptoWord(uint32_t word);

// Event services: xqUuidGenerate fails on its n-th call from now with the
// status given; the date-time query reports this zone offset (seconds east
// of GMT) in place of the host's until it is cleared.
void failUuid(XQStatus status, int nth = 1);
// The next xqUuidGenerate gives these bytes (until the next boot, once).
void presetUuid(const uint8_t (&bytes)[16]);
void setZoneOffset(double seconds);
void clearZoneOffset();

// The information query: its three texts (by default the host name, the
// process id and the command line, read at boot), and a query that fails
// until told otherwise.
void setKernelInfo(const std::string& host, const std::string& process, const std::string& command);
void failKernelInfo(bool fails);

// Counters.
uint64_t tickCount();
size_t liveBlocks();  // blocks allocated from pools and not yet freed
size_t livePools();
// Bytes held in pool blocks now, and the most held since resetPeakHeldBytes
// (followed from its first call on; until then the peak reads what is held now).
size_t heldBytes();
size_t peakHeldBytes();
void resetPeakHeldBytes();

// Programs and the process: the folders bksSearch looks through for a
// program (none at boot); "host.process_id", a 64-bit type 3 entry preset to
// the process id at boot (setOptionInt64 replaces it, clearOption removes
// it); the scale applied to a kernel thread's timed pause without events
// (1 at boot; 0.01 makes a two-second pause 20 ms).
void setProgramSearchPath(const std::vector<std::string>& folders);
void setOptionInt64(const std::string& name, int64_t value);
int64_t optionInt64(const std::string& name);  // 0 when absent or not type 3
void setWaitScale(double scale);

// The timed pauses without events that kernel threads asked for since boot
// or the last clearWaits, in milliseconds as asked (before the scale).
std::vector<int32_t> waitsAsked();
void clearWaits();

}  // namespace xqk
