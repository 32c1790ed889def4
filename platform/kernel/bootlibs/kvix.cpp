// Boot information service: kvix(2) gives a service whose slot 2 connects;
// the connection's slot 7 is told each candidate image path and its slot 4
// closes it. Each call appends a line to the file named by KVIX_LOG
// ("connect <argc> <reply capacity>", "candidate <path>", "close").
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void note(const char* what, const char* detail) {
  const char* path = std::getenv("KVIX_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s%s%s\n", what, detail ? " " : "", detail ? detail : "");
    std::fclose(f);
  }
}

struct Connection {
  void* slot[8];
};

int candidate(Connection*, const char* path) {
  note("candidate", path);
  return 0;
}

int closeConnection(Connection* c) {
  note("close", nullptr);
  delete c;
  return 0;
}

// The request record begins with the reply buffer, a second pointer to it
// and its capacity.
struct Request {
  char* reply;
  char* reply2;
  int64_t capacity;
};

Connection* connect(void*, int argc, char**, int64_t, Request* request) {
  char detail[64];
  std::snprintf(detail, sizeof detail, "%d %lld", argc, request ? static_cast<long long>(request->capacity) : -1LL);
  note("connect", detail);
  if (std::getenv("KVIX_REFUSE")) return nullptr;
  Connection* c = new Connection{};
  c->slot[4] = reinterpret_cast<void*>(closeConnection);
  c->slot[7] = reinterpret_cast<void*>(candidate);
  return c;
}

struct Service {
  void* slot[4];
};
Service g_service{{nullptr, nullptr, reinterpret_cast<void*>(connect), nullptr}};

}  // namespace

extern "C" __attribute__((visibility("default"))) void* kvix(int version) {
  return version == 2 ? &g_service : nullptr;
}
