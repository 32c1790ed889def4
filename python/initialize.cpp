// Booting the kernel once per Python process, and what the process needs
// after the boot: signals, floating-point exceptions, the logging
// configuration and the cryptography extension.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boot.h"
#include "plov_host.h"
#include "xq/ext.h"
#include "xq/services.h"

using namespace xq;

namespace {

constexpr size_t BOOT_ERROR = 128;
// The message prefix takes 33 characters, so 33 + 967 = 1000, which with the NUL fills the
// 1001-byte text exactly.
constexpr int64_t RAISED_ERROR = 967;
constexpr size_t LOG_CONFIG_CHARS = 1024;

// Hands the text of OSENV.ZEL_CLIENT_LOG_CONFIG to the logging facility when
// nothing has configured it yet.
void configureLogging(XQHndlp h) {
  void* facility = serviceData<void>(h, K_LOG_FACILITY);
  if (!facility) return;
  auto configured = slotFn<LogConfiguredFn>(facility, LOG_FACILITY_CONFIGURED);
  // A non-zero answer means logging is already configured, and that setup is left alone.
  if (!configured || configured(facility) != 0) return;
  static const char32_t kName[] = U"OSENV.ZEL_CLIENT_LOG_CONFIG";
  const int64_t nameLen = static_cast<int64_t>(std::char_traits<char32_t>::length(kName));
  const XQChar* name = reinterpret_cast<const XQChar*>(kName);
  if (!service<NameValueExistsFn>(h, K_NAME_VALUE_EXISTS)(h, name, nameLen)) return;
  XQChar text[LOG_CONFIG_CHARS] = {};
  size_t size = LOG_CONFIG_CHARS;
  if (service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, name, nameLen, NV_TEXT, text, &size) != 0) return;
  XQLogConfigBlock block{};
  block.text = text;
  // The returned size is taken as bytes, and a character has 4: a size of 80 gives a length of 20.
  block.length = size / sizeof(XQChar);
  if (slotFn<LogConfigureFn>(facility, LOG_FACILITY_CONFIGURE)(facility, &block) != 0)
    plov_error("Could not load file in ZEL_CLIENT_LOG_CONFIG", -1, PLOV_IO_ERROR);
}

// Loads the extension only when the first word of the conversion block is 0. The load's status is
// dropped, so a failure does not stop the boot.
void loadCryptography(XQHndlp h) {
  const auto* block = serviceData<const uint32_t>(h, K_CONVERSION_BLOCK);
  if (!block || block[0] != 0) return;
  static const char32_t kName[] = U"xqeeam";
  service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(kName), 6, nullptr);
}

}  // namespace

// An empty searchPath counts as none, but an environment variable that is set and empty is used as
// it stands and ends the search. Null is returned with a Python exception pending.
extern "C" XQHndlp InitializeXQ(const char* searchPath) {
  const char* path = searchPath && searchPath[0] ? searchPath : nullptr;
  if (!path) path = std::getenv("XQ_PATHLIST");
  if (!path) path = std::getenv("XQPATH");
  if (!path) path = "/usr/local/lib/plov-xq:/opt/zov/zarn/home/ZOVFoundation/zovexe/:";
  // Once a kernel is up, its handle is returned and the path chosen above has no effect.
  if (Exported_XQHandle) return Exported_XQHandle;

  char* argv[] = {const_cast<char*>("/tmp/."), const_cast<char*>("-set"), const_cast<char*>("xqopt"),
                  const_cast<char*>("-nosignals"), const_cast<char*>("-set"), const_cast<char*>("xqpath"),
                  const_cast<char*>(path), nullptr};
  char* flags[] = {const_cast<char*>("delaylaunch"), const_cast<char*>("noauth"), nullptr};
  char error[BOOT_ERROR] = {};
  int64_t errorLen = sizeof error;
  // The counts 7 and 2 leave out the closing nulls and must change with the arrays.
  XQHndlp h = xqBootOpt(7, argv, 2, flags, error, &errorLen);
  if (!h) {
    char text[1001];
    const int n = std::snprintf(text, sizeof text, "Booting the XQ subsystem failed: %.*s",
                                static_cast<int>(std::min<int64_t>(errorLen, RAISED_ERROR)), error);
    plov_error(text, n, PLOV_RUNTIME_ERROR);
    return nullptr;
  }
  // This record must live until the unmorph below, which takes it back.
  XQMorphContext morph{};
  if (service<ThreadMorphFn>(h, K_THREAD_MORPH)(h, &morph, 0, "plov thread") != 0) {
    plov_error("Morphing of XQ thread failed", -1, PLOV_RUNTIME_ERROR);
    xqDestroy(h);
    return nullptr;
  }
  // Process-wide: writing to a closed connection now fails with EPIPE instead of killing Python.
  std::signal(SIGPIPE, SIG_IGN);
  xqtMaskAllFPExceptions();
  configureLogging(h);
  loadCryptography(h);
  service<ThreadUnmorphFn>(h, K_THREAD_UNMORPH)(h, &morph);
  return h;
}
