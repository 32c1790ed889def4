// Exceptions and printing into Python, and the IO device that routes
// journal lines to Python's standard output and standard error streams.
#include "plov_host.h"

#include <Python.h>

#include <cstring>

#include "xq/ext.h"
#include "xq/nls.h"
#include "xq/services.h"
#include "xq/status.h"
#include "xq/transcoder.h"
#include "zelz.h"

using namespace xq;

namespace {

constexpr size_t PIECE = 1000;  // PySys_Write* formats at most 1000 bytes
constexpr int64_t LINE_IN_CALL = 1000;

enum : XQStatus {
  HINT_TRUST = 0x89FFF83B,
  HINT_CERTIFICATE = 0x89FFF83C,
  HINT_ADDRESS = 0x89FFF83D,
};

// Kernel statuses a failed TLS negotiation leaves in its line, each with the
// hint that follows it.
struct Hint {
  const char* code;
  XQStatus hint;
};
const Hint kHints[] = {{"807ff013", HINT_TRUST}, {"807ff008", HINT_CERTIFICATE}, {"803fd068", HINT_ADDRESS}};

XQTranscoder* transcoderOf(PlovIODevice* d) { return static_cast<XQTranscoder*>(d->slot[IO_TRANSCODER]); }
XQPool* poolOf(PlovIODevice* d) { return static_cast<XQPool*>(d->slot[IO_POOL]); }

// UTF-8 of the line into out (cap bytes, room for the NUL kept): true when
// the whole line fitted.
bool transcode(PlovIODevice* d, const XQChar* text, int64_t len, char* out, int64_t cap, int64_t* outBytes) {
  XQTranscoder* tp = transcoderOf(d);
  if (!tp) return false;
  const XQStatus rc = tp->transcode(tp, text, len * 4, out, cap - 1, outBytes, nullptr);
  return rc == 0 || rc == XQS_UTF8_REPLACED;
}

int64_t narrowLowBytes(const XQChar* text, int64_t len, char* out) {
  for (int64_t i = 0; i < len; ++i) out[i] = static_cast<char>(text[i] & 0xFF);
  return len;
}

void printHint(PlovIODevice* d, XQStatus hint) {
  XQHndlp h = Exported_XQHandle;
  if (!h) return;
  void* attr[JNL_ATTR_WORDS] = {};
  attr[JNL_ATTR_IO] = d;
  attr[JNL_ATTR_LOCALE] = xqzGetDefLocale();  // the kernel's own: not destroyed here
  XQJnl* jnl = service<JnlCreateFn>(h, K_JNL_CREATE)(h, attr, nullptr, "ZELHint");
  if (!jnl) return;
  char text[8 + PIECE] = "ERROR: ";
  int64_t len = 0;
  zelzStatusToBuf(jnl, hint, text + 7, static_cast<int64_t>(PIECE), &len);
  text[7 + len] = '\0';
  if (len > 0) plov_print(PLOV_STDERR, text);
  destroyObject(jnl);
}

XQStatus writeLine(void* device, const XQChar* text, int64_t len, int32_t level) {
  PlovIODevice* d = static_cast<PlovIODevice*>(device);
  if (!text || len <= 0) return 0;
  static const XQChar kError[] = {'E', 'R', 'R', 'O', 'R', ':'};
  const bool toError = level == XQ_SEV_ERROR || (len > 6 && std::memcmp(text, kError, sizeof kError) == 0);

  char inCall[LINE_IN_CALL + 1];
  char* out = inCall;
  int64_t cap = sizeof inCall;
  int64_t take = len;
  char* block = nullptr;
  auto grow = [&](int64_t bytes) {
    block = static_cast<char*>(slotFn<PoolAllocFn>(poolOf(d), POOL_ALLOC)(poolOf(d), static_cast<size_t>(bytes), 0));
    if (block) {
      out = block;
      cap = bytes;
    }
  };
  // UTF-8 needs up to 4 bytes a character: a long line, or a short one
  // that does not fit the call's buffer, gets a block of that size.
  if (len > LINE_IN_CALL) {
    grow(len * 4 + 1);
    if (!block) take = LINE_IN_CALL;
  }
  int64_t bytes = 0;
  bool ok = transcode(d, text, take, out, cap, &bytes);
  if (!ok && !block && take * 4 + 1 > cap) {
    grow(take * 4 + 1);
    if (block) ok = transcode(d, text, take, out, cap, &bytes);
  }
  if (!ok) bytes = narrowLowBytes(text, std::min<int64_t>(take, cap - 1), out);
  out[bytes] = '\0';
  plov_print(toError ? PLOV_STDERR : PLOV_STDOUT, out);
  if (toError && std::strstr(out, "negClientSSL")) {
    for (const Hint& hint : kHints) {
      if (std::strstr(out, hint.code)) {
        printHint(d, hint.hint);
        break;
      }
    }
  }
  if (block) slotFn<PoolFreeFn>(poolOf(d), POOL_FREE)(poolOf(d), block);
  return 0;
}

XQStatus flushDevice(void*) { return 0; }

XQStatus destroyDevice(void* device) {
  PlovIODevice* d = static_cast<PlovIODevice*>(device);
  if (XQTranscoder* tp = transcoderOf(d)) tp->destroy(tp);
  destroyObject(poolOf(d));  // frees the device
  return 0;
}

}  // namespace

extern "C" {

void plov_exception(int kind, const char* text) {
  if (PyErr_Occurred()) return;
  PyObject* type = kind == PLOV_IMPORT_ERROR ? PyExc_ImportError
                   : kind == PLOV_IO_ERROR   ? PyExc_OSError
                                             : PyExc_RuntimeError;
  PyErr_SetString(type, text ? text : "");
}

void plov_error(const char* text, int64_t len, int kind) {
  char copy[PIECE + 1];
  const size_t whole = !text ? 0 : len < 0 ? std::strlen(text) : static_cast<size_t>(len);
  size_t n = std::min(whole, PIECE);
  // A cut text ends on a character boundary, so that Python can decode it.
  while (n < whole && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  if (n) std::memcpy(copy, text, n);
  copy[n] = '\0';
  plov_exception(kind, copy);
}

void plov_print(int stream, const char* text) {
  auto write = stream == PLOV_STDERR ? PySys_WriteStderr : PySys_WriteStdout;
  const size_t total = text ? std::strlen(text) : 0;
  char piece[PIECE + 1];
  for (size_t at = 0; at < total;) {
    size_t n = std::min(PIECE, total - at);
    // A piece ends on a character boundary: Python decodes each one alone.
    if (at + n < total) {
      size_t cut = n;
      while (cut > 0 && (static_cast<unsigned char>(text[at + cut]) & 0xC0) == 0x80) --cut;
      if (cut > 0) n = cut;
    }
    std::memcpy(piece, text + at, n);
    piece[n] = '\0';
    write("%s", piece);
    at += n;
  }
  write("\n");
}

PlovIODevice* xqio_to_plovout(XQHndlp h, const char* name) {
  if (!h) return nullptr;
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, name ? name : "io_plovstd");
  if (!pool) return nullptr;
  auto* d = static_cast<PlovIODevice*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(PlovIODevice), POOL_ZERO_FILL));
  if (!d) {
    destroyObject(pool);
    return nullptr;
  }
  XQNLS* nls = nlsObject(h);
  XQTranscoder* tp = nls ? reinterpret_cast<NlsTPCreateFromXQCharFn>(reinterpret_cast<void* const*>(nls)[NLS_TP_CREATE_FROM_XQCHAR])(
                               nls, XQ_ENC_UTF8, 0, nullptr)
                         : nullptr;
  const uint64_t eyecatcher = XQ_EYECATCHER;
  std::memcpy(&d->slot[0], &eyecatcher, sizeof eyecatcher);
  d->slot[IO_DESTROY] = reinterpret_cast<void*>(destroyDevice);
  d->slot[IO_FLUSH] = reinterpret_cast<void*>(flushDevice);
  d->slot[IO_RESERVED6] = nullptr;
  d->slot[IO_WRITE_LINE] = reinterpret_cast<void*>(writeLine);
  d->slot[IO_TRANSCODER] = tp;
  d->slot[IO_POOL] = pool;
  return d;
}

}  // extern "C"
