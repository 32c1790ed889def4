// Boot entry of the kernel image: boots the stand-in kernel in the calling
// process and returns its handle, or null with the reason in the error
// buffer.
//
// The kernel takes its extension search path from XQ_PATHLIST, installs its
// handle through the boot's handle manager, and keeps the image's loader
// handle from the boot information so that its shut-down (service slot 626)
// can hand it back. A process that boots the image (Python, say) cannot
// reach the host API's C++ functions, so the image also reads test presets
// from the environment and offers a small C interface (boot_host.cpp).
#include "boot_host.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace xqk::image {

BootRecord g_boot;

namespace {

// Presets read at boot, all optional:
//   XQK_FAIL_BOOT       the boot fails with this reason text
//   XQK_FAIL_FACTORY    comma-separated factories that fail once ("xqThreadMorph", ...)
//   XQK_FAIL_EXTENSION  comma-separated extensions that fail to load
//   XQK_OPTIONS         "name=value" pairs separated by ";", set as text options
//   XQK_CRYPTO_WORD     the first word of the block of slot 43 (default 0)
//   XQK_LOG_CONFIGURED  "1": the logging facility counts as configured
std::vector<std::string> split(const char* text, char sep) {
  std::vector<std::string> parts;
  if (!text) return parts;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep))
    if (!item.empty()) parts.push_back(item);
  return parts;
}

void applyPresets() {
  for (const std::string& f : split(std::getenv("XQK_FAIL_FACTORY"), ',')) failFactory(f);
  for (const std::string& e : split(std::getenv("XQK_FAIL_EXTENSION"), ',')) failExtensionLoad(e);
  for (const std::string& kv : split(std::getenv("XQK_OPTIONS"), ';')) {
    const size_t eq = kv.find('=');
    if (eq != std::string::npos) setOptionText(kv.substr(0, eq), kv.substr(eq + 1));
  }
  if (const char* w = std::getenv("XQK_CRYPTO_WORD")) setCryptoWord(static_cast<uint32_t>(std::strtoul(w, nullptr, 0)));
  if (const char* c = std::getenv("XQK_LOG_CONFIGURED")) setLogConfigured(std::strcmp(c, "1") == 0);
}

void setError(char* error, int64_t* errorLen, const std::string& text) {
  if (!error || !errorLen || *errorLen <= 0) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(*errorLen - 1));
  std::memcpy(error, text.data(), n);
  error[n] = '\0';
  *errorLen = static_cast<int64_t>(n);
}

XQStatus shutdownKernel(XQHndlp, xq::BootHandleManagerFn manager, void** outImage) {
  if (manager) manager(nullptr);
  if (outImage) *outImage = g_boot.image;
  g_boot.image = nullptr;
  shutdown();
  return 0;
}

}  // namespace
}  // namespace xqk::image

using namespace xqk::image;

extern "C" XQK_IMAGE_EXPORT XQHndlp xqBoot6(int argc, char** argv, char* error, int64_t* errorLen, void* bootInfo,
                                             xq::BootHandleManagerFn handleManager, char** flags, int flagCount) {
  const int boots = g_boot.boots + 1;
  g_boot = BootRecord{};
  g_boot.boots = boots;
  for (int i = 0; i < argc && argv; ++i) g_boot.args.push_back(argv[i] ? argv[i] : "");
  for (int i = 0; i < flagCount && flags; ++i) g_boot.flags.push_back(flags[i] ? flags[i] : "");
  if (bootInfo) {
    const char* info = static_cast<const char*>(bootInfo);
    std::memcpy(&g_boot.image, info + 8, sizeof(void*));
    g_boot.kind = static_cast<unsigned char>(info[56]);
    g_boot.imageName.assign(info + 57, strnlen(info + 57, 255));
  }
  if (const char* reason = std::getenv("XQK_FAIL_BOOT")) {
    setError(error, errorLen, reason);
    return nullptr;
  }
  xqk::BootOptions options;
  options.searchPath = split(std::getenv("XQ_PATHLIST"), ':');
  XQHndlp h = xqk::boot(options);
  if (!h) {
    setError(error, errorLen, "the kernel did not boot");
    return nullptr;
  }
  applyPresets();
  h->slot[xq::K_SHUTDOWN] = reinterpret_cast<void*>(shutdownKernel);
  if (handleManager) handleManager(h);
  return h;
}
