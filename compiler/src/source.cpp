// The callbacks the broker hands to back ends: the standard prologue of a new
// source, the source dump and the message path.
#include <cstring>
#include <new>

#include "broker.h"
#include "xq/kernel.h"
#include "xq/log.h"

using namespace xq;

namespace imc {

// Prepares the text a compile starts from and carries output to the journal and the sink named in
// the caller's parameters. initializeSource puts this prologue beside an empty source; dumpSource
// shows the finished text and logMessage reports texts and statuses. The broker hands these three
// functions to back ends as pointers, so their signatures must match the fields of the extension
// record.
const char* const kPrologue =
    "typedef signed char int8_t;\n"
    "typedef unsigned char uint8_t;\n"
    "typedef short int16_t;\n"
    "typedef unsigned short uint16_t;\n"
    "typedef int int32_t;\n"
    "typedef unsigned int uint32_t;\n"
    "#ifndef __CUDA__\n"
    "typedef long long int64_t;\n"
    "typedef unsigned long long uint64_t;\n"
    "typedef unsigned int wchar_t;\n"
    "#endif\n"
    "#define __offsetof(s,m) __builtin_offsetof(s,m)\n\n"
    "#define FP_SYNC() ((void)0)\n"
    "#if !defined(__STDC__)\n"
    "#define __STDC__ 1\n"
    "#endif\n"
    "#ifdef __clang__\n"
    "#define ON_EXCEPTION_GOTO(label) __fp_recovery_address = &&__fp_exception_##label;"
    "if (__fp_except) {goto __fp_exception_##label;}\n"
    "#else\n"
    "#define ON_EXCEPTION_GOTO(label) if (__fp_except) goto __fp_exception_##label;\n"
    "#endif\n"
    "#define EXCEPTION_LABEL(label) __fp_exception_##label :;\n"
    "#ifdef __clang__\n"
    "volatile int __fp_except=0;\n"
    "#else\n"
    "volatile int __fp_except;\n"
    "#endif\n"
    "#define XQTEXT(s) L##s\n"
    "#define XQCHAR(s) L##s\n"
    "#define ZMISS(dval) __isnan(dval)\n";

// Texts that already exist are reused: a second call empties the source and restores the prologue.
void initializeSource(xqimc_compiler_private* c) {
  if (!c) return;
  try {
    if (c->source) c->source->clear();
    else c->source = new xqimcText();
    if (c->prologue) c->prologue->assign(kPrologue);
    else c->prologue = new xqimcText(kPrologue);
  } catch (const std::bad_alloc&) {
    // The texts stay as far as they were made; the compile will fail.
  }
}

namespace {

void toSink(void* sink, const char* text, int64_t length) {
  if (sink) slotFn<xqimcSinkWriteFn>(sink, XQIMC_SINK_WRITE)(sink, text, length);
}

}  // namespace

void dumpSource(xqimc_codestream_private* stream, const char* text) {
  // A nonzero filename slot suppresses the dump. The dump slot is not tested here, so the decision
  // to show the source lies with the caller.
  if (!stream || stream->options.slot[XQIMC_OPT_FILENAME_SET] != 0) return;
  xqimcCompilerParms* parms = stream->parms;
  // With nowhere to write, the dump slot keeps its value for a later call.
  if (!parms || (!parms->jnl && !parms->sink)) return;
  if (!text) text = "";
  // The source is passed as an argument and not as the format, so percent signs in it are printed
  // as they are.
  if (parms->jnl) xqlMessageToJnl(parms->jnl, XQ_SEV_OUTPUT, wide(U"%hs"), 0, text);
  toSink(parms->sink, text, static_cast<int64_t>(std::strlen(text)));
  stream->options.slot[XQIMC_OPT_DUMP] = 0;  // shown once
}

// The text goes to both journal and sink, the status to the journal alone. The variable arguments
// belong to the status message and are not read when the status is 0 or there is no journal.
void logMessage(xqimcCompilerParms* parms, XQSeverity severity, const char* text, XQStatus status, ...) {
  if (!parms) return;
  if (text) {
    if (parms->jnl) xqlMessageToJnl(parms->jnl, severity, wide(U"%hs"), 0, text);
    toSink(parms->sink, text, static_cast<int64_t>(std::strlen(text)));
  }
  if (status != 0 && parms->jnl) {
    va_list ap;
    va_start(ap, status);
    slotFn<JnlStatusToJnlFn>(parms->jnl, JNL_STATUS_TO_JNL)(parms->jnl, severity, status, ap);
    va_end(ap);
  }
}

// A comparison in the form qsort expects for an array of string pointers: each argument points to
// an element, hence the extra dereference. No element may be null.
int astrcmp(const void* a, const void* b) {
  const auto* x = *static_cast<const unsigned char* const*>(a);
  const auto* y = *static_cast<const unsigned char* const*>(b);
  return std::strcmp(reinterpret_cast<const char*>(x), reinterpret_cast<const char*>(y));
}

}  // namespace imc
