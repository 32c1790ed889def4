// The Azure extension played from a script: token operations by mode, and
// storage handles over an in-memory file system (storage.cpp) whose
// operations can answer scripted statuses.
#include "xqazure.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "objects.h"
#include "extension.h"
#include "storage.h"

namespace {

// Answers storage and token calls from scripts: a call takes gLock, is logged, and draws the next
// status scripted for its kind, which decides whether it goes on to the in-memory files or to a
// token. Token requests deliver through the application's callbacks after unlocking. The control
// table sets up scripts, files and pages and reads the log and the live counts back. This state is
// shared by all handles, so a call on one handle uses up a status that another would have got.
struct State {
  std::vector<XQStatus> script[XQAZURE_SCRIPT_KINDS];
  size_t next[XQAZURE_SCRIPT_KINDS] = {};
  bool failCreate = false;
  std::vector<std::string> log;
  int codes = 0, tokens = 0;
  std::deque<std::string> texts;  // token texts handed out, kept for the extension's life
  std::deque<XQAzureToken> tokenObjects;
  // The in-memory file system and the listing script.
  std::map<std::string, storage::File> files;
  std::deque<storage::ScriptedPage> pages;
  int64_t pageSize = 1000;
  bool created = false;
  std::string lastAccessToken;
  void* lastWords[3] = {};
};
// Not recursive: code that holds it must not call back into the application or into a function
// here that locks it.
std::mutex gLock;
State gState;
// Counts handles only; listings and writers have their own counter in storage. It is atomic
// because it is changed and read without relying on gLock.
std::atomic<int64_t> gLive{0};

// The caller holds gLock. The last status repeats once the script is used up: {5, 0} gives 5, 0, 0
// and so on, and {5} gives 5 on each call. An empty script gives 0.
XQStatus nextStatus(int32_t kind) {
  auto& s = gState.script[kind];
  if (s.empty()) return 0;
  size_t& i = gState.next[kind];
  const XQStatus st = s[i < s.size() ? i : s.size() - 1];
  if (i < s.size()) ++i;
  return st;
}

void note(const std::string& call) {
  // Past the cap new calls are dropped rather than old ones, so the indexes of logged lines stay
  // the same.
  if (gState.log.size() < 4096) gState.log.push_back(call);
}

// Adding at the end of a deque leaves the existing strings in place, so pointers returned earlier
// stay valid. A vector could move them when it grows.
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

// The call's timeout and flags in the log when either is set.
std::string suffix(uint64_t flags, int64_t timeout) {
  if (flags == 0 && timeout == 0) return {};
  return " flags=" + std::to_string(flags) + " timeout=" + std::to_string(timeout);
}

XQStatus list(XQAzureHandle*, const char* path, uint64_t flags, uint64_t, int64_t timeout, void** result) {
  if (!result) return XQS_INVALID;
  std::lock_guard<std::mutex> g(gLock);
  note(std::string("list ") + (path ? path : "") + suffix(flags, timeout));
  // *result is input as well as output: null starts a listing, and a listing from an earlier call
  // is continued. The caller must set it before the first call.
  auto* previous = static_cast<storage::Listing*>(*result);
  // A scripted status returns before *result or the page queue is touched, so the caller keeps its
  // previous listing and can try again.
  if (const XQStatus st = nextStatus(XQAZURE_SCRIPT_LIST)) return st;
  // Scripted pages come before the files, one per call; once the queue is empty, listings come
  // from the files.
  if (!gState.pages.empty()) {
    storage::ScriptedPage page = std::move(gState.pages.front());
    gState.pages.pop_front();
    return storage::answerPage(previous, std::move(page.entries), page.status, result);
  }
  return storage::listFiles(gState.files, path ? path : "", flags, gState.pageSize, previous, result);
}

XQStatus read(XQAzureHandle*, const char* path, void* buffer, int64_t* count, uint64_t offset, int64_t timeout) {
  std::lock_guard<std::mutex> g(gLock);
  // Logged before the checks, so a rejected call shows up too, with a null count written as -1.
  note(std::string("read ") + (path ? path : "") + " " + std::to_string(offset) + " " +
       std::to_string(count ? *count : -1) + " timeout=" + std::to_string(timeout));
  // Checked before nextStatus, so a rejected read uses up no scripted status.
  if (!count || *count < 0 || (*count > 0 && !buffer)) return XQS_INVALID;
  if (const XQStatus st = nextStatus(XQAZURE_SCRIPT_READ)) {
    *count = 0;
    return st;
  }
  return storage::readFile(gState.files, path ? path : "", buffer, count, offset);
}

XQStatus removePath(XQAzureHandle*, const char* path, int32_t recursive, int64_t timeout) {
  std::lock_guard<std::mutex> g(gLock);
  note(std::string("remove ") + (path ? path : "") + " " + std::to_string(recursive) +
       " timeout=" + std::to_string(timeout));
  if (const XQStatus st = nextStatus(XQAZURE_SCRIPT_REMOVE)) return st;
  return storage::removePath(gState.files, path ? path : "", recursive);
}

XQStatus writerWrite(XQAzureWriter* w, const void* bytes, int64_t* count) {
  if (!count || *count < 0 || (*count > 0 && !bytes)) return XQS_INVALID;
  {
    // The lock covers only the log and the script. The append below touches nothing but this
    // writer's own buffer, so it runs without gLock.
    std::lock_guard<std::mutex> g(gLock);
    note("write " + std::to_string(*count));
    if (const XQStatus st = nextStatus(XQAZURE_SCRIPT_WRITE)) {
      *count = 0;
      return st;
    }
  }
  return storage::writerAppend(w, bytes, *count);
}

XQStatus writerClose(void* w) {
  std::lock_guard<std::mutex> g(gLock);
  note("close");
  const XQStatus st = nextStatus(XQAZURE_SCRIPT_CLOSE);
  // The writer is freed whatever the status, so w must not be used after close. The file is stored
  // only when the scripted status is 0.
  const XQStatus finished = storage::writerFinish(gState.files, static_cast<XQAzureWriter*>(w), st == 0);
  // The scripted status wins, because writerFinish answers XQS_INVALID for any discarded file.
  return st != 0 ? st : finished;
}

XQAzureWriter* openWriteStream(XQAzureHandle*, const char* path, const XQAzureUploadOptions* options,
                               XQStatus* status) {
  XQStatus dummy;
  // Lets the code below write through status without testing it for null each time.
  if (!status) status = &dummy;
  std::lock_guard<std::mutex> g(gLock);
  note(std::string("open ") + (path ? path : "") + " timeout=" + std::to_string(options ? options->timeout : -1) +
       " block=" + std::to_string(options ? options->blockSize : -1));
  // Drawn before the arguments are checked, so an open with a null path or options still uses up
  // one status.
  if ((*status = nextStatus(XQAZURE_SCRIPT_OPEN)) != 0) return nullptr;
  if (!path || !options) {
    *status = XQS_INVALID;
    return nullptr;
  }
  return storage::newWriter(path, writerClose, writerWrite, status);
}

XQStatus configure(XQAzureHandle*, int32_t option, va_list args) {
  std::lock_guard<std::mutex> g(gLock);
  if (option == XQAZURE_OPT_APP_INFO) {
    // The type read here must match what the caller passed for this option, as va_arg cannot check
    // it.
    const auto* app = va_arg(args, const XQAzureAppInfo*);
    if (!app) return XQS_INVALID;
  } else if (option == XQAZURE_OPT_REFRESH_TOKEN) {
    (void)va_arg(args, const char*);
  } else {
    return XQS_INVALID;
  }
  // Reached only for a known option with usable arguments; the others return without a log line or
  // a used status.
  note("configure " + std::to_string(option));
  return nextStatus(XQAZURE_SCRIPT_CONFIGURE);
}

XQAzureHandle* createHandle(XQAzureExt*, const void* parms) {
  // parms is read as an array of pointers, so when it is not null it must hold at least eight of
  // them.
  const auto* words = static_cast<const char* const*>(parms);
  std::lock_guard<std::mutex> g(gLock);
  const char* access = parms ? words[4] : nullptr;
  const char* refresh = parms ? words[7] : nullptr;
  // The log says which tokens the handle got by their kind, never their text.
  auto kind = [](const char* t) {
    if (!t) return std::string("-");
    const char* dash = std::strchr(t, '-');
    // Keeps the text before the first dash: "POLL-AT-1" is logged as "POLL". A null token gives
    // "-", and one without a dash gives "?".
    return dash ? std::string(t, static_cast<size_t>(dash - t)) : std::string("?");
  };
  note("create " + kind(access) + " " + kind(refresh));
  gState.created = true;
  gState.lastAccessToken = access ? access : "";
  for (int i = 0; i < 3; ++i) gState.lastWords[i] = parms ? static_cast<void* const*>(parms)[i] : nullptr;
  // Tested after the tokens and words are recorded, so the control table can still show what a
  // failed create was given.
  if (gState.failCreate) return nullptr;
  auto* h = new (std::nothrow) XQAzureHandle();
  if (!h) return nullptr;
  h->eyecatcher = XQ_EYECATCHER;
  h->name = "xqazure storage handle";
  h->release = releaseHandle;
  h->list = list;
  h->read = read;
  h->remove = removePath;
  h->openWriteStream = openWriteStream;
  h->configure = configure;
  ++gLive;
  return h;
}

XQStatus getAccessToken(XQAzureExt*, XQAzureAppInfo* app, int32_t mode, va_list args) {
  if (!app) return XQS_INVALID;
  // A unique_lock, because it has to be released before the callbacks run.
  std::unique_lock<std::mutex> g(gLock);
  const XQAzureToken** out = nullptr;
  std::string what;
  int32_t kind;
  switch (mode) {
    case XQAZURE_DEVICE_CODE:
      kind = XQAZURE_SCRIPT_REQUEST;
      break;
    case XQAZURE_POLL: {
      // The variable arguments are read in the order the caller passed them: the result pointer
      // first, then the code. Device code mode reads none.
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
  // Cleared before the status is looked at, so a failed request leaves null rather than an old
  // token.
  if (out) *out = nullptr;
  if (mode == XQAZURE_DEVICE_CODE) {
    // Only a scripted XQAZURE_PENDING leads to the device code callback. Any other status,
    // including the 0 of an empty script, is returned as it is.
    if (st != XQAZURE_PENDING || !app->onDeviceCode) return st;
    const std::string n = std::to_string(++gState.codes);
    const char* code = keep("CODE-" + n);
    const char* message = keep("Enter USER-" + n + " at the sign-in page.");
    auto cb = app->onDeviceCode;
    void* ctx = app->context;
    // The callback may call back into the extension or its control table, which lock gLock again.
    // The callback and its context were copied out beforehand.
    g.unlock();
    return cb(ctx, 0, 0, code, message);
  }
  if (st != 0) return st;
  const std::string n = std::to_string(++gState.tokens);
  const std::string prefix = mode == XQAZURE_POLL ? "POLL" : mode == XQAZURE_REFRESH ? "REFRESHED" : "CRED";
  // The first token after a reset, from a poll, is "POLL-AT-1" with "POLL-RT-1". The counter is
  // shared by the three modes, so a refresh after it gives "REFRESHED-AT-2".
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
  // The buffer needs room for the final zero: "abc" takes a size of at least 4. A smaller one is
  // left untouched and gives false.
  if (!buffer || size <= static_cast<int64_t>(s.size())) return false;
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return true;
}

// The entries are matched to the members of XQAzureControl by position, so their order must follow
// its declaration.
const XQAzureControl kControl = {
    [] {
      std::lock_guard<std::mutex> g(gLock);
      for (auto& s : gState.script) s.clear();
      for (auto& n : gState.next) n = 0;
      gState.failCreate = false;
      gState.log.clear();
      // Numbering starts again at 1, but texts and tokenObjects are not cleared, because callers
      // may still hold pointers into them.
      gState.codes = gState.tokens = 0;
      gState.files.clear();
      gState.pages.clear();
      gState.pageSize = 1000;
      gState.created = false;
      gState.lastAccessToken.clear();
    },
    [](int32_t kind, const XQStatus* statuses, int32_t count) {
      std::lock_guard<std::mutex> g(gLock);
      if (kind < 0 || kind >= XQAZURE_SCRIPT_KINDS) return;
      // Replaces the whole script of this kind; a count of zero or less empties it, so its calls
      // answer 0 again.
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
    [](const char* path, const void* data, int64_t length, const char* permissions, const char* lastModified) {
      std::lock_guard<std::mutex> g(gLock);
      storage::putFile(gState.files, path ? path : "", data, length, permissions, lastModified);
    },
    [](const char* path, void* buffer, int64_t capacity, int64_t* length) {
      std::lock_guard<std::mutex> g(gLock);
      return storage::getFile(gState.files, path ? path : "", buffer, capacity, length);
    },
    [] {
      std::lock_guard<std::mutex> g(gLock);
      return static_cast<int64_t>(gState.files.size());
    },
    [](const XQAzurePage* pages, int32_t count) {
      std::lock_guard<std::mutex> g(gLock);
      gState.pages.clear();
      // Each page is copied with its texts, so the caller's array is not needed once this returns.
      for (int32_t i = 0; i < count; ++i) gState.pages.push_back(storage::copyPage(pages[i]));
    },
    [](int64_t entries) {
      std::lock_guard<std::mutex> g(gLock);
      // At least 1, because a page of zero entries would leave the listing's index where it is and
      // report more entries each time.
      gState.pageSize = entries > 0 ? entries : 1;
    },
    [](char* accessToken, int64_t size, void* words[3]) {
      std::lock_guard<std::mutex> g(gLock);
      // False until a create has been tried since the last reset, so words left from before the
      // reset are not handed out.
      if (!gState.created) return false;
      if (words)
        for (int i = 0; i < 3; ++i) words[i] = gState.lastWords[i];
      // A null accessToken asks for the words only. They are filled in even when the token does
      // not fit its buffer.
      return !accessToken || copyOut(gState.lastAccessToken, accessToken, size);
    },
    [] { return storage::liveObjects.load(); },
};

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqazure(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQAzureExt>("xqazure", h);
  if (!ext) return nullptr;
  ext->createHandle = createHandle;
  ext->getAccessToken = getAccessToken;
  // The table is a constant with static storage, shared by all extension objects, so it is not
  // freed with them.
  ext->control = &kControl;
  return &ext->hdr;
}
