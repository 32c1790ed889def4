// The Azure extension played from a script: token operations by mode and
// storage handles whose listing and configuration answer scripted statuses.
#include "xqazure.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "objects.h"
#include "extension.h"

namespace {

struct State {
  std::vector<XQStatus> script[XQAZURE_SCRIPT_KINDS];
  size_t next[XQAZURE_SCRIPT_KINDS] = {};
  bool failCreate = false;
  std::vector<std::string> log;
  int codes = 0, tokens = 0;
  std::deque<std::string> texts;  // token texts handed out, kept for the extension's life
  std::deque<XQAzureToken> tokenObjects;
};
std::mutex gLock;
State gState;
std::atomic<int64_t> gLive{0};

XQStatus nextStatus(int32_t kind) {
  auto& s = gState.script[kind];
  if (s.empty()) return 0;
  size_t& i = gState.next[kind];
  const XQStatus st = s[i < s.size() ? i : s.size() - 1];
  if (i < s.size()) ++i;
  return st;
}

void note(const std::string& call) {
  if (gState.log.size() < 4096) gState.log.push_back(call);
}

const char* keep(const std::string& s) {
  gState.texts.push_back(s);
  return gState.texts.back().c_str();
}

XQStatus releaseHandle(void* h) {
  {
    std::lock_guard<std::mutex> g(gLock);
    note("release");
  }
  delete static_cast<XQAzureHandle*>(h);
  --gLive;
  return 0;
}

XQStatus list(XQAzureHandle*, const char* path, uint64_t, uint64_t, uint64_t, void** result) {
  if (result) *result = nullptr;
  std::lock_guard<std::mutex> g(gLock);
  note(std::string("list ") + (path ? path : ""));
  return nextStatus(XQAZURE_SCRIPT_LIST);
}

XQStatus configure(XQAzureHandle*, int32_t option, va_list args) {
  std::lock_guard<std::mutex> g(gLock);
  if (option == XQAZURE_OPT_APP_INFO) {
    const auto* app = va_arg(args, const XQAzureAppInfo*);
    if (!app) return XQS_INVALID;
  } else if (option == XQAZURE_OPT_REFRESH_TOKEN) {
    (void)va_arg(args, const char*);
  } else {
    return XQS_INVALID;
  }
  note("configure " + std::to_string(option));
  return nextStatus(XQAZURE_SCRIPT_CONFIGURE);
}

XQAzureHandle* createHandle(XQAzureExt*, const void* parms) {
  const auto* words = static_cast<const char* const*>(parms);
  std::lock_guard<std::mutex> g(gLock);
  const char* access = parms ? words[4] : nullptr;
  const char* refresh = parms ? words[7] : nullptr;
  // The log says which tokens the handle got by their kind, never their text.
  auto kind = [](const char* t) {
    if (!t) return std::string("-");
    const char* dash = std::strchr(t, '-');
    return dash ? std::string(t, static_cast<size_t>(dash - t)) : std::string("?");
  };
  note("create " + kind(access) + " " + kind(refresh));
  if (gState.failCreate) return nullptr;
  auto* h = new (std::nothrow) XQAzureHandle();
  if (!h) return nullptr;
  h->eyecatcher = XQ_EYECATCHER;
  h->name = "xqazure storage handle";
  h->release = releaseHandle;
  h->list = list;
  h->configure = configure;
  ++gLive;
  return h;
}

XQStatus getAccessToken(XQAzureExt*, XQAzureAppInfo* app, int32_t mode, va_list args) {
  if (!app) return XQS_INVALID;
  std::unique_lock<std::mutex> g(gLock);
  const XQAzureToken** out = nullptr;
  std::string what;
  int32_t kind;
  switch (mode) {
    case XQAZURE_DEVICE_CODE:
      kind = XQAZURE_SCRIPT_REQUEST;
      break;
    case XQAZURE_POLL: {
      out = va_arg(args, const XQAzureToken**);
      const char* code = va_arg(args, const char*);
      what = std::string(" ") + (code ? code : "-");
      kind = XQAZURE_SCRIPT_POLL;
      break;
    }
    case XQAZURE_REFRESH:
      out = va_arg(args, const XQAzureToken**);
      (void)va_arg(args, const char*);
      kind = XQAZURE_SCRIPT_REFRESH;
      break;
    case XQAZURE_CLIENT_CREDENTIALS:
      out = va_arg(args, const XQAzureToken**);
      kind = XQAZURE_SCRIPT_CREDENTIALS;
      break;
    default:
      return XQS_INVALID;
  }
  note("token " + std::to_string(mode) + what);
  const XQStatus st = nextStatus(kind);
  if (out) *out = nullptr;
  if (mode == XQAZURE_DEVICE_CODE) {
    if (st != XQAZURE_PENDING || !app->onDeviceCode) return st;
    const std::string n = std::to_string(++gState.codes);
    const char* code = keep("CODE-" + n);
    const char* message = keep("Enter USER-" + n + " at the sign-in page.");
    auto cb = app->onDeviceCode;
    void* ctx = app->context;
    g.unlock();
    return cb(ctx, 0, 0, code, message);
  }
  if (st != 0) return st;
  const std::string n = std::to_string(++gState.tokens);
  const std::string prefix = mode == XQAZURE_POLL ? "POLL" : mode == XQAZURE_REFRESH ? "REFRESHED" : "CRED";
  gState.tokenObjects.push_back({keep(prefix + "-AT-" + n), keep(prefix + "-RT-" + n), keep("https://storage.example/")});
  const XQAzureToken* token = &gState.tokenObjects.back();
  if (out) *out = token;
  auto cb = app->onToken;
  void* ctx = app->context;
  g.unlock();
  if (cb) cb(ctx, token);
  return 0;
}

bool copyOut(const std::string& s, char* buffer, int64_t size) {
  if (!buffer || size <= static_cast<int64_t>(s.size())) return false;
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return true;
}

const XQAzureControl kControl = {
    [] {
      std::lock_guard<std::mutex> g(gLock);
      for (auto& s : gState.script) s.clear();
      for (auto& n : gState.next) n = 0;
      gState.failCreate = false;
      gState.log.clear();
      gState.codes = gState.tokens = 0;
    },
    [](int32_t kind, const XQStatus* statuses, int32_t count) {
      std::lock_guard<std::mutex> g(gLock);
      if (kind < 0 || kind >= XQAZURE_SCRIPT_KINDS) return;
      gState.script[kind].assign(statuses, statuses + (count > 0 ? count : 0));
      gState.next[kind] = 0;
    },
    [](bool fail) {
      std::lock_guard<std::mutex> g(gLock);
      gState.failCreate = fail;
    },
    [] {
      std::lock_guard<std::mutex> g(gLock);
      return static_cast<int64_t>(gState.log.size());
    },
    [](int64_t n, char* buffer, int64_t size) {
      std::lock_guard<std::mutex> g(gLock);
      return n >= 0 && n < static_cast<int64_t>(gState.log.size()) && copyOut(gState.log[n], buffer, size);
    },
    [] { return gLive.load(); },
};

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqazure(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQAzureExt>("xqazure", h);
  if (!ext) return nullptr;
  ext->createHandle = createHandle;
  ext->getAccessToken = getAccessToken;
  ext->control = &kControl;
  return &ext->hdr;
}
