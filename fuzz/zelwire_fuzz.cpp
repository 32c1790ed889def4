// Bytes from the server as the stand-in server-client extension decodes them:
// an envelope, then its payload unpacked into the client's records. Whatever
// arrives, decoding reads nothing out of bounds and every record it delivers
// can be walked to its ends.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/zelwire_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/zelwire_fuzz
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link.h"
#include "records.h"

namespace {

// A pool that remembers its blocks, emptied after each input.
struct Pool {
  void* word[8] = {};
  std::vector<void*> blocks;
};
Pool g_pool;
volatile size_t g_sink;

void* poolAlloc(XQPool* p, size_t size, uint32_t) {
  void* b = std::calloc(1, size ? size : 1);
  if (b) reinterpret_cast<Pool*>(p)->blocks.push_back(b);
  return b;
}

size_t walk(const XQCalValue* v, int depth) {
  if (!v || depth > 100) return 0;
  size_t n = v->key ? std::strlen(v->key) : 0;
  switch (v->type) {
    case kXQCalString:
      n += v->value.text ? std::strlen(v->value.text) : 0;
      break;
    case kXQCalBlob:
    case kXQCalTable:
    case kXQCalItems:
      if (v->value.bytes) n += size_t(v->value.bytes[v->count] == 0) + std::strlen(v->value.bytes);
      break;
    case kXQCalList:
      for (int64_t i = 0; i < v->count; ++i) n += walk(v->value.items[i], depth + 1);
      break;
    default:
      break;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < zelwire::kEnvelopeSize) return 0;
  zelwire::Envelope e;
  if (!zelwire::decodeEnvelope(data, &e)) return 0;
  const uint8_t* payload = data + zelwire::kEnvelopeSize;
  size_t len = size - zelwire::kEnvelopeSize;
  if (e.length < len) len = e.length;  // the payload the envelope announces, as far as it arrived

  g_pool.word[xq::POOL_ALLOC] = reinterpret_cast<void*>(poolAlloc);
  XQPool* pool = reinterpret_cast<XQPool*>(&g_pool);
  size_t sink = 0;
  XQCalRequest* req = nullptr;
  if (calrec::unpackRequest(pool, payload, len, &req) == 0) {
    sink += req->actionName ? std::strlen(req->actionName) : 0;
    for (int64_t i = 0; i < req->count; ++i) sink += walk(req->params[i], 0);
  }
  XQCalResponse* resp = nullptr;
  if (calrec::unpackResponse(pool, payload, len, &resp) == 0) {
    for (int64_t i = 0; i < resp->resultCount; ++i) sink += walk(resp->results[i], 0);
    for (int64_t i = 0; i < resp->logCount; ++i)
      sink += resp->logs[i]->text ? std::strlen(resp->logs[i]->text) : 0;
    if (resp->disposition && resp->disposition->formattedStatus) sink += std::strlen(resp->disposition->formattedStatus);
  }
  g_sink = sink;
  for (void* b : g_pool.blocks) std::free(b);
  g_pool.blocks.clear();
  return 0;
}
