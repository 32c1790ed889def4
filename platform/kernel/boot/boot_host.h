// What the kernel image records of its boot, for its C interface.
#pragma once

#include <string>
#include <vector>

#include "xqk/host.h"

#define XQK_IMAGE_EXPORT __attribute__((visibility("default")))

namespace xqk::image {

struct BootRecord {
  int boots = 0;
  std::vector<std::string> args;
  std::vector<std::string> flags;
  void* image = nullptr;  // the loader handle of the image, from the boot information
  int kind = 0;
  std::string imageName;
};
extern BootRecord g_boot;

}  // namespace xqk::image
