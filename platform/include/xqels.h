// The kernel's program runner "xqels" as modules call it: a run record
// names the program by a command line, the runner starts it without a shell
// and hands back a process object that reads its output and its exit status.
//
// The command line is NUL-terminated XQChar text holding an argument vector
// under one quoting rule, which xqelsQuote writes and the runner reads back:
// arguments are separated by blanks (space or tab); an argument is a run of
// characters other than blanks and '"', and of quoted parts; a quoted part
// begins and ends with '"' and holds any character, where '\"' stands for a
// quote and '\\' for a backslash (a backslash before anything else, or a
// quote left open, makes the line unsplittable). A line of no argument is
// empty. Nothing else is special: ';', '$', '(' and line feeds are plain
// characters of their argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xq/ext.h"
#include "xq/status.h"

// Statuses of the runner.
inline constexpr XQStatus XQELS_END_OF_OUTPUT = 0x803FC064;  // the output has ended (also 0x80BFD00E)
inline constexpr XQStatus XQELS_OUTPUT_ENDED = 0x80BFD00E;
inline constexpr XQStatus XQELS_BAD_COMMAND = 0x80BFD001;    // empty or unsplittable command line
inline constexpr XQStatus XQELS_START_FAILED = 0x80BFD002;   // the program could not be started
inline constexpr XQStatus XQELS_RUNNING = 0x80BFD003;        // exit status asked before the program ended
inline constexpr XQStatus XQELS_NOT_CAPTURED = 0x80BFD004;   // output read from a run that discards it

// Values of the run record. A record with output XQELS_OUTPUT_CAPTURE and
// streams XQELS_STREAMS_BOTH gets standard output and standard error in one
// pipe read through the process; any other pair starts the program with its
// output discarded.
enum : int32_t { XQELS_OUTPUT_CAPTURE = 1, XQELS_STREAMS_BOTH = 6 };

// The run record: 112 bytes, zero apart from what is given.
struct XQElsRunRecord {
  uint64_t reserved0;
  const XQChar* command;  // NUL-terminated XQChar command line
  XQEvent* exitEvent;     // posted (code: the exit status) when the program ends; may be null
  int32_t output;         // XQELS_OUTPUT_CAPTURE or 0
  int32_t streams;        // XQELS_STREAMS_BOTH or 0
  uint64_t reserved[10];
};
static_assert(sizeof(XQElsRunRecord) == 112);
static_assert(offsetof(XQElsRunRecord, command) == 8 && offsetof(XQElsRunRecord, exitEvent) == 16);

struct XQElsProcess;
// Word 2 releases the process: the pipe closes and the call returns at once;
// the program is reaped whenever it ends, and the exit event is no longer
// posted after the release.
typedef XQStatus (*XQElsReleaseFn)(void* process);
// The exit status once the program has ended (128 + the signal when a signal
// ended it); XQELS_RUNNING before.
typedef XQStatus (*XQElsExitStatusFn)(XQElsProcess*, int32_t* status);
// Reads what the program wrote (stream 1 is the one pipe): blocks until some
// output or its end; XQELS_END_OF_OUTPUT at the end and on every later read.
typedef XQStatus (*XQElsReadOutputFn)(XQElsProcess*, int32_t stream, char* buffer, int64_t room, int64_t* count,
                                      XQJnl*);

struct XQElsProcess {
  uint64_t eyecatcher;
  const char* name;
  XQElsReleaseFn release;        // word 2
  XQElsExitStatusFn exitStatus;  // word 3
  XQElsReadOutputFn readOutput;  // word 4
  int64_t pid;                   // word 5: the program's process id, which is also the id of the
                                 // process group the program leads (kill(-pid) ends it and what it started)
};
static_assert(offsetof(XQElsProcess, release) == 16 && offsetof(XQElsProcess, readOutput) == 32);

// Starts the program; the second argument is 0.
typedef XQStatus (*XQElsRunFn)(void* ext, const XQElsRunRecord* record, uint64_t zero, XQJnl*, XQElsProcess** out);

struct XQElsExt {
  XQ_EXT_S hdr;
  XQElsRunFn run;  // word 9
};
static_assert(offsetof(XQElsExt, run) == 72);

// The quoting rule, for callers that build a command line and for the runner.
inline std::u32string xqelsQuote(const std::vector<std::u32string>& argv) {
  std::u32string line;
  for (const std::u32string& arg : argv) {
    if (!line.empty()) line += U' ';
    line += U'"';
    for (char32_t c : arg) {
      if (c == U'"' || c == U'\\') line += U'\\';
      line += c;
    }
    line += U'"';
  }
  return line;
}

// False when the line is unsplittable; an empty vector for an empty line.
inline bool xqelsSplit(const std::u32string& line, std::vector<std::u32string>* argv) {
  argv->clear();
  size_t i = 0;
  const size_t n = line.size();
  auto blank = [](char32_t c) { return c == U' ' || c == U'\t'; };
  while (i < n) {
    while (i < n && blank(line[i])) ++i;
    if (i == n) break;
    std::u32string arg;
    while (i < n && !blank(line[i])) {
      if (line[i] != U'"') {
        arg += line[i++];
        continue;
      }
      ++i;
      for (;;) {
        if (i == n) return false;
        const char32_t c = line[i++];
        if (c == U'"') break;
        if (c == U'\\') {
          if (i == n || (line[i] != U'"' && line[i] != U'\\')) return false;
          arg += line[i++];
        } else {
          arg += c;
        }
      }
    }
    argv->push_back(std::move(arg));
  }
  return true;
}
