#include "records.h"

#include <cstring>

namespace calrec {

using xq::POOL_ALLOC;
using xq::POOL_ZERO_FILL;
using xq::PoolAllocFn;
using xq::slotFn;

void* poolAlloc(XQPool* pool, size_t size) { return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, size, POOL_ZERO_FILL); }

char* bytesFor(XQPool* pool, size_t size) {
  auto* block = static_cast<char*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, size + 1, 0));
  if (block) block[size] = '\0';
  return block;
}

// ---------------------------------------------------------------------------
// Client records to messages.

Zel__Value* ZelBuilder::value(const XQCalValue* in, int depth) {
  Zel__Value& v = values_.emplace_back();
  zel__value__init(&v);
  if (!in || depth > kMaxDepth) {
    ok_ = ok_ && in;
    ok_ = ok_ && depth <= kMaxDepth;
    return &v;
  }
  v.has_type = 1, v.type = Zel__Value__Type(in->type);
  v.key = const_cast<char*>(in->key);
  switch (in->type) {
    case kXQCalInt32:
    case kXQCalInt64:
    case kXQCalBoolean:
    case kXQCalDate:
    case kXQCalTime:
    case kXQCalDatetime:
      v.has_int64_value = 1, v.int64_value = in->value.i;
      break;
    case kXQCalDouble:
      v.has_double_value = 1, v.double_value = in->value.d;
      break;
    case kXQCalString:
      v.string_value = const_cast<char*>(in->value.text);  // absent: a null text
      break;
    case kXQCalBlob:
      v.has_blob_value = 1;
      v.blob_value = {size_t(in->count < 0 ? 0 : in->count), (uint8_t*)in->value.bytes};
      break;
    case kXQCalList: {
      auto& items = lists_.emplace_back();
      for (int64_t i = 0; i < in->count; ++i) items.push_back(value(in->value.items ? in->value.items[i] : nullptr, depth + 1));
      v.n_value_list_values = items.size(), v.value_list_values = items.data();
      break;
    }
    case kXQCalTable: {
      Zel__Table& t = tables_.emplace_back();
      zel__table__init(&t);
      t.has_xqctb_blob = 1, t.xqctb_blob = {size_t(in->count < 0 ? 0 : in->count), (uint8_t*)in->value.opaque};
      v.table_value = &t;
      break;
    }
    case kXQCalItems: {
      Zel__Items& it = items_.emplace_back();
      zel__items__init(&it);
      it.has_xqeitem_blob = 1, it.xqeitem_blob = {size_t(in->count < 0 ? 0 : in->count), (uint8_t*)in->value.opaque};
      v.items_value = &it;
      break;
    }
    default:
      break;
  }
  return &v;
}

Zel__Value** ZelBuilder::values(XQCalValue* const* in, int64_t count) {
  auto& out = lists_.emplace_back();
  for (int64_t i = 0; i < count; ++i) out.push_back(value(in ? in[i] : nullptr, 0));
  return out.data();
}

Zel__Request* ZelBuilder::request(const XQCalRequest* in) {
  zel__request__init(&request_);
  request_.action_name = const_cast<char*>(in->actionName);
  int64_t n = in->count < 0 ? 0 : in->count;
  request_.n_parameters = size_t(n), request_.parameters = values(in->params, n);
  return &request_;
}

Zel__Response* ZelBuilder::response(const XQCalResponse* in) {
  zel__response__init(&response_);
  if (in->disposition) {
    zel__disposition__init(&disposition_);
    const XQCalDisposition* d = in->disposition;
    disposition_.has_severity = disposition_.has_reason = disposition_.has_status_code = 1;
    disposition_.severity = Zel__Disposition__Severity(d->severity);
    disposition_.reason = Zel__Disposition__Reason(d->reason);
    disposition_.status_code = d->statusCode;
    disposition_.formatted_status = const_cast<char*>(d->formattedStatus);
    disposition_.debug_info = const_cast<char*>(d->debugText);
    response_.disposition = &disposition_;
  }
  int64_t n = in->resultCount < 0 ? 0 : in->resultCount;
  response_.n_results = size_t(n), response_.results = values(in->results, n);
  if (in->updateFlags) response_.has_updateflags = 1, response_.updateflags = in->updateFlags;
  return &response_;
}

// ---------------------------------------------------------------------------
// Messages to client records, in the caller's pool.

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define XQCAL_MESSAGE_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XQCAL_MESSAGE_BLOCKS 1
#endif
#endif

// protobuf-c unpacks a message into the records' pool, each of its pieces
// one byte longer with a NUL there: the records point at the message's
// texts and bytes instead of copying them (bytes keep a NUL behind them),
// and the message goes with the pool rather than piece by piece. Small
// pieces are cut from arena blocks of the pool; under the address checker
// each piece is a block of its own, so that it sees each piece's bounds.
struct MessageArena {
  static constexpr size_t kBlock = 4000;
  static constexpr size_t kLargest = 1000;  // larger pieces are blocks of their own
  XQPool* pool;
  char* next = nullptr;
  char* end = nullptr;
};

void* messageAlloc(void* arena, size_t size) {
  auto* a = static_cast<MessageArena*>(arena);
#ifdef XQCAL_MESSAGE_BLOCKS
  return bytesFor(a->pool, size);
#else
  const size_t need = (size + 1 + 15) & ~size_t(15);  // pieces stay 16-byte aligned
  if (need > MessageArena::kLargest) return bytesFor(a->pool, size);
  if (size_t(a->end - a->next) < need) {
    char* block = bytesFor(a->pool, MessageArena::kBlock);
    if (!block) return nullptr;
    a->next = block, a->end = block + MessageArena::kBlock;
  }
  char* piece = a->next;
  a->next += need;
  piece[size] = '\0';
  return piece;
#endif
}
// Pieces go with the pool.
void messageFree(void*, void*) {}

char* copyText(XQPool* pool, const char* text, size_t len) {
  char* out = static_cast<char*>(poolAlloc(pool, len + 1));
  if (out && len) std::memcpy(out, text, len);
  return out;
}

bool declaresLength(const ProtobufCBinaryData& b) {
  uint64_t declared = 0;
  if (b.len < sizeof declared) return false;
  std::memcpy(&declared, b.data, sizeof declared);
  return declared == b.len;
}

struct Unpacker {
  XQPool* pool;
  bool ok = true;
  bool tooDeep = false;  // a list nested deeper than a record may be

  // The message's own text, in the pool already.
  const char* text(const char* t) { return t; }
  // The message's bytes with the NUL behind them; no bytes read as an empty text.
  const char* bytes(const ProtobufCBinaryData& b) {
    if (b.data) return reinterpret_cast<const char*>(b.data);
    const char* out = copyText(pool, nullptr, 0);
    ok = ok && out;
    return out;
  }

  // Fills v (zero-filled) from the message's value.
  XQCalValue* value(const Zel__Value* in, int depth, XQCalValue* v) {
    if (depth > ZelBuilder::kMaxDepth) return ok = false, tooDeep = true, nullptr;
    v->type = in->has_type ? int32_t(in->type) : kXQCalNil;
    v->key = text(in->key);
    switch (v->type) {
      case kXQCalInt32:
      case kXQCalDate:
        v->value.i = int32_t(in->int64_value);  // kept sign-extended
        break;
      case kXQCalInt64:
      case kXQCalBoolean:
      case kXQCalTime:
      case kXQCalDatetime:
        v->value.i = in->int64_value;
        break;
      case kXQCalDouble:
        v->value.d = in->double_value;
        break;
      case kXQCalString:
        v->value.text = text(in->string_value);
        break;
      case kXQCalBlob:
        v->value.bytes = bytes(in->blob_value), v->count = int64_t(in->blob_value.len);
        break;
      case kXQCalList:
        v->value.items = list(in->value_list_values, in->n_value_list_values, depth + 1);
        v->count = int64_t(in->n_value_list_values);
        break;
      case kXQCalTable:
        // A table blob declares its own length in its first word; one that
        // disagrees with what arrived is delivered as no blob.
        if (in->table_value && in->table_value->has_xqctb_blob && declaresLength(in->table_value->xqctb_blob)) {
          v->value.opaque = bytes(in->table_value->xqctb_blob);
          v->count = int64_t(in->table_value->xqctb_blob.len);
        }
        break;
      case kXQCalItems:
        if (in->items_value && in->items_value->has_xqeitem_blob) {
          v->value.opaque = bytes(in->items_value->xqeitem_blob);
          v->count = int64_t(in->items_value->xqeitem_blob.len);
        }
        break;
      default:
        break;
    }
    return v;
  }

  // The list's pointers and its items in one block: a response of many
  // results costs one allocation per list rather than one per result.
  XQCalValue** list(Zel__Value* const* in, size_t n, int depth) {
    if (n == 0) return nullptr;
    auto** out = static_cast<XQCalValue**>(poolAlloc(pool, n * (sizeof(XQCalValue*) + sizeof(XQCalValue))));
    if (!out) return ok = false, nullptr;
    auto* items = reinterpret_cast<XQCalValue*>(out + n);
    for (size_t i = 0; i < n && ok; ++i) out[i] = value(in[i], depth, &items[i]);
    return out;
  }
};

// The bytes a piece of `size` bytes takes in the message arena.
uint64_t arenaBytes(uint64_t size) { return (size + 1 + 15) & ~uint64_t(15); }

// The bytes of one element of a repeated field in its unpacked array.
uint64_t elementBytes(const ProtobufCFieldDescriptor* f) {
  switch (f->type) {
    case PROTOBUF_C_TYPE_INT64:
    case PROTOBUF_C_TYPE_SINT64:
    case PROTOBUF_C_TYPE_SFIXED64:
    case PROTOBUF_C_TYPE_UINT64:
    case PROTOBUF_C_TYPE_FIXED64:
    case PROTOBUF_C_TYPE_DOUBLE:
    case PROTOBUF_C_TYPE_STRING:
    case PROTOBUF_C_TYPE_MESSAGE:
      return 8;
    case PROTOBUF_C_TYPE_BYTES:
      return sizeof(ProtobufCBinaryData);
    default:
      return 4;
  }
}

// What each field met costs the unpacker: protobuf-c notes every field in a
// scan record of its own before it fills the message, in blocks that double
// and stay in the pool until it goes.
constexpr uint64_t kScanBytesPerField = 64;
// The client's record of a value and its place in its list.
constexpr uint64_t kClientBytesPerMessage = sizeof(XQCalValue) + sizeof(XQCalValue*);

bool readVarint(const uint8_t* p, size_t end, size_t* at, uint64_t* out) {
  uint64_t v = 0;
  for (int shift = 0; shift < 64 && *at < end; shift += 7) {
    const uint8_t b = p[(*at)++];
    v |= uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) {
      *out = v;
      return true;
    }
  }
  return false;
}

}  // namespace

XQStatus checkWire(const ProtobufCMessageDescriptor* descriptor, const uint8_t* bytes, size_t len) {
  if (len > 0 && !bytes) return kCalBadMessage;
  struct Level {
    const ProtobufCMessageDescriptor* descriptor;
    size_t end;
  };
  // The messages open at the current byte, the outermost first: at most
  // kMaxWireNesting of them, so the walk needs neither recursion nor room in
  // proportion to the input.
  Level open[kMaxWireNesting];
  int depth = 0;
  open[depth++] = {descriptor, len};
  uint64_t total = arenaBytes(descriptor->sizeof_message) + kClientBytesPerMessage;
  size_t at = 0;
  while (depth > 0) {
    Level& level = open[depth - 1];
    if (at == level.end) {
      --depth;
      continue;
    }
    uint64_t tag = 0;
    if (!readVarint(bytes, level.end, &at, &tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1FFFFFFF) return kCalBadMessage;
    const ProtobufCFieldDescriptor* f =
        protobuf_c_message_descriptor_get_field(level.descriptor, unsigned(tag >> 3));
    const bool repeated = f && f->label == PROTOBUF_C_LABEL_REPEATED;
    total += kScanBytesPerField + (repeated ? elementBytes(f) : 0);
    const size_t fieldStart = at;
    uint64_t value = 0;
    switch (tag & 7) {
      case 0:
        if (!readVarint(bytes, level.end, &at, &value)) return kCalBadMessage;
        break;
      case 1:
      case 5: {
        const size_t width = (tag & 7) == 1 ? 8 : 4;
        if (level.end - at < width) return kCalBadMessage;
        at += width;
        break;
      }
      case 2: {
        if (!readVarint(bytes, level.end, &at, &value) || value > level.end - at) return kCalBadMessage;
        if (f && f->type == PROTOBUF_C_TYPE_MESSAGE) {
          if (depth == kMaxWireNesting) return kCalBadMessage;
          total += arenaBytes(static_cast<const ProtobufCMessageDescriptor*>(f->descriptor)->sizeof_message) +
                   kClientBytesPerMessage;
          if (total > kMaxUnpackedBytes) return kCalTooLarge;
          open[depth++] = {static_cast<const ProtobufCMessageDescriptor*>(f->descriptor), at + size_t(value)};
          continue;  // its fields are read next, at their own level
        }
        // A text or bytes is copied with a NUL behind it; a packed repeated
        // field has at most one element per byte.
        total += f && repeated && f->type != PROTOBUF_C_TYPE_STRING && f->type != PROTOBUF_C_TYPE_BYTES
                     ? value * elementBytes(f)
                     : arenaBytes(value);
        at += size_t(value);
        break;
      }
      default:
        return kCalBadMessage;  // groups: nothing of the schema
    }
    // A field the schema does not know is kept, with its bytes.
    if (!f) total += sizeof(ProtobufCMessageUnknownField) + arenaBytes(at - fieldStart);
    if (total > kMaxUnpackedBytes) return kCalTooLarge;
  }
  return 0;
}

XQStatus unpackRequest(XQPool* pool, const uint8_t* bytes, size_t len, XQCalRequest** out) {
  *out = nullptr;
  if (XQStatus s = checkWire(&zel__request__descriptor, bytes, len)) return s;
  MessageArena arena{pool};
  ProtobufCAllocator alloc{messageAlloc, messageFree, &arena};
  Zel__Request* m = zel__request__unpack(&alloc, len, bytes);
  if (!m) return kCalBadMessage;
  Unpacker u{pool};
  auto* r = static_cast<XQCalRequest*>(poolAlloc(pool, sizeof(XQCalRequest)));
  if (r) {
    r->actionName = u.text(m->action_name);
    r->count = int64_t(m->n_parameters);
    r->params = u.list(m->parameters, m->n_parameters, 0);
  }
  if (u.tooDeep) return kCalBadMessage;
  if (!r || !u.ok) return kCalNoMemory;
  *out = r;
  return 0;
}

XQStatus unpackResponse(XQPool* pool, const uint8_t* bytes, size_t len, XQCalResponse** out) {
  *out = nullptr;
  if (XQStatus s = checkWire(&zel__response__descriptor, bytes, len)) return s;
  MessageArena arena{pool};
  ProtobufCAllocator alloc{messageAlloc, messageFree, &arena};
  Zel__Response* m = zel__response__unpack(&alloc, len, bytes);
  if (!m) return kCalBadMessage;
  Unpacker u{pool};
  auto* r = static_cast<XQCalResponse*>(poolAlloc(pool, sizeof(XQCalResponse)));
  if (r) {
    if (m->disposition) {
      auto* d = static_cast<XQCalDisposition*>(poolAlloc(pool, sizeof(XQCalDisposition)));
      if (d) {
        d->severity = m->disposition->severity;
        d->reason = m->disposition->reason;
        d->formattedStatus = u.text(m->disposition->formatted_status);
        d->debugText = u.text(m->disposition->debug_info);
        d->statusCode = m->disposition->status_code;
      }
      u.ok = u.ok && d;
      r->disposition = d;
    }
    r->resultCount = int64_t(m->n_results);
    r->results = u.list(m->results, m->n_results, 0);
    if (m->n_log_messages) {
      r->logs = static_cast<XQCalLogMessage**>(poolAlloc(pool, m->n_log_messages * sizeof(XQCalLogMessage*)));
      u.ok = u.ok && r->logs;
      for (size_t i = 0; u.ok && i < m->n_log_messages; ++i) {
        auto* l = static_cast<XQCalLogMessage*>(poolAlloc(pool, sizeof(XQCalLogMessage)));
        if (!l) {
          u.ok = false;
          break;
        }
        l->level = m->log_messages[i]->level;
        l->text = u.text(m->log_messages[i]->text);
        r->logs[i] = l;
      }
      r->logCount = int64_t(m->n_log_messages);
    }
    if (const Zel__Performance* p = m->performance) {
      auto* q = static_cast<XQCalPerformance*>(poolAlloc(pool, sizeof(XQCalPerformance)));
      if (q) {
        q->elapsedTime = p->elapsed_time, q->cpuUserTime = p->cpu_user_time, q->cpuSystemTime = p->cpu_system_time;
        q->dataMovementTime = double(p->data_movement_time);
        q->systemTotalMemory = p->system_total_memory, q->systemNodes = p->system_nodes;
        q->systemCores = p->system_cores, q->memory = p->memory, q->memoryOS = p->memory_os;
        q->memorySystem = p->memory_system, q->memoryQuota = p->memory_quota;
        q->dataMovementBytes = p->data_movement_bytes, q->rowsRead = p->rows_read, q->rowsWritten = p->rows_written;
      }
      u.ok = u.ok && q;
      r->performance = q;
    }
    r->updateFlags = m->updateflags;
  }
  if (u.tooDeep) return kCalBadMessage;
  if (!r || !u.ok) return kCalNoMemory;
  *out = r;
  return 0;
}

}  // namespace calrec
