// Stand-in for the kernel's broker-client extension: brokers inside the
// process, one per service address and port, with topic bindings, fault
// injection and, while a test keeps one, a record of everything that passed
// (xqebrel.h).
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "amqp091.h"
#include "objects.h"
#include "xq/status.h"
#include "xq/utf.h"
#include "xqebrel.h"

namespace {

using Clock = std::chrono::steady_clock;
using OptText = std::optional<std::string>;

// Keeps absent and empty apart: a null pointer gives no value, a zero or negative length gives an
// empty string. Bindings rely on this, as an absent address matches all addresses and an empty one
// does not.
OptText textOf(const XQEbrelText& t) {
  if (!t.text) return std::nullopt;
  const int64_t units = t.length < 0 ? 0 : t.length;
  // A short text, as addresses and subjects are, goes through a buffer on
  // the stack straight into its string.
  constexpr int64_t kShort = 64;
  if (units == 0 || units > kShort) return xqso::toUtf8(t.text, units);
  // A code point takes at most four bytes in UTF-8, so 64 units always fit.
  char buffer[kShort * 4];
  int64_t i = 0;
  for (; i < units && t.text[i] < 0x80; ++i) buffer[i] = static_cast<char>(t.text[i]);  // ASCII needs no converter
  if (i == units) return std::string(buffer, static_cast<size_t>(units));
  int64_t written = 0;
  // Reached when a unit outside ASCII stopped the loop. The whole text is converted again from its
  // first unit, over the bytes already copied, and the source length is given in bytes.
  ConvertFromUTF32(t.text, units * 4, buffer, sizeof buffer, &written, UTF32_UTF8, COPY_UTF32b_SWAP);
  return std::string(buffer, static_cast<size_t>(written));
}
// The pointer is into t and lasts no longer than it does.
const char* cstr(const OptText& t) { return t ? t->c_str() : nullptr; }

struct Message {
  std::string service, address, subject, body, queue;
  // The properties dictionary as JSON, made into text when a test reads it.
  std::optional<nlohmann::ordered_json> properties;
  int encoding = 0, flags64 = 0, flag66 = 0, flag67 = 0, persistent = 0, hasPool = 0;
};

// One reason for a queue to take a message. Without an address it takes messages to any address
// whose subject fits the pattern.
struct Binding {
  OptText address;
  std::string pattern;
};

// Belongs to the broker and not to a connection, so items wait here after a consumer closes, and
// consumers that name the same queue share them, each item going to one of them.
struct Queue {
  std::vector<Binding> bindings;
  std::deque<Message> items;
};

// Comes into being when its "address:port" key is first looked up, and then is up, has no queues
// and accepts any credentials.
struct Broker {
  bool down = false;
  OptText user, password;  // set: only these are accepted
  std::map<std::string, Queue> queues;
};

struct SeenConnect {
  std::string service;
  OptText caList, privateKey, certificate, brokerType, tenant, userName, password, clientId, brokerHost,
      brokerUserName, brokerPassword;
  int consumer = 0, servicePort = 0, brokerPort = 0;
  XQStatus status = 0;
};

// Noted when a receive binds its queue or, on a forwarding connection, while the link is not yet
// open, rather than at each receive.
struct SeenSource {
  std::string service;
  OptText queue, address, subject;
  uint64_t word0 = 0;
  uint32_t word12 = 0;
  int flag66 = 0, flag72 = 0, flag73 = 0;
};

// The time is from the steady clock: good for order and distance between calls, not for a time of
// day.
struct Call {
  std::string what;
  XQStatus status;
  double millis;
  uint64_t thread;
};

// All state shared by connections and hooks, guarded by mu. The condition variable is signalled
// when a message is published, a queue is bound or a broker goes up or down; waiters check their
// own condition again after each wake.
struct State {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, Broker> brokers;
  // Failures still to inject, indexed by the XQEBREL_FAULT_ kinds.
  int faults[3] = {0, 0, 0};
  int receiveWaitMs = 150;
  int open = 0;
  std::vector<SeenConnect> connects;
  std::vector<Message> published, received;
  std::vector<SeenSource> sources;
  std::vector<Call> calls;
  // Whether connects, sources, messages and calls are recorded: only while a
  // test reads them, so that a process sending without one keeps no copies.
  bool record = false;
};

State& S() {
  static State* s = new State;  // outlives every connection, never destroyed
  return *s;
}

// The caller holds mu. A timed-out receive is not passed here, so idle polling does not fill the
// list.
void recordCall(State& s, const char* what, XQStatus status) {
  if (!s.record) return;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
  s.calls.push_back({what, status, ms, static_cast<uint64_t>(pthread_self())});
}

// Uses up one injected failure of this kind, if one is left. Callers ask only when the broker is
// up, so calls made while it is down do not spend faults. The caller holds mu.
bool takeFault(State& s, int kind) {
  if (s.faults[kind] <= 0) return false;
  --s.faults[kind];
  return true;
}

// Empty words are kept: "a..b" gives "a", "" and "b", and an empty string gives one empty word. A
// "*" therefore matches an empty word as well.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return out;
    start = dot + 1;
  }
}

// Compares the pattern from word i with the subject from word j. "*" stands for exactly one word
// and "#" for any number, including none. For "a.#.c" against "a.b.c", the "#" first takes
// nothing, and "c" fails against "b"; then it takes "b", and "c" matches.
bool matchWords(const std::vector<std::string>& p, size_t i, const std::vector<std::string>& w, size_t j) {
  if (i == p.size()) return j == w.size();
  if (p[i] == "#") {
    // Runs up to and including the end of the subject, which lets a closing "#" match no words:
    // "a.#" takes "a".
    for (size_t k = j; k <= w.size(); ++k)
      if (matchWords(p, i + 1, w, k)) return true;
    return false;
  }
  // The subject has run out while the pattern still wants a word.
  if (j == w.size()) return false;
  return (p[i] == "*" || p[i] == w[j]) && matchWords(p, i + 1, w, j + 1);
}

bool topicMatches(const std::string& pattern, const std::string& subject) {
  return matchWords(words(pattern), 0, words(subject), 0);
}

// The private half of a connection, made in connect and deleted in close. For a broker inside the
// process, an empty queue name means that nothing is bound yet.
struct ConnImpl {
  std::string service;
  bool consumer = false;
  std::string queue;  // bound on first receive
  // "amqp091" with a broker host: the RabbitMQ it forwards to, reached on
  // first use, so that a block naming an unreachable broker still connects.
  bool forward = false;
  xqebrel_amqp::Target target;
  // Null until linkOf opens it. While it stays null, the next use tries to open it again.
  xqebrel_amqp::Link* link = nullptr;
};

// The link of a forwarding connection, opened when first needed.
xqebrel_amqp::Link* linkOf(ConnImpl* ci) {
  std::string error;
  // The error text is dropped; callers see the null link and report XQEBREL_FAILED.
  if (!ci->link) ci->link = xqebrel_amqp::open(ci->target, &error);
  return ci->link;
}

// Content type and text headers, by key, of a message's properties: the
// members their JSON form holds as strings, each a view of the properties'
// own text or of its UTF-8 form in store.
void amqpProperties(const void* properties, std::string_view* contentType, xqebrel_amqp::Headers* headers,
                    std::deque<std::string>* store) {
  if (!xqso::textMembers(properties, *headers, *store)) return;
  for (const auto& [k, v] : *headers)
    if (k == "Content-Type") *contentType = v;
  // Gives the headers an order that does not depend on the dictionary's. contentType views the
  // text itself and not an entry of the list, so moving the entries does not disturb it.
  std::sort(headers->begin(), headers->end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
}

ConnImpl* implOf(XQEbrelConnection* c) { return static_cast<ConnImpl*>(c->impl); }

// The message as the record keeps it (and the brokers inside the process
// carry it), its properties dictionary as JSON.
Message messageOf(const ConnImpl* ci, const XQEbrelMessageParms* m, std::string address, std::string subject) {
  Message msg;
  msg.service = ci->service;
  msg.address = std::move(address);
  msg.subject = std::move(subject);
  if (m->body && m->bodyLength > 0) msg.body.assign(m->body, static_cast<size_t>(m->bodyLength));
  if (m->properties) {
    nlohmann::ordered_json j;
    // Properties that cannot be turned into JSON are left out, and the message is kept without
    // them.
    if (xqso::toJsonValue(m->properties, j) == 0) msg.properties = std::move(j);
  }
  msg.encoding = m->encoding;
  msg.flags64 = m->flags64;
  msg.flag66 = m->flag66;
  msg.flag67 = m->flag67;
  msg.persistent = m->persistent;
  msg.hasPool = m->pool != nullptr;
  return msg;
}

// A publish to the RabbitMQ a forwarding connection names, straight from the
// caller's message: its body and properties are copied only for the record.
XQStatus forwardPublish(State& s, ConnImpl* ci, const XQEbrelMessageParms* m) {
  std::string address = textOf(m->address).value_or("");
  std::string subject = textOf(m->subject).value_or("");
  const std::string_view body =
      m->body && m->bodyLength > 0 ? std::string_view(m->body, static_cast<size_t>(m->bodyLength)) : std::string_view();
  std::string_view contentType;
  // Kept for the thread's next publish.
  thread_local xqebrel_amqp::Headers headers;
  thread_local std::deque<std::string> store;
  // What remains from the thread's last publish are views of properties that may be gone by now,
  // some of them into store. They are dropped before store is emptied and before anything reads
  // them.
  headers.clear();
  store.clear();
  amqpProperties(m->properties, &contentType, &headers, &store);
  // Opening the link and publishing both happen with mu held by publish(), so other calls wait
  // until the remote broker has been dealt with.
  xqebrel_amqp::Link* link = linkOf(ci);
  if (!link || !xqebrel_amqp::publish(link, address, subject, body, contentType, headers)) {
    // publish() has already recorded this call as a success. The lock has been held since, so the
    // last entry is still this one and can be corrected.
    if (s.record) s.calls.back().status = XQEBREL_FAILED;
    return XQEBREL_FAILED;
  }
  // Comes after the send because address and subject are moved from here.
  if (s.record) s.published.push_back(messageOf(ci, m, std::move(address), std::move(subject)));
  return 0;
}

// A down broker is reported before a fault is considered, and both before the message is read.
// Only a message that passes them is recorded and handed on, either to the remote broker or to the
// matching queues.
XQStatus publish(XQEbrelConnection* c, const XQEbrelMessageParms* m, XQJnl*) {
  if (!c || !m) return XQS_INVALID;
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  ConnImpl* ci = implOf(c);
  Broker& b = s.brokers[ci->service];
  XQStatus rc = b.down ? XQEBREL_UNREACHABLE : takeFault(s, XQEBREL_FAULT_PUBLISH) ? XQEBREL_FAILED : 0;
  recordCall(s, "publish", rc);
  if (rc) return rc;
  if (ci->forward) return forwardPublish(s, ci, m);
  Message msg = messageOf(ci, m, textOf(m->address).value_or(""), textOf(m->subject).value_or(""));
  // Recorded whether or not a queue takes it; a message that fits no binding is otherwise dropped.
  if (s.record) s.published.push_back(msg);
  for (auto& [name, q] : b.queues) {
    for (const Binding& bd : q.bindings) {
      if ((!bd.address || *bd.address == msg.address) && topicMatches(bd.pattern, msg.subject)) {
        q.items.push_back(msg);
        // Only the queued copy knows its queue. The published record keeps the name empty, which
        // seenOf reports as null.
        q.items.back().queue = name;
        // One copy per queue, even when several of its bindings match.
        break;
      }
    }
  }
  // Wakes all waiters, since they may be waiting on different queues and a single wake could reach
  // the wrong one.
  s.cv.notify_all();
  return 0;
}

// A receive from the RabbitMQ a forwarding connection names, waiting the
// same bounded time as the brokers inside the process, without the lock.
XQStatus forwardReceive(State& s, std::unique_lock<std::mutex>& g, ConnImpl* ci, const XQEbrelSourceParms* src,
                        XQEbrelMessageParms* out, XQPool* pool) {
  SeenSource seen{ci->service, textOf(src->queue), textOf(src->address), textOf(src->subject), src->word0,
                  src->word12, src->flag66, src->flag72, src->flag73};
  // Decided while the lock is still held and the link not yet opened, so later receives over an
  // open link are not noted again.
  if (!ci->link && s.record) s.sources.push_back(seen);
  const int waitMs = s.receiveWaitMs;
  // The wait can last the full receive time; with the lock held, no other connection could publish
  // or close meanwhile. The shared values it needs were read above.
  g.unlock();
  std::string body;
  xqebrel_amqp::Link* link = linkOf(ci);
  // A positive result means that a body came, zero that the time ran out, and a negative one a
  // failure, which a missing link is made to look like.
  const int got = link ? xqebrel_amqp::receive(link, seen.queue.value_or(""), seen.address.value_or(""),
                                               seen.subject.value_or("#"), waitMs, &body)
                       : -1;
  g.lock();
  if (got == 0) return XQEBREL_TIMEOUT;
  if (got < 0) {
    recordCall(s, "receive", XQEBREL_FAILED);
    return XQEBREL_FAILED;
  }
  // The extra byte is for a closing NUL, which bodyLength does not count. The caller frees the
  // block through the pool.
  auto* copy = static_cast<char*>(xqso::alloc(pool, body.size() + 1));
  if (!copy) return XQS_NOMEM;
  std::memcpy(copy, body.data(), body.size());
  copy[body.size()] = '\0';
  out->encoding = 20;
  out->body = copy;
  out->bodyLength = static_cast<int64_t>(body.size());
  recordCall(s, "receive", 0);
  if (s.record) {
    Message msg;
    msg.service = ci->service;
    msg.body = std::move(body);
    msg.queue = seen.queue.value_or("");
    s.received.push_back(std::move(msg));
  }
  return 0;
}

// Delivers at most one message, with its body in a block from the caller's pool, which the caller
// frees. The first receive also binds the queue, so messages published before it are not seen
// unless the queue already had a fitting binding.
XQStatus receive(XQEbrelConnection* c, const XQEbrelSourceParms* src, XQEbrelMessageParms* out, XQPool* pool,
                 XQJnl*) {
  if (!c || !src || !out || !pool) return XQS_INVALID;
  State& s = S();
  std::unique_lock<std::mutex> g(s.mu);
  ConnImpl* ci = implOf(c);
  auto fail = [&](XQStatus rc) {
    recordCall(s, "receive", rc);
    return rc;
  };
  // The checks go from lasting to passing causes: a publishing connection or a down broker is
  // reported without using up an injected fault.
  if (!ci->consumer) return fail(XQEBREL_NOT_CONSUMER);
  if (s.brokers[ci->service].down) return fail(XQEBREL_UNREACHABLE);
  if (takeFault(s, XQEBREL_FAULT_RECEIVE)) return fail(XQEBREL_FAILED);
  if (ci->forward) return forwardReceive(s, g, ci, src, out, pool);
  if (ci->queue.empty()) {
    SeenSource seen{ci->service, textOf(src->queue), textOf(src->address), textOf(src->subject), src->word0,
                    src->word12, src->flag66, src->flag72, src->flag73};
    if (s.record) s.sources.push_back(seen);
    ci->queue = seen.queue.value_or("");
    Queue& q = s.brokers[ci->service].queues[ci->queue];
    // Without a subject the binding uses "#", which takes every subject.
    q.bindings.push_back({seen.address, seen.subject.value_or("#")});
    // Lets hookWaitForQueues notice the new queue.
    s.cv.notify_all();
  }
  // Fixed once before the loop, so wakes meant for other queues do not lengthen the wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(s.receiveWaitMs);
  for (;;) {
    // Looked up again in each round: the wait gives up the lock, and a reset in that time destroys
    // the brokers and queues that older references point to.
    Broker& b = s.brokers[ci->service];
    if (b.down) return fail(XQEBREL_UNREACHABLE);
    Queue& q = b.queues[ci->queue];
    if (!q.items.empty()) {
      Message msg = std::move(q.items.front());
      q.items.pop_front();
      auto* body = static_cast<char*>(xqso::alloc(pool, msg.body.size() + 1));
      if (!body) {
        // Back to the front, so a failed allocation neither loses the message nor changes the
        // order.
        q.items.push_front(std::move(msg));
        return fail(XQS_NOMEM);
      }
      std::memcpy(body, msg.body.data(), msg.body.size());
      body[msg.body.size()] = '\0';
      out->encoding = 20;
      out->body = body;
      out->bodyLength = static_cast<int64_t>(msg.body.size());
      recordCall(s, "receive", 0);
      if (s.record) s.received.push_back(std::move(msg));
      return 0;
    }
    // Returns without another look at the queue. A message that arrives just as the time runs out
    // stays queued for the next receive.
    if (s.cv.wait_until(g, deadline) == std::cv_status::timeout && Clock::now() >= deadline) return XQEBREL_TIMEOUT;
  }
}

// Frees the connection, which must not be in use by another thread. Its queue and bindings stay in
// the broker.
XQStatus close(XQEbrelConnection* c, int64_t) {
  if (!c) return XQS_INVALID;
  State& s = S();
  {
    // The lock ends with this block, so closing the link does not hold up other connections.
    std::lock_guard<std::mutex> g(s.mu);
    recordCall(s, "close", 0);
    --s.open;
  }
  xqebrel_amqp::close(implOf(c)->link);
  delete implOf(c);
  delete c;
  return 0;
}

// Writes the new connection to out on success alone. Refused and failed attempts are recorded as
// well, with their status.
XQStatus connect(XQEbrelExt*, const XQEbrelConnectParms* p, XQJnl*, XQEbrelConnection** out) {
  if (!p || !out) return XQS_INVALID;
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  SeenConnect seen;
  // The same "address:port" form that key() builds for the hooks. If the two differed, a hook
  // would set up a broker that no connection reaches.
  seen.service = textOf(p->serviceAddress).value_or("") + ":" + std::to_string(p->servicePort);
  seen.caList = textOf(p->caList);
  seen.privateKey = textOf(p->privateKey);
  seen.certificate = textOf(p->certificate);
  seen.brokerType = textOf(p->brokerType);
  seen.tenant = textOf(p->tenant);
  seen.userName = textOf(p->userName);
  seen.password = textOf(p->password);
  seen.clientId = textOf(p->clientId);
  seen.brokerHost = textOf(p->brokerHost);
  seen.brokerUserName = textOf(p->brokerUserName);
  seen.brokerPassword = textOf(p->brokerPassword);
  seen.consumer = p->consumer;
  seen.servicePort = p->servicePort;
  seen.brokerPort = p->brokerPort;
  Broker& b = s.brokers[seen.service];
  XQStatus rc = 0;
  // Credentials are checked last, and only when the broker has a user set; then name and password
  // must both equal what was set, an absent password included.
  if (b.down) rc = XQEBREL_UNREACHABLE;
  else if (takeFault(s, XQEBREL_FAULT_CONNECT)) rc = XQEBREL_FAILED;
  else if (b.user && (seen.userName != b.user || seen.password != b.password)) rc = XQEBREL_REFUSED;
  seen.status = rc;
  if (s.record) s.connects.push_back(seen);
  recordCall(s, "connect", rc);
  if (rc) return rc;
  auto* c = new (std::nothrow) XQEbrelConnection{publish, receive, close, nullptr};
  auto* ci = c ? new (std::nothrow) ConnImpl{seen.service, p->consumer == 1, {}} : nullptr;
  // Covers both allocations, as the second is not tried when the first fails; deleting a null c
  // does nothing.
  if (!ci) {
    delete c;
    return XQS_NOMEM;
  }
  // An absent broker type compares unequal to the string, so such a connection stays with the
  // brokers inside the process.
  if (seen.brokerType == std::string("amqp091") && seen.brokerHost) {
    ci->forward = true;
    ci->target = {*seen.brokerHost, seen.brokerUserName.value_or(""), seen.brokerPassword.value_or(""),
                  seen.brokerPort};
  }
  c->impl = ci;
  ++s.open;
  *out = c;
  return 0;
}

XQStatus prepare(XQEbrelExt*) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  recordCall(s, "prepare", 0);
  return 0;
}

// ---------------------------------------------------------------- test hooks

std::string key(const char* service, int32_t port) { return std::string(service ? service : "") + ":" + std::to_string(port); }

// The count of open connections is left alone, since connections outlive a reset. One that had
// bound a named queue does not bind again and receives nothing new, so tests should open fresh
// connections after it.
void hookReset() {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  s.brokers.clear();
  for (int& f : s.faults) f = 0;
  s.receiveWaitMs = 150;
  s.connects.clear();
  s.published.clear();
  s.received.clear();
  s.sources.clear();
  s.calls.clear();
  s.record = false;
}

// Switching off stops new entries but keeps those already made.
void hookKeepRecords(int32_t on) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  s.record = on != 0;
}

// A null user makes the broker accept anyone again.
void hookSetCredentials(const char* service, int32_t port, const char* user, const char* password) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  Broker& b = s.brokers[key(service, port)];
  b.user = user ? OptText(user) : std::nullopt;
  b.password = password ? OptText(password) : std::nullopt;
}

// The count replaces what was left of an earlier one, and zero cancels it. Kinds outside 0 to 2
// are ignored, as they would index past the array.
void hookFailNext(int32_t fault, int32_t count) {
  if (fault < 0 || fault > 2) return;
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  s.faults[fault] = count;
}

void hookSetDown(const char* service, int32_t port, int32_t down) {
  State& s = S();
  {
    std::lock_guard<std::mutex> g(s.mu);
    s.brokers[key(service, port)].down = down != 0;
  }
  // Wakes waiting receives, so they report a broker gone down at once instead of at their
  // deadline.
  s.cv.notify_all();
}

// Applies to receives that start later; one already waiting keeps its deadline.
void hookSetReceiveWait(int32_t ms) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  s.receiveWaitMs = ms < 1 ? 1 : ms;
}

// Lets a test hold back its publishing until listeners have bound. It counts queues and not
// consumers, so two consumers on one queue count once. Returns 1 when the count is reached and 0
// when the time runs out.
int32_t hookWaitForQueues(const char* service, int32_t port, int32_t count, int32_t timeoutMs) {
  State& s = S();
  std::unique_lock<std::mutex> g(s.mu);
  const std::string k = key(service, port);
  return s.cv.wait_for(g, std::chrono::milliseconds(timeoutMs),
                       [&] { return static_cast<int32_t>(s.brokers[k].queues.size()) >= count; })
             ? 1
             : 0;
}

// The result points into both arguments, so they must outlive the callback that reads it.
XQEbrelSeenMessage seenOf(const Message& m, const OptText& properties) {
  return {m.service.c_str(), m.address.c_str(), m.subject.c_str(), m.body.c_str(), static_cast<int64_t>(m.body.size()),
          cstr(properties), m.encoding, m.flags64, m.flag66, m.flag67, m.persistent, m.hasPool,
          m.queue.empty() ? nullptr : m.queue.c_str()};
}

// Each walk works on a copy, so a callback may call the hooks again.
void hookForEachConnect(void (*fn)(void*, const XQEbrelSeenConnect*), void* ctx) {
  std::vector<SeenConnect> copy;
  {
    std::lock_guard<std::mutex> g(S().mu);
    copy = S().connects;
  }
  for (const SeenConnect& c : copy) {
    XQEbrelSeenConnect v{c.service.c_str(), cstr(c.caList), cstr(c.privateKey), cstr(c.certificate),
                         cstr(c.brokerType), cstr(c.tenant), cstr(c.userName), cstr(c.password), cstr(c.clientId),
                         cstr(c.brokerHost), cstr(c.brokerUserName), cstr(c.brokerPassword), c.consumer,
                         c.servicePort, c.brokerPort, c.status};
    fn(ctx, &v);
  }
}

// The member pointer picks the published or the received list; the lock is released before the
// first callback.
void forEachMessage(std::vector<Message> State::*which, void (*fn)(void*, const XQEbrelSeenMessage*), void* ctx) {
  std::vector<Message> copy;
  {
    std::lock_guard<std::mutex> g(S().mu);
    copy = S().*which;
  }
  for (const Message& m : copy) {
    // Held in a local because the view handed to the callback points at this text.
    const OptText properties = m.properties ? OptText(m.properties->dump()) : std::nullopt;
    XQEbrelSeenMessage v = seenOf(m, properties);
    fn(ctx, &v);
  }
}

void hookForEachPublished(void (*fn)(void*, const XQEbrelSeenMessage*), void* ctx) {
  forEachMessage(&State::published, fn, ctx);
}
void hookForEachReceived(void (*fn)(void*, const XQEbrelSeenMessage*), void* ctx) {
  forEachMessage(&State::received, fn, ctx);
}

void hookForEachSource(void (*fn)(void*, const XQEbrelSeenSource*), void* ctx) {
  std::vector<SeenSource> copy;
  {
    std::lock_guard<std::mutex> g(S().mu);
    copy = S().sources;
  }
  for (const SeenSource& src : copy) {
    XQEbrelSeenSource v{src.service.c_str(), cstr(src.queue), cstr(src.address), cstr(src.subject), src.word0,
                        src.word12, src.flag66, src.flag72, src.flag73};
    fn(ctx, &v);
  }
}

void hookForEachCall(void (*fn)(void*, const XQEbrelCall*), void* ctx) {
  std::vector<Call> copy;
  {
    std::lock_guard<std::mutex> g(S().mu);
    copy = S().calls;
  }
  for (const Call& c : copy) {
    XQEbrelCall v{c.what.c_str(), c.status, c.millis, c.thread};
    fn(ctx, &v);
  }
}

int32_t hookOpenConnections() {
  std::lock_guard<std::mutex> g(S().mu);
  return S().open;
}

// Filled by position, so the order here must follow the fields of XQEbrelTestHooks.
const XQEbrelTestHooks kHooks = {hookReset,           hookSetCredentials,   hookFailNext,       hookSetDown,
                                 hookSetReceiveWait,  hookWaitForQueues,    hookForEachConnect, hookForEachPublished,
                                 hookForEachReceived, hookForEachSource,    hookForEachCall,    hookOpenConnections,
                                 hookKeepRecords};

}  // namespace

// Each extension object made here offers the same functions and hooks over one process-wide state,
// so a test can steer connections that other code opened through another object.
extern "C" XQ_EXPORT XQ_EXT_S* xqebrel(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQEbrelExt>(h, "xqebrel");
  if (!ext) return nullptr;
  ext->connect = connect;
  ext->prepare = prepare;
  ext->test = &kHooks;
  return &ext->hdr;
}
