// The Connector/C wrapper with its fault hook.
#include "s2_calls.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "xq/kernel.h"
#include "xq/ext.h"

namespace s2 {

namespace {

// Passes Connector/C calls through a check that can turn them into failures. failCall, directly or
// by way of the kernel option, sets a countdown for one kind of call; each wrapper asks injected()
// first and goes on only when this call is not the one chosen to fail. The countdowns and the
// fetch hook are shared by the whole process, while the flag that selects between the injected
// error and the library's belongs to the thread.
constexpr const char* kCallNames[] = {"server_init",  "init",       "connect", "query",       "store_result",
                                      "stmt_init",    "stmt_prepare", "bind_param", "execute", "bind_result", "fetch"};
// Ties the table's size to the enum that indexes it; the order of the names must be kept by hand.
static_assert(sizeof kCallNames / sizeof kCallNames[0] == size_t(Call::Count));

constexpr unsigned int kInjectedErrno = 2000;
constexpr char kInjectedText[] = "injected failure";
constexpr char32_t kFaultOption[] = U"ZOVS2.FAULT";

// Calls left until the armed failure of each kind; 0 when none is armed.
std::atomic<int> g_countdown[size_t(Call::Count)];
// Rewritten by each wrapped call, so an error must be read on the same thread before the next one.
thread_local bool g_injected = false;

std::atomic<FetchHook> g_fetchHook{nullptr};
std::atomic<void*> g_fetchContext{nullptr};

// True when this call of the kind is the armed failure.
bool injected(Call call) {
  std::atomic<int>& left = g_countdown[size_t(call)];
  int n = left.load();
  // A failed exchange reloads n, so concurrent calls each take a different count. With 3 armed,
  // calls see 3, 2 and 1; the one that sees 1 fails, and later ones see 0 and go through.
  while (n > 0 && !left.compare_exchange_weak(n, n - 1)) {
  }
  g_injected = (n == 1);
  return g_injected;
}

}  // namespace

const char* callName(Call call) { return call < Call::Count ? kCallNames[size_t(call)] : "?"; }

void failCall(Call call, int nth) {
  if (call < Call::Count) g_countdown[size_t(call)].store(nth > 0 ? nth : 0);
}

void clearCallFaults() {
  for (auto& c : g_countdown) c.store(0);
}

void armFaultFromOption() {
  XQHndlp h = Exported_XQHandle;
  if (!h) return;
  auto get = xq::service<xq::NameValueGetFn>(h, xq::K_NAME_VALUE_GET);
  auto set = xq::service<xq::NameValueSetFn>(h, xq::K_NAME_VALUE_SET);
  if (!get) return;
  const auto* name = reinterpret_cast<const XQChar*>(kFaultOption);
  const int64_t nameLength = int64_t(std::char_traits<char32_t>::length(kFaultOption));
  XQChar value[64] = {};
  // Keeps the last element zero; the size is in bytes, not characters.
  size_t size = sizeof value - sizeof(XQChar);
  if (get(h, name, nameLength, xq::NV_TEXT, value, &size) != 0) return;
  std::string text;
  for (size_t i = 0; i < size / sizeof(XQChar) && value[i]; ++i) text.push_back(char(value[i]));
  if (text.empty()) return;
  static const XQChar kEmpty[1] = {0};
  // Cleared before parsing, so text without a colon or with an unknown kind is used up too.
  if (set) set(h, name, nameLength, 1, xq::NV_TEXT, kEmpty, 0, 0, 0);
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return;
  const std::string kind = text.substr(0, colon);
  // "query:2" gives 2; text that is no number gives 0, which disarms the kind.
  const int nth = std::atoi(text.c_str() + colon + 1);
  for (size_t i = 0; i < size_t(Call::Count); ++i)
    if (kind == kCallNames[i]) failCall(Call(i), nth);
}

bool startLibrary() { return !injected(Call::ServerInit) && mysql_server_init(0, nullptr, nullptr) == 0; }

MYSQL* init() { return injected(Call::Init) ? nullptr : mysql_init(nullptr); }

MYSQL* realConnect(MYSQL* mysql, const char* host, const char* user, const char* password, const char* database,
                   unsigned int port) {
  if (injected(Call::Connect)) return nullptr;
  return mysql_real_connect(mysql, host, user, password, database, port, nullptr, 0);
}

int realQuery(MYSQL* mysql, const char* sql, unsigned long length) {
  return injected(Call::Query) ? 1 : mysql_real_query(mysql, sql, length);
}

MYSQL_RES* storeResult(MYSQL* mysql) { return injected(Call::StoreResult) ? nullptr : mysql_store_result(mysql); }

MYSQL_STMT* stmtInit(MYSQL* mysql) { return injected(Call::StmtInit) ? nullptr : mysql_stmt_init(mysql); }

int stmtPrepare(MYSQL_STMT* stmt, const char* sql, unsigned long length) {
  return injected(Call::StmtPrepare) ? 1 : mysql_stmt_prepare(stmt, sql, length);
}

bool stmtBindParam(MYSQL_STMT* stmt, MYSQL_BIND* binds) {
  return injected(Call::StmtBindParam) ? true : mysql_stmt_bind_param(stmt, binds);
}

int stmtExecute(MYSQL_STMT* stmt) { return injected(Call::StmtExecute) ? 1 : mysql_stmt_execute(stmt); }

bool stmtBindResult(MYSQL_STMT* stmt, MYSQL_BIND* binds) {
  return injected(Call::StmtBindResult) ? true : mysql_stmt_bind_result(stmt, binds);
}

int stmtFetch(MYSQL_STMT* stmt) {
  if (injected(Call::StmtFetch)) return 1;
  // The armed failure comes before the hook, and an answer of -1 hands the fetch on to the
  // library.
  if (FetchHook hook = g_fetchHook.load()) {
    const int answer = hook(stmt, g_fetchContext.load());
    if (answer != -1) return answer;
  }
  return mysql_stmt_fetch(stmt);
}

void setFetchHook(FetchHook hook, void* context) {
  // Stored before the hook, so a fetch that sees the new hook also finds its context.
  g_fetchContext.store(context);
  g_fetchHook.store(hook);
}

// A null handle reports the injected error too, since the library keeps its error in the handle.
unsigned int errorNumber(MYSQL* mysql) { return g_injected || !mysql ? kInjectedErrno : mysql_errno(mysql); }
const char* errorText(MYSQL* mysql) { return g_injected || !mysql ? kInjectedText : mysql_error(mysql); }
unsigned int stmtErrorNumber(MYSQL_STMT* stmt) {
  return g_injected || !stmt ? kInjectedErrno : mysql_stmt_errno(stmt);
}
const char* stmtErrorText(MYSQL_STMT* stmt) { return g_injected || !stmt ? kInjectedText : mysql_stmt_error(stmt); }

}  // namespace s2
