// Walkthrough of the Redis extension: an instance connects to the server
// that ZOV_REDIS_HOST (and its siblings) name, or else to a redis-server
// started here on 127.0.0.1 for the walkthrough alone; it sets, gets and
// deletes a key, and stores a text as an LZ4 block and reads it back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "../xqziv/src/rediscmd.h"
#include "walkthrough.h"
#include "xqk/host.h"

// Drives the Redis extension through its instance's function slots and compares each result with
// an expected text. The macro takes a slot's call type from the named function's declaration, so
// the arguments are checked against it. The server comes from the environment or is a child
// process owned by a stack object, which stops it whenever the run returns. The steps share one
// key and one pool, and each group deletes the key before the next stores another kind of value
// under it.
#define REDIS_OP(inst, slot, name) redisOp<decltype(&name)>((inst), (slot))

namespace {

// Steps of the walkthrough, counting those whose result was not the expected one.
struct Steps {
  int failures = 0;
  void operator()(const char* step, const std::string& got, const std::string& expected) {
    if (!showStep(step, got, expected)) ++failures;
  }
};

// A port of 127.0.0.1 that nothing listens on just now.
int freePort() {
  // The port in the address stays 0, so bind lets the kernel pick a free one and getsockname reads
  // the choice back. If either call fails the result is 0, which start() treats as failure.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A completed TCP connect is enough to show that the server is listening. No Redis command is
  // sent, and the connection is closed at once.
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// A redis-server of the walkthrough's own, without persistence; stopped by
// its process id.
struct LocalServer {
  // Holds -1 while there is no child to stop. The destructor signals only a positive id.
  pid_t pid = -1;
  int port = 0;

  bool start() {
    port = freePort();
    if (port == 0) return false;
    const std::string portText = std::to_string(port);
    pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        // Standard output and error both go to /dev/null, so the server's log does not mix with
        // the printed steps.
        dup2(null, 1);
        dup2(null, 2);
      }
      execlp("redis-server", "redis-server", "--port", portText.c_str(), "--bind", "127.0.0.1", "--save", "",
             "--appendonly", "no", "--dir", "/tmp", static_cast<char*>(nullptr));
      // Reached only if exec fails, for instance when redis-server is not on the PATH. Unlike
      // exit, _exit does not flush the stdio buffers copied from the parent, which would print its
      // text twice. The parent then finds the ended child in its wait loop.
      _exit(127);
    }
    if (pid < 0) return false;
    // Up to 100 tries with 50 ms between them, so about 5 seconds. On running out, pid is still
    // set and the destructor stops the child.
    for (int i = 0; i < 100; ++i) {
      if (accepts(port)) return true;
      int status = 0;
      // With WNOHANG the call returns 0 while the child runs and its id once it has ended, which
      // also reaps it. The id is then cleared, because the system may give it to another process
      // that the destructor must not signal.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  ~LocalServer() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Waits for the server to end, so that it neither outlives the walkthrough nor stays behind as
    // a zombie.
    waitpid(pid, nullptr, 0);
  }
};

int runRedis(XQHndlp h) {
  Steps show;
  // Lives until the function returns, so a local server is still running when the instance and the
  // extension are destroyed further down.
  LocalServer local;
  RedisConnParms parms{};
  parms.version = REDIS_PARMS_VERSION;
  parms.logicalDB = -1;
  const char* configured = std::getenv("ZOV_REDIS_HOST");
  // A variable that is set but empty counts as not configured. When it names a host, only the
  // version and database fields are filled in here; the address is not passed through parms.
  if (configured && *configured) {
    std::printf("  server: %s (ZOV_REDIS_HOST)\n", configured);
  } else {
    // Having no server at all is a skip, not a failure, so the run returns 0.
    if (!local.start()) {
      std::printf("  no server configured and no redis-server could be started: skipped\n");
      return 0;
    }
    std::printf("  server: redis-server started on 127.0.0.1:%d\n", local.port);
    parms.host = "127.0.0.1";
    parms.port = local.port;
    parms.flags = REDIS_SINGLE_NODE | REDIS_TLS_OFF;
  }

  const std::u32string name = U"xqredis";
  auto* ext = loadExtension<RedisExt>(h, name);
  if (!ext) {
    std::printf("  xqredis did not load\n");
    return 1;
  }
  // Library calls run under the exception guard, which needs a kernel thread.
  xqk::adoptThread("xqhost");
  RedisInstance* inst = nullptr;
  XQStatus st = ext->createInstance(ext, nullptr, &parms, &inst);
  show("create an instance", statusHex(st), statusHex(0));
  if (inst) {
    show("connect", statusHex(REDIS_OP(inst, RI_CONNECT, redisInstConnect)(inst, nullptr, nullptr)), statusHex(0));
    XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "walkthrough pool");
    const char* key = "xqhost:walkthrough";
    // Keeps three outcomes apart: a failed call, a call that succeeds without a value, and a value
    // in quotes. This lets the GET after DEL prove that the key is gone and not merely that the
    // call failed.
    auto get = [&]() -> std::string {
      char* out = nullptr;
      const XQStatus g = REDIS_OP(inst, RI_GET_STRING, redisInstGetString)(inst, nullptr, key, pool, &out);
      if (g) return "(failed " + statusHex(g) + ")";
      return out ? "\"" + std::string(out) + "\"" : "(no such key)";
    };
    const int8_t sendSeconds = 0;
    // EX 60 makes the key expire after 60 seconds, should the run end before it reaches DEL.
    show("SET xqhost:walkthrough EX 60",
         statusHex(REDIS_OP(inst, RI_SET_STRING, redisInstSetString)(inst, nullptr, key, "Grüße aus XQ", "EX", 60,
                                                                &sendSeconds)),
         statusHex(0));
    show("GET", get(), "\"Grüße aus XQ\"");
    show("DEL", statusHex(REDIS_OP(inst, RI_DELETE_KEY, redisInstDeleteKey)(inst, nullptr, key)), statusHex(0));
    show("GET after DEL", get(), "(no such key)");

    // An LZ4 value: the bare block of the text and its NUL.
    const std::string text = "an LZ4 value, an LZ4 value, an LZ4 value, an LZ4 value";
    show("SET as an LZ4 block",
         statusHex(REDIS_OP(inst, RI_SET_STRING_LZ4, redisInstSetStringLZ4)(inst, nullptr, key, text.c_str(), nullptr, 0,
                                                                      nullptr)),
         statusHex(0));
    void* block = nullptr;
    uint64_t blockLen = 0;
    st = REDIS_OP(inst, RI_GET_BINARY, redisInstGetBinary)(inst, nullptr, key, pool, 1 << 16, &block, nullptr,
                                                            &blockLen);
    // The size of the block depends on the compressor, so the expected text repeats the received
    // length and this step checks the status alone.
    show("GET the block", st ? "(failed " + statusHex(st) + ")" : std::to_string(blockLen) + " bytes",
         std::to_string(blockLen) + " bytes");
    // The size of this buffer bounds the output. The text has 54 characters, so with its NUL 55
    // bytes are expected; the string built from the buffer stops at that NUL.
    char back[256] = {};
    int32_t produced = 0;
    st = REDIS_OP(inst, RI_LZ4_DECOMPRESS_SAFE, redisInstLZ4decompressSafe)(
        inst, nullptr, static_cast<const char*>(block), static_cast<int32_t>(blockLen), back, sizeof back, &produced);
    show("decompressed", st ? "(failed " + statusHex(st) + ")" : "\"" + std::string(back) + "\", " +
                                                                std::to_string(produced) + " bytes",
         "\"" + text + "\", " + std::to_string(text.size() + 1) + " bytes");
    show("DEL", statusHex(REDIS_OP(inst, RI_DELETE_KEY, redisInstDeleteKey)(inst, nullptr, key)), statusHex(0));

    // Three appended commands, then a generic command that first takes
    // their replies and then reads its own.
    for (const char* item : {"one", "two", "three"}) {
      st = REDIS_OP(inst, RI_APPEND_CMD2S_CB, redisInstAppendCmd2sWithCallback)(inst, nullptr, "RPUSH", key, item,
                                                                                 nullptr, nullptr);
      // Stops at the first failure, so st keeps that status for the step below.
      if (st) break;
    }
    show("append 3 RPUSH", statusHex(st) + ", " + std::to_string(inst->outstandingReplies) + " replies owed",
         statusHex(0) + ", 3 replies owed");
    int32_t type = 0;
    int64_t length = 0;
    // Redis answers in order, so the three RPUSH replies come before that of LLEN. The key was
    // deleted before the loop, which makes those replies 1, 2 and 3. Taking the first of them for
    // LLEN's own would show 1 where 3 is expected.
    st = REDIS_OP(inst, RI_RUN_CMD1, redisInstRunCmd1)(inst, nullptr, "LLEN", key, pool, &type, &length, nullptr,
                                                        nullptr);
    show("LLEN after the drain", st ? "(failed " + statusHex(st) + ")" : "integer " + std::to_string(length),
         "integer 3");
    show("DEL", statusHex(REDIS_OP(inst, RI_DELETE_KEY, redisInstDeleteKey)(inst, nullptr, key)), statusHex(0));
    xq::destroyObject(pool);
    xq::destroyObject(inst);
  }
  // Pairs with adoptThread, and comes after the last call into the instance.
  xqk::releaseThread();
  xq::destroyObject(ext);
  return show.failures;
}

}  // namespace

XQ_WALKTHROUGH("Redis", runRedis, 30);
