// Boot entry of the kernel image: boots the stand-in kernel in the calling
// process and returns its handle, or null with the reason in the error buffer.
#include <cstring>

#include "xqk/host.h"

extern "C" __attribute__((visibility("default"))) XQHndlp xqBoot6(int argc, char** argv, char* error,
                                                                    int errorLen, void* bootInfo,
                                                                    void* handleManager, char** flags,
                                                                    int flagCount) {
  XQHndlp h = xqk::boot();
  if (!h && error && errorLen > 0) {
    std::strncpy(error, "the kernel did not boot", static_cast<size_t>(errorLen) - 1);
    error[errorLen - 1] = '\0';
  }
  return h;
}
