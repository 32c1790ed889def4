// Format handlers, and date-times written with the session's zone offset.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "xq/ext.h"
#include "zelz.h"

namespace {

constexpr uint32_t HANDLER_FLAGS = 0x150200;
constexpr int32_t HANDLER_ENCODING = 20;
constexpr size_t ZONE = 6;            // sign, hours, ":", minutes
constexpr int64_t DATETIME = 19;      // E8601DT.
constexpr int64_t DTZ_CAPACITY = 26;  // the date-time, the zone and the NUL

// The date-time handler: "nevo", its destroy function in word 2.
struct DTZ {
  uint64_t eyecatcher;
  void* reserved;
  XQStatus (*destroy)(void*);
  // Borrowed from the session context and used again for formatting and release, so it must
  // outlive the handler.
  XQFormatService* service;
  void* dateTime;
  char zone[8];
};
// The layout is fixed because the destroy function is expected at byte 16; moving or resizing a
// member breaks the build here.
static_assert(sizeof(DTZ) == 48);
static_assert(offsetof(DTZ, destroy) == 16);

}  // namespace

extern "C" {

void* fmtInstCreate(void* owner) {
  auto* o = static_cast<XQFormatOwner*>(owner);
  return o->service->createInstance(owner);
}

void fmtInstDestroy(void* owner, void* instance) {
  auto* o = static_cast<XQFormatOwner*>(owner);
  o->service->destroyInstance(owner, instance);
}

void* zelzCreateXQEWH(XQFormatOwner* owner, XQHandlerFactory* factory, uint32_t flags) {
  if (!owner || !factory) return nullptr;
  XQHandlerDesc desc{};
  desc.flags = flags | HANDLER_FLAGS;
  desc.encoding = HANDLER_ENCODING;
  desc.owner = owner;
  desc.create = fmtInstCreate;
  desc.destroy = fmtInstDestroy;
  // The owner's option is a negative one, so the flag is 1 unless that bit is set.
  desc.instanceFlag = (owner->options & XQ_OWNER_NO_INSTANCE_FLAG) ? 0 : 1;
  desc.size = owner->service->recordCount(owner) * owner->recordSize;
  return factory->create(factory, &desc);
}

XQStatus destroyDTZ(void* handler) {
  auto* d = static_cast<DTZ*>(handler);
  if (!d) return 0;
  // The format handle goes back to the service that found it, and this must happen before the
  // block holding both pointers is freed.
  if (d->dateTime) d->service->release(d->service, d->dateTime);
  std::free(d);
  return 0;
}

void* zelzGetDTZ(XQSessionContext* ctx) {
  if (!ctx || !ctx->formats) return nullptr;
  auto* d = static_cast<DTZ*>(std::calloc(1, sizeof(DTZ)));
  if (!d) return nullptr;
  d->eyecatcher = XQ_EYECATCHER;
  d->destroy = destroyDTZ;
  d->service = ctx->formats;
  int64_t offset = 0;
  // Without an option service, or when nothing is stored, the offset stays 0 and the sign is "+".
  if (ctx->options && ctx->options->getInt) ctx->options->getInt(ctx->options, "tzoffset", &offset);
  // The zone: the sign, then the absolute offset in the TIME format
  // (hours:minutes), a leading blank written as "0".
  d->zone[0] = offset < 0 ? '-' : '+';
  void* time = d->service->find(d->service, "TIME", static_cast<int32_t>(ZONE - 1));
  char hhmm[16] = {};
  int64_t n = 0;
  // The text must be exactly 5 characters because that many are copied behind the sign. A negative
  // offset whose text is " 5:00" ends up as "-05:00".
  if (!time || d->service->format(d->service, time, std::fabs(static_cast<double>(offset)), hhmm, sizeof hhmm, &n) != 0 ||
      n != static_cast<int64_t>(ZONE - 1)) {
    if (time) d->service->release(d->service, time);
    std::free(d);
    return nullptr;
  }
  // The TIME format is needed only for building the zone, which is fixed from here on: a later
  // change of the option does not reach this handler.
  d->service->release(d->service, time);
  std::memcpy(d->zone + 1, hhmm, ZONE - 1);
  if (d->zone[1] == ' ') d->zone[1] = '0';
  d->dateTime = d->service->find(d->service, "E8601DT", static_cast<int32_t>(DATETIME));
  if (!d->dateTime) {
    std::free(d);
    return nullptr;
  }
  return d;
}

XQStatus zelzFormatDTZ(void* handler, char* buf, int64_t cap, int64_t* outLen, double value) {
  if (outLen) *outLen = 0;
  // Checked before anything is written, so with this status buf is untouched. The text has 25
  // characters, and a capacity of 25 is refused for want of the NUL.
  if (cap < DTZ_CAPACITY) return ZELZ_DTZ_SMALL;
  auto* d = static_cast<DTZ*>(handler);
  // NaN is not an error: it gives an empty text, length 0 and status 0.
  if (std::isnan(value)) {
    buf[0] = '\0';
    return 0;
  }
  int64_t n = 0;
  const XQStatus rc = d->service->format(d->service, d->dateTime, value, buf, cap, &n);
  if (rc != 0) {
    buf[0] = '\0';
    return rc;
  }
  // The zone is copied to a fixed position, so a text of another length would be overwritten or
  // leave a gap before it.
  if (n != DATETIME) {
    buf[0] = '\0';
    return ZELZ_INVALID;
  }
  // The zone is only appended; the value itself is not shifted by the offset.
  std::memcpy(buf + DATETIME, d->zone, ZONE);
  buf[DATETIME + ZONE] = '\0';
  if (outLen) *outLen = DATETIME + ZONE;
  return 0;
}

}  // extern "C"
