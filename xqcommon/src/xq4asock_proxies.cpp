// The diagnostic-context proxies through which a consumer re-logs a
// producer's events with the connection's constants, and the capture of a
// local logger's UTF-8 name through the known-logger tracker.
//
// The logging facility calls a proxy with the address of the connection
// context inside a ConnectedProducer. Every proxy forwards to the same
// operation of the listen thread's own context (the producer's thread
// context), except that an MDC value look-up consults the connection's
// constants first. Outputs are cleared before forwarding, so with no thread
// context a caller sees empty outputs.
#include <cstring>

#include "xq/chars.h"
#include "xq/services.h"
#include "xq/status.h"
#include "xq/transcoder.h"
#include "xq4asock_consumer.h"

using namespace xq;

namespace {

// Steps from the context embedded in a ConnectedProducer to the listen thread's context, so it may
// only be given a context that sits inside one. The result can be null, and each proxy tests it
// before it touches an operation table.
XQDiagContext* threadOf(XQDiagContext* c) { return producerOfContext(c)->threadContext; }
// Expects the context that threadOf returned, not null, and takes the table from that context's
// own header. The same pointer must then go in as the first argument of the operation, so that
// table and state belong together.
const XQMdcOps* mdcOf(XQDiagContext* t) { return contextHeader(t)->mdc; }
const XQNdcOps* ndcOf(XQDiagContext* t) { return contextHeader(t)->ndc; }
const XQNsdcOps* nsdcOf(XQDiagContext* t) { return contextHeader(t)->nsdc; }

// Callers may pass null for an output they do not want. Otherwise the output gets its type's zero
// value: a null pointer for text, 0 for a length or depth.
template <class T>
void clear(T* out) {
  if (out) *out = T{};
}

// ---------------------------------------------------------------- MDC
void ConnectedProducerMDCClear(XQDiagContext* c) {
  if (XQDiagContext* t = threadOf(c)) mdcOf(t)->clear(t);
}
// Only the source is mapped to the thread's context; the target goes through as given. The
// connection's constants are not added to the clone here.
void ConnectedProducerMDCClone(XQDiagContext* c, XQDiagContext* into) {
  if (XQDiagContext* t = threadOf(c)) mdcOf(t)->clone(t, into);
}
// Lists the keys of the thread's context alone. A constant of the connection can therefore be
// found by MDCGetValue although its key is not reported here.
int64_t ConnectedProducerMDCGetKeys(XQDiagContext* c, const XQChar** keys, int64_t* lengths, int64_t capacity) {
  XQDiagContext* t = threadOf(c);
  return t ? mdcOf(t)->getKeys(t, keys, lengths, capacity) : 0;
}
// A constant hides an entry of the same key in the thread's context, and is found even when there
// is no thread context. The first match in the list wins.
int64_t ConnectedProducerMDCGetValue(XQDiagContext* c, const XQChar* key, int64_t keyLength, const XQChar** value,
                                     int64_t* valueLength) {
  // The connection's constants first, compared unit by unit: keys that
  // differ in letter case are different keys.
  for (const ConnectedProducerConstant* k = producerOfContext(c)->constants; k; k = k->next) {
    // Comparing lengths first keeps the memcmp within both names and stops a prefix from matching:
    // a key of 3 units never matches a name of 5.
    if (int64_t(k->nameLength) != keyLength) continue;
    // Lengths count XQChar units, hence the scaling to bytes. A null key with a positive length
    // matches no constant, while a key of length 0 matches a constant with an empty name without
    // being read.
    if (keyLength > 0 && (!key || std::memcmp(k->name, key, size_t(keyLength) * sizeof(XQChar)) != 0)) continue;
    // The caller receives a pointer into the constant's record, not a copy, so it must not be used
    // after that record is gone.
    if (value) *value = k->value;
    if (valueLength) *valueLength = int64_t(k->valueLength);
    return int64_t(k->valueLength);
  }
  clear(value);
  clear(valueLength);
  XQDiagContext* t = threadOf(c);
  return t ? mdcOf(t)->getValue(t, key, keyLength, value, valueLength) : 0;
}
// Writes to the thread's context even if the key names a constant; a later MDCGetValue through
// this connection still returns the constant. The caller's XQJnl is not passed on. Without a
// thread context nothing is stored and the status is still 0.
XQStatus ConnectedProducerMDCPutValue(XQDiagContext* c, XQJnl*, const XQChar* key, int64_t keyLength,
                                      const XQChar* value, int64_t valueLength) {
  XQDiagContext* t = threadOf(c);
  return t ? mdcOf(t)->putValue(t, nullptr, key, keyLength, value, valueLength) : 0;
}
void ConnectedProducerMDCRemoveKey(XQDiagContext* c, const XQChar* key, int64_t keyLength) {
  if (XQDiagContext* t = threadOf(c)) mdcOf(t)->removeKey(t, key, keyLength);
}

// ---------------------------------------------------------------- NDC
void ConnectedProducerNDCClear(XQDiagContext* c) {
  if (XQDiagContext* t = threadOf(c)) ndcOf(t)->clear(t);
}
void ConnectedProducerNDCClone(XQDiagContext* c, XQDiagContext* into) {
  if (XQDiagContext* t = threadOf(c)) ndcOf(t)->clone(t, into);
}
int64_t ConnectedProducerNDCGet(XQDiagContext* c, const XQChar** text, int64_t* length) {
  clear(text);
  clear(length);
  XQDiagContext* t = threadOf(c);
  return t ? ndcOf(t)->get(t, text, length) : 0;
}
int64_t ConnectedProducerNDCPeek(XQDiagContext* c, const XQChar** text, int64_t* length) {
  clear(text);
  clear(length);
  XQDiagContext* t = threadOf(c);
  return t ? ndcOf(t)->peek(t, text, length) : 0;
}
// The depth is cleared ahead of the test, so it reads 0 when there is no thread context to pop
// from.
void ConnectedProducerNDCPop(XQDiagContext* c, int64_t count, int64_t* depth) {
  clear(depth);
  if (XQDiagContext* t = threadOf(c)) ndcOf(t)->pop(t, count, depth);
}
// As with MDCPutValue, the XQJnl argument is replaced by null, and without a thread context the
// text is dropped with status 0.
XQStatus ConnectedProducerNDCPush(XQDiagContext* c, XQJnl*, const XQChar* text, int64_t length) {
  XQDiagContext* t = threadOf(c);
  return t ? ndcOf(t)->push(t, nullptr, text, length) : 0;
}

// ---------------------------------------------------------------- NSDC
void ConnectedProducerNSDCClear(XQDiagContext* c) {
  if (XQDiagContext* t = threadOf(c)) nsdcOf(t)->clear(t);
}
void ConnectedProducerNSDCClone(XQDiagContext* c, XQDiagContext* into) {
  if (XQDiagContext* t = threadOf(c)) nsdcOf(t)->clone(t, into);
}
// Unlike the NDC look-ups this returns nothing, so the two cleared outputs are the only way a
// caller can tell that there was no thread context.
void ConnectedProducerNSDCGet(XQDiagContext* c, const XQChar* key, int64_t keyLength, const XQChar** text,
                              int32_t* depth) {
  clear(text);
  clear(depth);
  if (XQDiagContext* t = threadOf(c)) nsdcOf(t)->get(t, key, keyLength, text, depth);
}
void ConnectedProducerNSDCPeek(XQDiagContext* c, const XQChar* key, int64_t keyLength, const XQChar** top) {
  clear(top);
  if (XQDiagContext* t = threadOf(c)) nsdcOf(t)->peek(t, key, keyLength, top);
}
void ConnectedProducerNSDCPop(XQDiagContext* c, const XQChar* key, int64_t keyLength, int64_t* depth) {
  clear(depth);
  if (XQDiagContext* t = threadOf(c)) nsdcOf(t)->pop(t, key, keyLength, depth);
}
// Both the XQJnl and the unnamed 32-bit argument are dropped: the thread's operation gets null and
// 0 whatever the caller supplied.
XQStatus ConnectedProducerNSDCPush(XQDiagContext* c, XQJnl*, uint32_t, const XQChar* key, int64_t keyLength,
                                   const XQChar* value, int64_t valueLength) {
  XQDiagContext* t = threadOf(c);
  return t ? nsdcOf(t)->push(t, nullptr, 0, key, keyLength, value, valueLength) : 0;
}
void ConnectedProducerNSDCRemoveStack(XQDiagContext* c, const XQChar* key, int64_t keyLength) {
  if (XQDiagContext* t = threadOf(c)) nsdcOf(t)->removeStack(t, key, keyLength);
}
// The correlation operations use the NSDC table too, and affect the listen thread's context rather
// than anything held by the connection.
XQStatus ConnectedProducerNSDCAddCorr(XQDiagContext* c, const XQChar* id, int64_t length) {
  XQDiagContext* t = threadOf(c);
  return t ? nsdcOf(t)->addCorr(t, id, length) : 0;
}
XQStatus ConnectedProducerNSDCRemoveCorr(XQDiagContext* c, const XQChar* id, int64_t length) {
  XQDiagContext* t = threadOf(c);
  return t ? nsdcOf(t)->removeCorr(t, id, length) : 0;
}
int64_t ConnectedProducerNSDCGetCorr(XQDiagContext* c, const XQChar** id, int64_t* length) {
  XQDiagContext* t = threadOf(c);
  return t ? nsdcOf(t)->getCorr(t, id, length) : 0;
}

// ---------------------------------------------------------------- known loggers
XQTrack* knownLoggers(XQAppender* a) { return sockOf(a)->tracker; }

// When offset + length is not below the capacity, a fresh block of the
// smallest multiple of 1024 not below it replaces the buffer (the old
// contents are not kept; the caller writes its header afterwards).
XQStatus ensureRoom(XQAppender* a, XQPool* pool, uint8_t** buffer, int64_t* capacity, int64_t need) {
  // The test is strict, so a need equal to the capacity also replaces the block: on success the
  // capacity is never below the need, but it may equal it.
  if (need < *capacity) return 0;
  // Rounds up by integer division: a need of 1500 gives (1500 + 1023) / 1024 = 2 steps, so 2048
  // bytes; a need of 1024 stays at 1024.
  const int64_t grown = (need + SA_GROWTH_STEP - 1) / SA_GROWTH_STEP * SA_GROWTH_STEP;
  // The old block goes back before the new one is requested, so pointers into it are dead after
  // this call. It must have come from the same pool.
  if (*buffer) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, *buffer);
  *buffer = static_cast<uint8_t*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, size_t(grown), 0));
  if (!*buffer) {
    XQLogger* lg = consumerLogger(a);
    CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to resize logger message buffer (%lld)", (long long)grown);
    CONSUMER_LOG_STATUS(lg, XQ_LOG_ERROR, XQS_NOMEM);
    return XQS_NOMEM;
  }
  *capacity = grown;
  return 0;
}

}  // namespace

// The tables are filled by position, so the order must follow the members of the operation
// structs.
const XQMdcOps mdcServices = {ConnectedProducerMDCClear,    ConnectedProducerMDCClone,
                              ConnectedProducerMDCGetKeys,  ConnectedProducerMDCGetValue,
                              ConnectedProducerMDCPutValue, ConnectedProducerMDCRemoveKey};
// Get and Peek have the same signature, so swapping them here would compile and silently exchange
// the two operations.
const XQNdcOps ndcServices = {ConnectedProducerNDCClear, ConnectedProducerNDCClone, ConnectedProducerNDCGet,
                              ConnectedProducerNDCPeek,  ConnectedProducerNDCPop,   ConnectedProducerNDCPush};
const XQNsdcOps nsdcServices = {ConnectedProducerNSDCClear,       ConnectedProducerNSDCClone,
                                ConnectedProducerNSDCGet,         ConnectedProducerNSDCPeek,
                                ConnectedProducerNSDCPop,         ConnectedProducerNSDCPush,
                                ConnectedProducerNSDCRemoveStack, ConnectedProducerNSDCAddCorr,
                                ConnectedProducerNSDCRemoveCorr,  ConnectedProducerNSDCGetCorr};

// Finds or creates the tracker entry for a logger and can leave its UTF-8 name at the offset in
// the caller's buffer, behind room for a header. If bufferAddress is given, capacityAddress must
// be too, and the buffer must belong to the pool, since it may be freed and replaced.
extern "C" XQ_EXPORT XQStatus CaptureKnownLogger(XQAppender* a, XQPool* pool, XQLogger* logger, uint8_t copy, int32_t offset,
                                       uint8_t** bufferAddress, int64_t* capacityAddress, XQTrackEntry** entryOut) {
  XQLogger* lg = consumerLogger(a);
  const XQChar* name = *reinterpret_cast<XQChar* const*>(logger);
  CONSUMER_LOG(lg, XQ_LOG_FINER, ">> CaptureKnownLogger(%Us)", name);
  uint8_t* ownBuffer = nullptr;
  int64_t ownCapacity = 0;
  // Without a caller's buffer, a local one that starts empty serves as scratch space for the name
  // and is released at the end.
  uint8_t** buffer = bufferAddress ? bufferAddress : &ownBuffer;
  int64_t* capacity = bufferAddress ? capacityAddress : &ownCapacity;
  XQTrack* known = knownLoggers(a);
  // The look-up goes by the logger's address, so a known logger needs no transcoding; its entry
  // already holds the name as its key.
  XQTrackEntry* entry = slotFn<TrackFindFn>(known, TRACK_FIND)(known, TRACK_BY_RESOURCE, 0, logger);
  XQStatus st = 0;
  if (entry) {
    if (copy) {
      const void* key = trackEntryKey(entry);
      const int64_t keyBytes = trackEntryKeyLength(entry);
      st = ensureRoom(a, pool, buffer, capacity, int64_t(offset) + keyBytes);
      if (st == 0 && keyBytes > 0) std::memcpy(*buffer + offset, key, size_t(keyBytes));
    }
    // The entry is reported even if making room for the copy failed, so the status must be checked
    // before the buffer is used.
    if (entryOut) *entryOut = entry;
  } else {
    if (entryOut) *entryOut = nullptr;
    auto* tp = static_cast<XQTranscoder*>(xqzGetTpToUTF8(sockKernel(sockExtOf(a))));
    const int64_t chars = skStrTLen(name);
    int64_t bytes = 0;
    // Measuring first gives the exact UTF-8 size to reserve. The transcoder takes its input length
    // in bytes, not units. If there is no transcoder, the status set here keeps the later steps
    // from using the null pointer.
    st = tp ? tp->measure(tp, name, chars * int64_t(sizeof(XQChar)), &bytes) : XQS_UNAVAILABLE;
    if (st == 0) st = ensureRoom(a, pool, buffer, capacity, int64_t(offset) + bytes);
    if (st == 0) {
      int64_t written = 0;
      // The room offered is what lies behind the offset: with offset 40 and 1000 bytes measured, a
      // buffer that was too small becomes 2048 bytes and leaves 2008. This path writes the name
      // whatever the copy flag says, because the new entry needs it as its key.
      st = tp->transcode(tp, name, chars * int64_t(sizeof(XQChar)), *buffer + offset, *capacity - offset, &written,
                         nullptr);
      if (st != 0) {
        CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to transcode logger name, rc=0x%x", st);
      } else {
        XQStatus trackStatus = 0;
        // The key is the bytes just written, without the header room before them, and the logger's
        // address is the resource that later look-ups search for.
        entry = slotFn<TrackInsertFn>(known, TRACK_INSERT)(known, uint32_t(TRACK_INSERT_KEYED) | TRACK_INSERT_FIND_KEY, 0, logger, nullptr,
                                                            *buffer + offset, size_t(written), &trackStatus);
        if (!entry)
          CONSUMER_LOG(lg, XQ_LOG_TRACE, "   Failed to capture known logger, rc=0x%x", trackStatus);
        // A failed insertion is traced but not returned: the status stays 0 because the name is in
        // the buffer, and the caller sees a null entry.
        if (entryOut) *entryOut = entry;
      }
    }
  }
  // Only the scratch buffer is released; a caller's buffer, perhaps replaced by now, stays with
  // the caller.
  if (ownBuffer) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, ownBuffer);
  CONSUMER_LOG(lg, XQ_LOG_FINER, "<< 0x%x=CaptureKnownLogger(%Us)", st, name);
  return st;
}
