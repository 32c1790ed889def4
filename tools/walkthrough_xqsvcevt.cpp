// Walkthrough of service events over the in-process Brel broker: a listener
// connects and starts its thread, a sender publishes a resource event, the
// listener's callback prints the event's subject and id as it receives it,
// and releasing the listener stops it through its wake operation.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "../xqsvcevt/src/xqsvcevent.h"
#include "walkthrough.h"
#include "xq/utf.h"

namespace {

// Sends one event from a sender to a listener in the same process and checks that it arrives and
// that the listener stops promptly. The main thread sets up and sends; the callback runs on the
// listener's thread and reports through an inbox guarded by a mutex. The listener's queue must
// exist before the send, so the run waits for it in between. At the end the event, the sender and
// the listener are released before the pool and the extension they were made with.
int failures = 0;

void show(const char* step, const std::string& got, const std::string& expected) {
  if (!showStep(step, got, expected)) ++failures;
}

// Accepts a string object of either kind: the XQCLASS_STRING class holds XQChar units and is
// converted to UTF-8, while any other object is read as a byte string. The caller must therefore
// pass nothing but string objects or null, which gives an empty text.
std::string textOf(const void* obj) {
  const auto* s = static_cast<const XQStringObj*>(obj);
  if (!s) return "";
  if (xqobj::isClass(s, XQCLASS_STRING)) return xq::utf8String(static_cast<const XQChar*>(s->text), s->length);
  return std::string(static_cast<const char*>(s->text), static_cast<size_t>(s->length));
}

// Written by the callback and read by the main thread, with mu guarding subject and count. The
// listener keeps a pointer to it, so it must outlive the listener's thread, which is joined before
// the run returns.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::string subject;
  int count = 0;
};

// Runs on the listener's thread.
void received(ServiceEvent* event, void* context) {
  auto* inbox = static_cast<Inbox*>(context);
  // Stays null when the payload is not a dictionary, and the id is then printed as an empty text.
  void* id = nullptr;
  if (xqobj::isClass(event->payload, XQCLASS_DICTIONARY)) {
    auto* d = static_cast<XQDictionaryObj*>(event->payload);
    d->get(d, "id", -1, &id);
  }
  std::printf("  listener received subject %s, id %s\n", textOf(event->subject).c_str(), textOf(id).c_str());
  // The count changes under the lock, so the change cannot slip between the waiting thread's test
  // and its sleep and leave the wake-up unnoticed.
  std::lock_guard<std::mutex> g(inbox->mu);
  inbox->subject = textOf(event->subject);
  ++inbox->count;
  inbox->cv.notify_all();
}

// Reinterprets the text without copying it, so the result is valid only as long as the argument.
// The calls here pass literals, which last for the whole program.
const XQChar* x(const char32_t* s) { return reinterpret_cast<const XQChar*>(s); }

int runServiceEvents(XQHndlp h) {
  failures = 0;
  const std::u32string name = U"xqsvcevt";
  auto* ext = loadExtension<XQSvcEventExt>(h, name);
  if (!ext) {
    std::printf("  xqsvcevt did not load\n");
    return 1;
  }
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "walkthrough pool");
  xqSvcEventConnectionInfo info{};
  info.hostU8 = "127.0.0.1";
  info.port = 5552;
  info.userNameU8 = "walkthrough";
  info.passwordU8 = "walkthrough";
  info.brokerTypeU8 = "amqp091";

  Inbox inbox;
  xqSvcEventListener* listener = nullptr;
  show("create a listener on application.resource.#",
       statusHex(ext->createListener(ext, pool, received, &inbox, nullptr, x(U"application.resource.#"), nullptr, nullptr, 0, &listener)),
       statusHex(0));
  // Without a listener the status becomes 1, so the step is shown as failed instead of calling
  // through a null pointer.
  show("connect it to the broker (starts its thread)",
       statusHex(listener ? listener->conn.connect(&listener->conn, x(U"brel"), &info) : 1), statusHex(0));
  // The listener binds its queue on its first receive.
  ext->ebrelExt->test->waitForQueues("127.0.0.1", 5552, 1, 3000);

  xqSvcEventSender* sender = nullptr;
  show("create a sender", statusHex(ext->createSender(ext, pool, &sender)), statusHex(0));
  show("connect it", statusHex(sender ? sender->conn.connect(&sender->conn, x(U"brel"), &info) : 1), statusHex(0));
  xqSvcEventHeaderInfo header{};
  header.eventSource = x(U"files");
  header.category = 1;
  header.subjectPartFlag = 1;
  XQDictionaryObj* event = nullptr;
  show("build a resource event",
       statusHex(ext->createResourceEvent(ext, pool, &header, x(U"files"), x(U"report.pdf written"), x(U"/reports/1"),
                                          0, 0, x(U"walkthrough"), nullptr, nullptr, nullptr, &event)),
       statusHex(0));
  if (event && sender) {
    void* headers = nullptr;
    // The headers are a dictionary nested in the event. The subject is printed before the send so
    // that it can be compared with the one the callback prints.
    event->get(event, "headers", -1, &headers);
    void* subject = nullptr;
    if (headers) static_cast<XQDictionaryObj*>(headers)->get(static_cast<XQDictionaryObj*>(headers), "zov-event-subject", -1, &subject);
    std::printf("  sending subject %s\n", textOf(subject).c_str());
    show("send it", statusHex(sender->send(sender, event, 1, 3)), statusHex(0));
    std::unique_lock<std::mutex> g(inbox.mu);
    // The condition is tested before sleeping, so a callback that has already run ends the wait at
    // once. If nothing arrives the wait gives up after 3 seconds, and the next step shows a count
    // of 0.
    inbox.cv.wait_for(g, std::chrono::seconds(3), [&] { return inbox.count > 0; });
    show("events the listener received", std::to_string(inbox.count), "1");
  }
  xqobj::release(event);
  xqobj::release(sender);
  const auto t0 = std::chrono::steady_clock::now();
  xqobj::release(listener);  // wakes the listen loop with its shutdown event and joins the thread
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // The release returns only after the listener's thread has ended, so the time measured is that
  // of the stop. A release that took 1200 ms would show as "slow: 1200 ms".
  show("stop the listener through its wake operation", ms < 1000 ? "stopped" : "slow: " + std::to_string(ms) + " ms",
       "stopped");
  // Read after both the sender and the listener are released, since each had a connection, and
  // before the extension through which the counter is reached is destroyed.
  show("broker connections left open", std::to_string(ext->ebrelExt->test->openConnections()), "0");
  xq::destroyObject(pool);
  xq::destroyObject(ext);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Service events over the in-process Brel broker", runServiceEvents, 65);
