// The code stream of a compile: function look-up in the loaded library, and
// its destruction, which removes the temporary directory unless SAVETEMPS.
#include <string>

#include "nvtools.h"
#include "xq/kernel.h"

using namespace xq;

namespace nvt {

namespace {

// Serves a compiled stream: functions are looked up in the loaded library, and destruction
// releases that library, clears the build directory and frees the pool. failCompile calls
// destroyCodeStream too, so it can meet a stream that has no module or directory yet. Errors are
// logged with the stream's own copy of the compile parameters, or with an all-zero block when none
// was kept.
NvCodeStream* stream(xqimc_codestream* s) { return reinterpret_cast<NvCodeStream*>(s); }

void report(NvCodeStream* s, XQStatus status, const char* insert = nullptr) {
  xqimcCompilerParms none{};
  s->base.ext->logMessage(s->base.parms ? s->base.parms : &none, XQ_SEV_ERROR, nullptr, status, insert);
}

}  // namespace

void* getFunctionAddress(xqimc_codestream* cs, const char* name) {
  NvCodeStream* s = stream(cs);
  if (!s->module) {
    report(s, XQIMC_NO_MODULE);
    return nullptr;
  }
  std::u32string wide;
  // Widening goes through unsigned char so that a byte such as 0xE9 becomes 0x000000E9 and not a
  // sign-extended 0xFFFFFFE9. A null name is looked up as an empty one.
  for (const char* p = name ? name : ""; *p; ++p) wide += static_cast<char32_t>(static_cast<unsigned char>(*p));
  void* address = slotFn<LibrarySymbolFn>(s->module, LIBRARY_SYMBOL)(
      s->module, reinterpret_cast<const XQChar*>(wide.data()), static_cast<int64_t>(wide.size()),
      s->base.parms ? s->base.parms->jnl : nullptr);
  if (!address) report(s, XQIMC_NO_FUNCTION, name ? name : "");
  return address;
}

XQStatus destroyCodeStream(xqimc_codestream* cs) {
  NvCodeStream* s = stream(cs);
  destroyObject(s->module);
  s->module = nullptr;
  // This has to precede the pool's destruction, because tempDir and the stream itself live in that
  // pool.
  if (s->tempDir && !s->base.options.slot[XQIMC_OPT_SAVETEMPS]) {
    XQIoeExt* io = ioe(s->base.ext);
    const int64_t len = static_cast<int64_t>(std::char_traits<char32_t>::length(
        reinterpret_cast<const char32_t*>(s->tempDir)));
    if (io->pathExists(io, s->tempDir, len, nullptr) == 0) io->removeTree(io, s->tempDir, len, 1, 0);
  }
  destroyObject(s->base.pool);  // frees the paths and the code stream
  return 0;
}

int64_t getMemoryUsed(xqimc_codestream*) { return 0; }

XQStatus getModule(xqimc_codestream* cs, void**, int64_t*) {
  report(stream(cs), XQIMC_NOT_SUPPORTED);
  return XQIMC_NOT_SUPPORTED;
}

}  // namespace nvt
