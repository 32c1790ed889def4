// libFuzzer target: the boot's readers of outside text. The first byte picks
// the reader; the rest is its text:
//   0  the install root of ZOVV9_OPTIONS, which stays inside its buffer;
//   1  "nopath" letters of boot flags (the text split at NULs into flags);
//   2  the option-environment walk over an argument vector (split at NULs);
//   3  the path-list join and split: the directories split from a joined
//      list are the non-empty parts in order.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/boot_readers_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/boot_readers_fuzz
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot.h"

XQHndlp Exported_XQHandle = nullptr;

namespace {

std::vector<std::string> pieces(const uint8_t* data, size_t size) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      out.emplace_back();
    else
      out.back().push_back(static_cast<char>(data[i]));
  }
  return out;
}

std::vector<char*> vector(std::vector<std::string>& items) {
  std::vector<char*> v;
  for (std::string& s : items) v.push_back(s.data());
  v.push_back(nullptr);
  return v;
}

// A table of its own, so the walk sets variables no other code reads.
const XQStartupEnv kTable[] = {{"xqopt", "FUZZ_XQ_OPT"}, {"xqpath", "FUZZ_XQ_PATH"}, {nullptr, nullptr}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t which = data[0] % 4;
  ++data;
  --size;
  switch (which) {
    case 0: {
      const std::string text(reinterpret_cast<const char*>(data), size);
      char root[64];
      std::memset(root, 'x', sizeof root);
      root[0] = '\0';
      plov::boot::rootFromOptions(text.c_str(), root, sizeof root);
      if (!std::memchr(root, '\0', sizeof root)) std::abort();
      break;
    }
    case 1: {
      auto items = pieces(data, size);
      auto v = vector(items);
      const int letters = bk_initial_pathstate(static_cast<int>(items.size()), v.data());
      if (letters & ~31) std::abort();
      break;
    }
    case 2: {
      auto items = pieces(data, size);
      auto v = vector(items);
      bk_initialize_option_environment(static_cast<int>(items.size()), v.data(), kTable);
      break;
    }
    case 3: {
      auto items = pieces(data, size);
      std::vector<const char*> parts;
      for (const std::string& s : items) parts.push_back(s.c_str());
      char* joined = plov::boot::joinPaths(parts.data(), static_cast<int>(parts.size()));
      if (!joined) return 0;
      std::string expected;
      for (const std::string& s : items) {
        if (s.empty()) continue;
        if (!expected.empty()) expected += ':';
        expected += s;
      }
      if (expected != joined) std::abort();
      std::vector<std::string> split;
      plov::boot::eachDirectory(joined, [&](const char* dir, size_t len) {
        split.emplace_back(dir, len);
        return true;
      });
      std::vector<std::string> dirs;
      plov::boot::eachDirectory(expected.c_str(), [&](const char* dir, size_t len) {
        if (len == 0) std::abort();
        dirs.emplace_back(dir, len);
        return true;
      });
      if (split != dirs) std::abort();
      std::free(joined);
      break;
    }
  }
  return 0;
}
