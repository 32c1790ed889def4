// A stand-in for nvcc in tests, steered by the environment:
//   FAKE_NVCC_ARGS     file that receives the argument vector, each ended by NUL
//   FAKE_NVCC_PID      file that receives the process id
//   FAKE_NVCC_ARCHS    what "--list-gpu-arch" prints; FAKE_NVCC_ARCH_EXIT its exit code
//   FAKE_NVCC_OUTPUT   text printed, FAKE_NVCC_BYTES bytes of "x" printed after it
//   FAKE_NVCC_STDERR   set: print to standard error
//   FAKE_NVCC_LIBRARY  file copied to the path after "-o", or "garbage"
//   FAKE_NVCC_EXIT     exit code
//   FAKE_NVCC_LINGER   seconds a child started first sleeps, holding the output
//                      open after this program has ended; FAKE_NVCC_CHILD_PID
//                      file that receives that child's process id
//   FAKE_NVCC_HANG     set: never end (after the output)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {
const char* env(const char* name) { return std::getenv(name); }
}  // namespace

int main(int argc, char** argv) {
  if (const char* f = env("FAKE_NVCC_PID")) std::ofstream(f) << getpid();
  if (const char* f = env("FAKE_NVCC_ARGS")) {
    std::ofstream out(f, std::ios::binary | std::ios::app);
    for (int i = 0; i < argc; ++i) out << argv[i] << '\0';
    out << '\n';
  }
  if (const char* seconds = env("FAKE_NVCC_LINGER")) {
    const pid_t child = fork();
    if (child == 0) {
      sleep(static_cast<unsigned>(std::atoi(seconds)));
      _exit(0);
    }
    if (const char* f = env("FAKE_NVCC_CHILD_PID")) std::ofstream(f) << child;
  }
  if (argc == 2 && std::string(argv[1]) == "--list-gpu-arch") {
    std::fputs(env("FAKE_NVCC_ARCHS") ? env("FAKE_NVCC_ARCHS") : "", stdout);
    return env("FAKE_NVCC_ARCH_EXIT") ? std::atoi(env("FAKE_NVCC_ARCH_EXIT")) : 0;
  }
  FILE* out = env("FAKE_NVCC_STDERR") ? stderr : stdout;
  if (const char* t = env("FAKE_NVCC_OUTPUT")) std::fputs(t, out);
  if (const char* b = env("FAKE_NVCC_BYTES"))
    for (long i = std::atol(b); i > 0; --i) std::fputc('x', out);
  std::fflush(out);
  if (const char* lib = env("FAKE_NVCC_LIBRARY")) {
    for (int i = 1; i + 1 < argc; ++i) {
      if (std::string(argv[i]) != "-o") continue;
      std::ofstream target(argv[i + 1], std::ios::binary);
      if (std::string(lib) == "garbage") {
        target << "not a library";
      } else {
        std::ifstream source(lib, std::ios::binary);
        target << source.rdbuf();
      }
    }
  }
  if (env("FAKE_NVCC_HANG"))
    for (;;) pause();
  return env("FAKE_NVCC_EXIT") ? std::atoi(env("FAKE_NVCC_EXIT")) : 0;
}
