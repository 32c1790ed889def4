// The instance's connect and command timeouts.
#include "xqredis.h"

namespace {

// A timeout of nothing at all would make every connect or command fail at once.
constexpr struct timeval kDefaultTimeout = {1, 500000};

XQStatus saveTimeout(struct timeval& field, const struct timeval* tv) {
  if (tv) field = *tv;
  if (field.tv_sec == 0 && field.tv_usec == 0) field = kDefaultTimeout;
  return 0;
}

}  // namespace

extern "C" {

XQStatus redisSaveConnectTimeout(RedisInstance* inst, XQJnl*, const struct timeval* tv) {
  return inst ? saveTimeout(inst->connectTimeout, tv) : 0;
}

XQStatus redisSaveCommandTimeout(RedisInstance* inst, XQJnl*, const struct timeval* tv) {
  return inst ? saveTimeout(inst->commandTimeout, tv) : 0;
}

}  // extern "C"
