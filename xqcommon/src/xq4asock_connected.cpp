// Connected producers: one record per producer connection of a consumer,
// its constants and its release.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "xq/status.h"
#include "xq4asock_consumer.h"

using namespace xq;

namespace {

constexpr char32_t kMappedPrefix[] = U"::ffff:";
// Counts the prefix without its terminating zero, so it is also the index at which the IPv4 part
// of the text begins.
constexpr int32_t kMappedPrefixChars = 7;
// Both rooms are one unit smaller than their arrays, which leaves the last unit for the
// terminating zero.
constexpr int32_t kPeerTextRoom = CP_PEER_TEXT_CHARS - 1;
constexpr int32_t kHostNameRoom = CP_HOST_NAME_CHARS - 1;

XQItcpExt* tcpOf(XQAppender* a) { return reinterpret_cast<XQItcpExt*>(sockExtOf(a)->tcp); }
XQItcpSelect* selectOf(XQAppender* a) { return static_cast<XQItcpSelect*>(sockOf(a)->state.consumer.select); }
XQPool* producerPoolOf(XQAppender* a) { return sockOf(a)->state.consumer.producerPool; }

// Ends and destroys the socket; null is accepted. A connection that reached its closed state is
// shut down, while one that is refused or broken off gets a linger of 0, so closing does not wait
// for unsent data.
void closeSocket(XQItcpSocket* socket, bool ended) {
  if (!socket) return;
  if (ended)
    socket->setOption(socket, XQITCP_OPT_SHUTDOWN, 1);
  else
    socket->setOption(socket, XQITCP_OPT_LINGER, 0);
  socket->endConnection(socket);
  destroyObject(socket);
}

// An IPv4 address mapped into IPv6 shows as the plain IPv4 address.
void setDisplayedAddress(ConnectedProducer* p, int32_t length) {
  p->peerAddress = p->peerAddressText;
  // The shortest mapped text is the 7 character prefix plus four single digits and three dots, 7 +
  // 7 = 14, so 13 or fewer cannot be one.
  if (length <= 13) return;
  for (int32_t i = 0; i < kMappedPrefixChars; ++i)
    if (p->peerAddressText[i] != XQChar(kMappedPrefix[i])) return;
  for (int32_t i = kMappedPrefixChars; i < kMappedPrefixChars + 4; ++i)
    if (p->peerAddressText[i] == XQChar(U':')) return;
  p->peerAddress = p->peerAddressText + kMappedPrefixChars;
}

// Looks up the host name in the background. A failure is logged and not returned, as the
// connection works without the name. On return lookupEvent and lookupRequest are either both set
// or both null.
void startHostLookup(ConnectedProducer* p, XQItcpExt* tcp, int32_t family, int32_t textLength) {
  XQAppender* a = p->consumer;
  XQLogger* lg = consumerLogger(a);
  XQHndlp h = sockKernel(sockExtOf(a));
  XQEventParms parms{};
  p->lookupEvent = service<EventCreateFn>(h, K_EVENT_CREATE)(h, &parms, nullptr, "async host lookup");
  if (!p->lookupEvent) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to acquire background host name lookup event");
    return;
  }
  // Goes in as the room in hostName and is passed by address for the result. It has to live in the
  // record, not on this stack, because the lookup can finish after this method has returned.
  p->hostNameLength = kHostNameRoom;
  p->lookupRequest = tcp->reverseLookup(tcp, p->peerAddressText, textLength, p->hostName, &p->hostNameLength, 0,
                                        p->lookupEvent, family);
  if (!p->lookupRequest) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to start background host name lookup");
    destroyObject(p->lookupEvent);
    p->lookupEvent = nullptr;
  }
}

// Deadlines use the steady clock, so setting the system time neither shortens nor extends a wait.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The connections waiting for their key, oldest first. Only the listen
// thread links and unlinks; the count is also read by the consumer
// interface on its caller's thread.
void awaitKey(ConnectedProducer* p) {
  SockConsumerState& st = sockOf(p->consumer)->state.consumer;
  p->awaitingKey = 1;
  // Every entry gets the same wait and joins at the tail, so deadlines do not fall from head to
  // tail. ConsumerCloseOverdue relies on this when it looks at the head alone.
  p->keyDeadline = nowMs() + SOCK_CONSUMER_KEY_WAIT_MS;
  p->awaitingPrev = st.awaitingKeyTail;
  p->awaitingNext = nullptr;
  if (st.awaitingKeyTail)
    st.awaitingKeyTail->awaitingNext = p;
  else
    st.awaitingKeyHead = p;
  st.awaitingKeyTail = p;
  // Relaxed order is enough: a reader on another thread uses the bare number and follows no links
  // because of it.
  __atomic_add_fetch(&st.awaitingKeyCount, 1, __ATOMIC_RELAXED);
}

void stopAwaitingKey(ConnectedProducer* p) {
  // Lets releaseProducer call this for any record, including socket-pair ends and connections
  // whose key was accepted. Without the test, such a record's null links would empty the list and
  // the count would drop once too often.
  if (!p->awaitingKey) return;
  SockConsumerState& st = sockOf(p->consumer)->state.consumer;
  if (p->awaitingPrev)
    p->awaitingPrev->awaitingNext = p->awaitingNext;
  else
    st.awaitingKeyHead = p->awaitingNext;
  if (p->awaitingNext)
    p->awaitingNext->awaitingPrev = p->awaitingPrev;
  else
    st.awaitingKeyTail = p->awaitingPrev;
  p->awaitingNext = p->awaitingPrev = nullptr;
  p->awaitingKey = 0;
  __atomic_sub_fetch(&st.awaitingKeyCount, 1, __ATOMIC_RELAXED);
}

// Closes a connection waiting for its key (the oldest, or one whose wait
// ended); it leaves the list even when it had no tracker entry.
void closeAwaiting(ConnectedProducer* p) {
  SockConsumerState& st = sockOf(p->consumer)->state.consumer;
  // The record may be gone after this call, so the next line compares the pointer without
  // following it. Both callers pass the head, so a head that still equals p means the release did
  // not run. Left in place, it would be picked again by the callers' loops without end.
  ConsumerCloseProducer(p);
  if (st.awaitingKeyHead == p) stopAwaitingKey(p);
}

// Keyed connections: every tracked one but those still waiting for their key.
int64_t keyedCount(XQAppender* a, XQStatus* rc) {
  SockConsumerState& st = sockOf(a)->state.consumer;
  int64_t count = 0;
  *rc = slotFn<TrackCountFn>(st.producers, TRACK_COUNT)(st.producers, &count);
  // With 5 tracked and 2 waiting the result is 3. It means something only if rc is 0.
  return count - __atomic_load_n(&st.awaitingKeyCount, __ATOMIC_RELAXED);
}

// True when one more keyed connection would pass maxClients. The count
// leaves the new connection out, so maxClients + 1 are held.
bool tooManyKeyed(XQAppender* a) {
  SocketAppender* s = sockOf(a);
  // A maxClients of 0 means no limit.
  if (s->maxClients == 0) return false;
  XQStatus rc = 0;
  const int64_t count = keyedCount(a, &rc);
  if (rc != 0) {
    CONSUMER_LOG(consumerLogger(a), XQ_LOG_TRACE, "   Failed to retrieve count of connections, rc=0x%x", rc);
    // A count that cannot be had lets the connection in instead of refusing it.
    return false;
  }
  // With maxClients 2, counts of 0, 1 and 2 let the newcomer in and a count of 3 refuses it.
  if (count <= s->maxClients) return false;
  CONSUMER_LOG(consumerLogger(a), XQ_LOG_TRACE, "   Exceeded number of allowed connected producers");
  return true;
}

// Everything the connection holds, then the record itself.
void releaseProducer(ConnectedProducer* p) {
  // Also runs for half-built records from create, so the parts are tested before they are
  // released; the zero-filled block makes a part not yet reached read as null or 0. The consumer
  // is read first because it is needed until the record goes back to its pool.
  XQAppender* a = p->consumer;
  XQLogger* lg = consumerLogger(a);
  // Has to come while the record is intact, or its neighbours in the list would keep pointing at
  // freed memory.
  stopAwaitingKey(p);
  while (ConnectedProducerConstant* c = p->constants) {
    p->constants = c->next;
    sockFree(a, c->value);
    sockFree(a, c);
  }
  // The socket leaves the select set before it is destroyed further down, so the set keeps no
  // pointer to a dead socket.
  if (p->socket) {
    XQItcpSelect* set = selectOf(a);
    if (set) set->deregisterSocket(set, p->socket, XQITCP_SELECT_DEREGISTER, 0);
  }
  // The request was given the event, so it is destroyed first; the other way round it could still
  // post an event that no longer exists.
  if (p->lookupRequest) {
    uint32_t posted = 0;
    if (p->lookupEvent) slotFn<EventTestStatusFn>(p->lookupEvent, EVENT_TEST_STATUS)(p->lookupEvent, &posted, nullptr);
    if (!posted)
      CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Connected producer %Us closed before host name resolved", p->peerAddress);
    destroyObject(p->lookupRequest);
    p->lookupRequest = nullptr;
  }
  if (p->lookupEvent) destroyObject(p->lookupEvent);
  p->lookupEvent = nullptr;
  closeSocket(p->socket, p->state == CP_STATE_CLOSED);
  p->socket = nullptr;
  if (p->readBuffer.capacity) sockFree(a, p->readBuffer.data);
  XQPool* pool = producerPoolOf(a);
  slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, p);
}

// Releases a half-built record together with its socket and returns null for create to pass on. A
// status of 0 writes nothing to the journal.
ConnectedProducer* createFails(ConnectedProducer* p, XQJnl* jnl, XQStatus status) {
  if (jnl && status) xqlStatusToJnl(jnl, XQ_SEV_ERROR, status);
  releaseProducer(p);
  return nullptr;
}

// Takes over the socket: when the result is null, the socket was closed here or given up with its
// record, and the caller must not use it again. Admission is decided before anything is allocated;
// tracker, select set and waiting list come last, once the record is complete.
ConnectedProducer* create(XQAppender* a, uint8_t accepted, XQItcpSocket* socket, XQJnl* jnl) {
  SocketAppender* s = sockOf(a);
  SockConsumerState& st = s->state.consumer;
  XQLogger* lg = consumerLogger(a);
  XQItcpExt* tcp = tcpOf(a);

  if (accepted) {
    // An accepted connection counts against maxClients once its key is
    // accepted; until then it is one of a bounded number waiting.
    while (__atomic_load_n(&st.awaitingKeyCount, __ATOMIC_RELAXED) >= SOCK_CONSUMER_KEY_WAITERS &&
           st.awaitingKeyHead) {
      CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Too many connections waiting for their key, closing the oldest");
      // Lowers the waiting count by one, so the loop ends as soon as there is room for the
      // newcomer.
      closeAwaiting(st.awaitingKeyHead);
    }
  } else if (tooManyKeyed(a)) {
    // A socket-pair end needs no key: it counts at once.
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, SOCK_CONSUMER_TOO_MANY, s->maxClients);
    closeSocket(socket, false);
    return nullptr;
  }

  XQPool* pool = st.producerPool;
  auto* p = static_cast<ConnectedProducer*>(
      slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(ConnectedProducer), POOL_ZERO_FILL));
  if (!p) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to allocate connected producer instance");
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_NOMEM);
    closeSocket(socket, false);
    return nullptr;
  }
  p->consumer = a;
  p->socket = socket;
  p->accepted = accepted;
  p->context.mdc = &mdcServices;
  p->context.ndc = &ndcServices;
  p->context.nsdc = &nsdcServices;
  p->state = accepted ? CP_STATE_KEY : CP_STATE_CONFIGURATION;
  // Bounded from the start: a peer that has proved nothing can make the
  // consumer hold no more than the largest frame a producer sends.
  const int64_t bound = int64_t(s->maxMessageSize) + 256;
  // The sum is made in 64 bits so that it cannot wrap: a maxMessageSize of 8192 gives 8448, and
  // 2147483647 gives 2147483903, which is cut to INT32_MAX.
  p->readBuffer.capacity = int32_t(bound < INT32_MAX ? bound : INT32_MAX);
  p->readBuffer.maximum = p->readBuffer.capacity;
  p->readBuffer.data = static_cast<uint8_t*>(sockAlloc(a, size_t(p->readBuffer.capacity)));
  if (!p->readBuffer.data) {
    // A capacity other than 0 is what tells releaseProducer that there is a buffer to free, so it
    // is cleared before the record is released.
    p->readBuffer.capacity = 0;
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to allocate connected producer read buffer");
    return createFails(p, jnl, XQS_NOMEM);
  }
  socket->setUserData(socket, p);

  XQItcpAddress address{};
  int32_t addressLength = 0, err = 0;
  // An unknown peer is no reason to refuse the connection; it just goes without address text and
  // host lookup.
  if (socket->peerAddress(socket, &address, &addressLength, &err) != 0) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Connected producer peer name unknown, error=%d", err);
  } else {
    int32_t textLength = kPeerTextRoom;
    if (tcp->addressToText(tcp, &address, p->peerAddressText, &textLength) != 0) {
      CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Connected producer peer name unknown");
    } else {
      p->peerAddressText[textLength] = 0;
      setDisplayedAddress(p, textLength);
      startHostLookup(p, tcp, tcp->addressFamily(tcp, &address), textLength);
    }
  }
  // The record was zero filled, so a peer without a name shows as empty text and later log lines
  // do not get a null.
  if (!p->peerAddress) p->peerAddress = p->peerAddressText;

  // A socket-pair end has no TLS peer: its producer inherited the
  // connection and starts none.
  if (s->protocol == SOCK_PROTO_TLS && accepted) {
    const XQItcpTlsParms parms{1, s->sslCount, s->sslNames, s->sslValues, XQITCP_TLS_SERVER, 0, nullptr, 0, 1, {}};
    const XQStatus rc = socket->startTls(socket, &parms, &err, 0);
    if (rc == XQITCP_TLS_WANT_READ || rc == XQITCP_TLS_WANT_WRITE) {
      // Accepted sockets never wait: the handshake goes on as the peer's
      // bytes arrive, on the listen thread's readiness of this socket.
      p->tlsPending = 1;
    } else if (rc != 0) {
      CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to establish SSL connection, status=0x%x, error=%d", rc, err);
      return createFails(p, jnl, 0);
    }
  }

  XQStatus rc = 0;
  // The key is the value of the socket pointer itself, which is how ConsumerCloseProducer finds
  // the entry again.
  XQTrackEntry* entry = slotFn<TrackInsertFn>(st.producers, TRACK_INSERT)(
      st.producers, TRACK_INSERT_FIND_KEY, 0, p, nullptr, &p->socket, sizeof(p->socket), &rc);
  if (!entry || rc != 0) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to track connected producer");
    return createFails(p, jnl, rc ? rc : XQS_NOMEM);
  }
  XQItcpSelect* set = selectOf(a);
  rc = set->registerSocket(set, socket, XQITCP_SELECT_REGISTER, jnl);
  if (rc != 0) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to register connected producer socket");
    // From the insert on, the tracker entry holds the record as its resource, so it is given up by
    // removing the entry. Calling createFails as well would release it twice.
    slotFn<TrackRemoveFn>(st.producers, TRACK_REMOVE)(st.producers, TRACK_DELETE_ENTRY, entry);
    return nullptr;
  }
  // Lets a wait already in progress take in the new socket.
  set->wake(set);
  // Comes after the last step that can fail, so a failed creation has no place in the waiting list
  // to give back.
  if (accepted) awaitKey(p);
  return p;
}

}  // namespace

extern "C" {

ConnectedProducer* ConsumerCreateConnectedProducer(XQAppender* consumer, uint8_t accepted, XQItcpSocket* socket,
                                                   XQJnl* jnl) {
  XQLogger* lg = consumerLogger(consumer);
  CONSUMER_LOG(lg, XQ_LOG_TRACE, ">> ConsumerCreateConnectedProducer(0x%p)", static_cast<void*>(consumer));
  ConnectedProducer* p = socket ? create(consumer, accepted, socket, jnl) : nullptr;
  CONSUMER_LOG(lg, XQ_LOG_TRACE, "<< 0x%p=ConsumerCreateConnectedProducer(0x%p)", static_cast<void*>(p),
               static_cast<void*>(consumer));
  return p;
}

// Sets one constant of the connection. Names match by length and exact characters; a known name
// gets the new value, a new one goes to the front of the list. Running out of memory is logged as
// a warning, and the caller is not told.
void ConnectedProducerAddConstant(ConnectedProducer* p, const XQChar* name, int64_t nameLength, const XQChar* value,
                                  int64_t valueLength) {
  XQAppender* a = p->consumer;
  XQLogger* lg = consumerLogger(a);
  CONSUMER_LOG(lg, XQ_LOG_TRACE, ">> ConnectedProducerAddConstant(0x%p, %.*Us, %.*Us)", static_cast<void*>(p),
               int(nameLength), name, int(valueLength), value);
  ConnectedProducerConstant* entry = nullptr;
  for (ConnectedProducerConstant* c = p->constants; c; c = c->next) {
    if (int64_t(c->nameLength) == nameLength &&
        std::memcmp(c->name, name, size_t(nameLength) * sizeof(XQChar)) == 0) {
      entry = c;
      break;
    }
  }
  const bool found = entry != nullptr;
  if (found) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Found entry, replacing value");
    // The old value goes before the new one is allocated. If that allocation fails, the entry
    // stays in the list with a null value and length 0.
    sockFree(a, entry->value);
    entry->value = nullptr;
    entry->valueLength = 0;
  } else {
    // The name lies in the same block as the entry, so releaseProducer frees just the value and
    // the entry.
    entry = static_cast<ConnectedProducerConstant*>(
        sockAlloc(a, sizeof(ConnectedProducerConstant) + size_t(nameLength) * sizeof(XQChar)));
    if (!entry) {
      CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to allocate memory for constant");
      CONSUMER_LOG_STATUS(lg, XQ_LOG_WARN, XQS_NOMEM);
      return;
    }
    entry->name = entry->nameText;
    entry->nameLength = uint64_t(nameLength);
    if (nameLength > 0) std::memcpy(entry->nameText, name, size_t(nameLength) * sizeof(XQChar));
  }
  // An empty value still gets one unit, so a null pointer here means failure and not an empty
  // text.
  auto* copy = static_cast<XQChar*>(sockAlloc(a, size_t(valueLength > 0 ? valueLength : 1) * sizeof(XQChar)));
  if (!copy) {
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to allocate memory for constant value");
    CONSUMER_LOG_STATUS(lg, XQ_LOG_WARN, XQS_NOMEM);
    if (!found) sockFree(a, entry);
    return;
  }
  if (valueLength > 0) std::memcpy(copy, value, size_t(valueLength) * sizeof(XQChar));
  entry->value = copy;
  entry->valueLength = uint64_t(valueLength);
  // A new entry is linked once its value is in place, so the list does not hold a half-made one.
  if (!found) {
    entry->next = p->constants;
    p->constants = entry;
  }
}

// Takes a tracker entry and releases the connection it holds; an entry without a resource is
// ignored.
XQStatus ConnectedProducerRelease(XQTrackEntry* entry) {
  if (entry && entry->resource) releaseProducer(static_cast<ConnectedProducer*>(entry->resource));
  return 0;
}

XQStatus ConsumerKeyAccepted(ConnectedProducer* p) {
  // Has to be asked while p is still in the waiting list, which keeps p out of the count. On
  // refusal p stays there with its deadline unchanged.
  if (tooManyKeyed(p->consumer)) return SOCK_CONSUMER_TOO_MANY;
  stopAwaitingKey(p);
  return 0;
}

// Closes connections whose key is overdue and returns how many milliseconds the caller may wait
// before the next one falls due, at most limit.
int32_t ConsumerCloseOverdue(XQAppender* a, int32_t limit) {
  SockConsumerState& st = sockOf(a)->state.consumer;
  const int64_t now = nowMs();
  while (ConnectedProducer* p = st.awaitingKeyHead) {
    // With a limit of 1000, a head due in 300 ms gives 300 and one due in 5000 ms gives 1000. A
    // deadline equal to now counts as overdue.
    if (p->keyDeadline > now) return int32_t(std::min<int64_t>(limit, p->keyDeadline - now));
    CONSUMER_LOG(consumerLogger(a), XQ_LOG_TRACE,
                 "   Connected producer %Us sent no key within %d milliseconds, closing connection", p->peerAddress,
                 SOCK_CONSUMER_KEY_WAIT_MS);
    closeAwaiting(p);
  }
  return limit;
}

// Closes the connection through its tracker entry, so p must be taken as freed afterwards. Without
// an entry nothing happens, a case closeAwaiting handles.
void ConsumerCloseProducer(ConnectedProducer* p) {
  XQTrack* producers = sockOf(p->consumer)->state.consumer.producers;
  XQItcpSocket* key = p->socket;
  XQTrackEntry* entry = slotFn<TrackByKeyFn>(producers, TRACK_BY_KEY)(producers, TRACK_BY_RESOURCE, 0, &key, sizeof(key));
  if (entry) slotFn<TrackRemoveFn>(producers, TRACK_REMOVE)(producers, TRACK_DELETE_ENTRY, entry);
}

}  // extern "C"
