// The stand-in GPU listing: reports the devices its environment names.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "xqnvgpuutl.h"
#include "extension.h"

namespace {

// Answers GPU queries from the process environment: one variable gives the number of devices,
// another names the call that is to fail. Both are read anew at each call, so a count can be out
// of date by the time the list is asked for. The entry point at the end puts the two functions on
// a new extension.
bool failing(const char* call) {
  const char* f = std::getenv("XQNVGPUUTL_FAIL");
  return f && std::strcmp(f, call) == 0;
}

int32_t visibleDevices() {
  const char* n = std::getenv("XQNVGPUUTL_DEVICES");
  if (!n) return 0;
  const long v = std::strtol(n, nullptr, 10);
  return v < 0 ? 0 : v > 64 ? 64 : static_cast<int32_t>(v);
}

XQStatus deviceCount(void*, int32_t* count, XQJnl*) {
  if (!count) return XQS_INVALID;
  if (failing("count")) return XQNVGPUUTL_FAILED;
  *count = visibleDevices();
  return 0;
}

XQStatus deviceList(void*, XQNvGpuDevice* out, int32_t count, XQJnl*) {
  if (!out || count < 0) return XQS_INVALID;
  if (failing("list")) return XQNVGPUUTL_FAILED;
  if (count > visibleDevices()) return XQS_INVALID;
  for (int32_t i = 0; i < count; ++i) {
    char text[33];
    // The text is "GPU-" and 28 zero-padded digits, 32 characters plus the terminator, which fills
    // text exactly.
    std::snprintf(text, sizeof text, "GPU-%028d", i);
    out[i].id = static_cast<uint32_t>(i);
    std::memcpy(out[i].identity, text, sizeof out[i].identity);
  }
  return 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqnvgpuutl(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQNvGpuUtlExt>("xqnvgpuutl", h);
  if (!ext) return nullptr;
  ext->deviceCount = deviceCount;
  ext->deviceList = deviceList;
  return &ext->hdr;
}
