#include "brel_fixture.h"

#include <stdexcept>

#include "xq/kernel.h"

using namespace xq;

namespace xqtest {

namespace {

// Keeps a null string apart from an empty one, so a test can tell an option that was not given
// from one given as "".
OptText opt(const char* s) { return s ? OptText(s) : std::nullopt; }

BrelMessage messageOf(const XQEbrelSeenMessage* m) {
  BrelMessage out;
  out.service = m->service;
  out.address = m->address;
  out.subject = m->subject;
  // The body is copied by its length, so zero bytes inside it survive.
  out.body.assign(m->body, static_cast<size_t>(m->bodyLength));
  out.properties = opt(m->properties);
  out.encoding = m->encoding;
  out.flags64 = m->flags64;
  out.flag66 = m->flag66;
  out.flag67 = m->flag67;
  out.persistent = m->persistent;
  out.hasPool = m->hasPool != 0;
  // Here a null queue becomes an empty string, unlike the properties above.
  out.queue = m->queue ? m->queue : "";
  return out;
}

// The hooks take a plain function and a context pointer; the context is the vector that
// published() and received() pass in.
void collectMessage(void* ctx, const XQEbrelSeenMessage* m) {
  static_cast<std::vector<BrelMessage>*>(ctx)->push_back(messageOf(m));
}

}  // namespace

BrelBroker::BrelBroker(XQHndlp h) {
  const std::u32string name = U"xqebrel";
  // The cast relies on XQChar having the width of char32_t. The length counts characters, without
  // the terminator.
  ext_ = reinterpret_cast<XQEbrelExt*>(service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
  // Throwing here means no object exists without hooks, so the other methods use hooks_ unchecked.
  if (!ext_ || !ext_->test) throw std::runtime_error("the broker client stand-in did not load");
  hooks_ = ext_->test;
  hooks_->reset();
  // Recording is switched on after the reset, so the reset cannot undo it.
  hooks_->keepRecords(1);
}

BrelBroker::~BrelBroker() {
  // The hooks belong to the extension and must not be used once it is destroyed.
  hooks_->reset();
  destroyObject(ext_);
}

void BrelBroker::failNext(XQEbrelFault fault, int count) { hooks_->failNext(fault, count); }
void BrelBroker::setDown(bool down, const char* host, int port) { hooks_->setDown(host, port, down ? 1 : 0); }
void BrelBroker::setCredentials(const char* user, const char* password, const char* host, int port) {
  hooks_->setCredentials(host, port, user, password);
}
void BrelBroker::setReceiveWait(int millis) { hooks_->setReceiveWait(millis); }
bool BrelBroker::waitForQueues(int count, int timeoutMillis, const char* host, int port) {
  return hooks_->waitForQueues(host, port, count, timeoutMillis) != 0;
}
int BrelBroker::openConnections() const { return hooks_->openConnections(); }

std::vector<BrelConnect> BrelBroker::connects() const {
  std::vector<BrelConnect> out;
  // The lambda captures nothing, which lets it convert to the hook's function pointer; the vector
  // travels through ctx.
  hooks_->forEachConnect(
      [](void* ctx, const XQEbrelSeenConnect* c) {
        BrelConnect b;
        b.service = c->service;
        b.caList = opt(c->caList);
        b.privateKey = opt(c->privateKey);
        b.certificate = opt(c->certificate);
        b.brokerType = opt(c->brokerType);
        b.tenant = opt(c->tenant);
        b.userName = opt(c->userName);
        b.password = opt(c->password);
        b.clientId = opt(c->clientId);
        b.brokerHost = opt(c->brokerHost);
        b.brokerUserName = opt(c->brokerUserName);
        b.brokerPassword = opt(c->brokerPassword);
        b.consumer = c->consumer;
        b.servicePort = c->servicePort;
        b.brokerPort = c->brokerPort;
        b.status = c->status;
        static_cast<std::vector<BrelConnect>*>(ctx)->push_back(b);
      },
      &out);
  return out;
}

std::vector<BrelMessage> BrelBroker::published() const {
  std::vector<BrelMessage> out;
  hooks_->forEachPublished(collectMessage, &out);
  return out;
}

std::vector<BrelMessage> BrelBroker::received() const {
  std::vector<BrelMessage> out;
  hooks_->forEachReceived(collectMessage, &out);
  return out;
}

std::vector<BrelSource> BrelBroker::sources() const {
  std::vector<BrelSource> out;
  hooks_->forEachSource(
      [](void* ctx, const XQEbrelSeenSource* s) {
        // The values are matched to the fields of BrelSource by position, so both must keep the
        // same order.
        static_cast<std::vector<BrelSource>*>(ctx)->push_back({s->service, opt(s->queue), opt(s->address),
                                                               opt(s->subject), s->word0, s->word12, s->flag66,
                                                               s->flag72, s->flag73});
      },
      &out);
  return out;
}

std::vector<BrelCall> BrelBroker::calls() const {
  std::vector<BrelCall> out;
  hooks_->forEachCall(
      [](void* ctx, const XQEbrelCall* c) {
        static_cast<std::vector<BrelCall>*>(ctx)->push_back({c->what, c->status, c->millis, c->thread});
      },
      &out);
  return out;
}

std::vector<std::string> BrelBroker::callNames() const {
  std::vector<std::string> out;
  // Leaves out "prepare" and keeps the order of the rest.
  for (const BrelCall& c : calls())
    if (c.what != "prepare") out.push_back(c.what);
  return out;
}

}  // namespace xqtest
