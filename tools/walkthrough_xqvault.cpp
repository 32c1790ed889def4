// Walkthrough of the secrets-service client: the service's fake starts on
// 127.0.0.1, and a context writes, reads, lists, wraps and unwraps a secret.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../xqvault/src/xqvault.h"
#include "walkthrough.h"
#include "xqk/host.h"
#include "xqobject.h"

using namespace xq;

namespace {

// Runs the secrets client against a Python child process and checks the texts that come back. The
// child reports its port through a pipe, and the context is created with an address built from it.
// One request record serves the calls after the write, with its text replaced before each new kind
// of call. The steps build on one another: the read expects what was written, and the unwrap needs
// the token that the wrap returned. At the end the child is stopped before its log and directory
// are removed.
std::string utf8(const XQChar* t, int64_t n) {
  std::string out;
  for (int64_t i = 0; i < n; ++i) {
    const uint32_t c = t[i];
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else if (c < 0x800) out += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
    else out += {char(0xE0 | c >> 12), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
  }
  return out;
}

// Turns each byte into one character, which is right for ASCII only. The address passed here is
// ASCII; texts with other characters are written as U literals.
std::u32string wide(const std::string& s) { return std::u32string(s.begin(), s.end()); }

int runVault(XQHndlp h) {
  // A writable array, because mkdtemp replaces the six X characters in place.
  char dir[] = "/tmp/xqhostvaultXXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string log = std::string(dir) + "/requests.log";
  int fds[2];
  if (pipe(fds) != 0) return 1;
  const pid_t pid = fork();
  if (pid == 0) {
    // The child is killed when its parent dies, so it does not linger if the walkthrough ends
    // before reaching the kill below.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(fds[1], 1);
    close(fds[0]);
    execl("/usr/bin/python3", "/usr/bin/python3", XQ_VAULT_FAKE, "--token", "walkthrough-token", "--log",
          log.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must give up its own write end. Otherwise the read below would never see the end of
  // the pipe if the child died without printing a port.
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  int port = 0;
  const bool started = in && fscanf(in, "%d", &port) == 1;
  if (in) fclose(in);
  if (!started) return 1;

  const std::u32string name = U"xqvault";
  auto* ext = loadExtension<XQVaultExt>(h, name);
  int failures = 0;
  if (ext) {
    XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "walkthrough pool");
    const std::u32string url = wide("http://127.0.0.1:" + std::to_string(port) + "/");
    const std::u32string token = U"walkthrough-token";
    const XQVaultParms p{reinterpret_cast<const XQChar*>(url.c_str()), 0,
                         reinterpret_cast<const XQChar*>(token.c_str()), 0};
    XQVaultCtxt* ctx = nullptr;
    failures += !showStep("context", statusHex(ext->createContext(ext, &p, &ctx)), statusHex(0));
    // Only passes on the string's pointer. A request keeps that pointer beyond the statement, so
    // the argument has to be a named string that outlives the call.
    auto X = [](const std::u32string& s) { return reinterpret_cast<const XQChar*>(s.c_str()); };
    const std::u32string path = U"team/db password", value = U"p\u00e4ss \"word\"";
    failures += !showStep("write team/db password", statusHex(ctx->writeSecret(ctx, X(path), 0, X(value), 0)),
                          statusHex(0));
    XQVaultRequest r{};
    r.pool = pool;
    r.text = X(path);
    XQChar* t = nullptr;
    int64_t n = 0;
    // The status is not looked at here. Since t and n start as null and 0, a read that sets
    // neither gives an empty text and the step fails.
    ctx->readSecret(ctx, &r, &t, &n);
    // The bytes C3 A4 are U+00E4 in UTF-8: 0xE4 shifted right by 6 is 3, giving C3, and its low
    // six bits are 0x24, giving A4.
    failures += !showStep("read it back", utf8(t, n), "p\xC3\xA4ss \"word\"");
    const std::u32string dirPath = U"team";
    r.text = X(dirPath);
    void* keys = nullptr;
    ctx->listSecrets(ctx, &r, 0, &keys);
    auto* a = static_cast<XQArrayObj*>(keys);
    failures += !showStep("list team", a && a->count == 1 ? static_cast<const char*>(
                                                               static_cast<XQStringObj*>(a->items[0])->text)
                                                         : "(none)",
                          "db password");
    xqobj::release(keys);
    const std::u32string data = U"short-lived";
    r.text = X(data);
    r.word = 60;
    failures += !showStep("wrap", statusHex(ctx->wrap(ctx, &r, &t, &n)), statusHex(0));
    // Copies the token, because the unwrap writes its answer to the same t and n while the request
    // still needs the token's text.
    const std::u32string wrapToken(reinterpret_cast<const char32_t*>(t), static_cast<size_t>(n));
    r.text = X(wrapToken);
    r.word = 0;
    ctx->unwrap(ctx, &r, &t, &n);
    failures += !showStep("unwrap", utf8(t, n), "short-lived");
    // A wrapping token can be used only once, so this second try has to be refused with exactly
    // this status.
    failures += !showStep("unwrap again", statusHex(ctx->unwrap(ctx, &r, &t, &n)), statusHex(0x803FC009));
    ctx->destroy(ctx);
    destroyObject(pool);
    destroyObject(ext);
  } else {
    failures = 1;
  }
  kill(pid, SIGTERM);
  // Waits until the child has ended, so that it no longer has the log open when the file goes. The
  // log must go first, since rmdir removes only an empty directory.
  waitpid(pid, nullptr, 0);
  std::remove(log.c_str());
  rmdir(dir);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Secrets-service client against its fake on loopback", runVault, 81);
