// Faults and variants that tests ask of a stand-in through the kernel's
// name-value store.
#pragma once

#include <string>

#include "xq/kernel.h"

namespace xqso {

// The number the kernel option `name` holds, or 0.
inline int32_t optionValue(XQHndlp h, const char32_t* name) {
  int32_t value = 0;
  size_t size = sizeof value;
  auto get = h ? xq::service<xq::NameValueGetFn>(h, xq::K_NAME_VALUE_GET) : nullptr;
  const auto length = int64_t(std::char_traits<char32_t>::length(name));
  if (!get || get(h, reinterpret_cast<const XQChar*>(name), length, xq::NV_INT32, &value, &size) != 0) return 0;
  return value;
}

// Whether the kernel option `name` holds the number 1.
inline bool optionIsOne(XQHndlp h, const char32_t* name) {
  int32_t value = 0;
  size_t size = sizeof value;
  auto get = xq::service<xq::NameValueGetFn>(h, xq::K_NAME_VALUE_GET);
  const auto length = int64_t(std::char_traits<char32_t>::length(name));
  return get && get(h, reinterpret_cast<const XQChar*>(name), length, xq::NV_INT32, &value, &size) == 0 && value == 1;
}

// A countdown kept in the kernel option `name`: a test sets it to n and the
// n-th call from then on is told to fail (true); each call counts it down.
inline bool countdownHits(XQHndlp h, const char32_t* name) {
  const auto len = int64_t(std::char_traits<char32_t>::length(name));
  const auto* wide = reinterpret_cast<const XQChar*>(name);
  int32_t value = 0;
  size_t size = sizeof value;
  auto get = xq::service<xq::NameValueGetFn>(h, xq::K_NAME_VALUE_GET);
  auto set = xq::service<xq::NameValueSetFn>(h, xq::K_NAME_VALUE_SET);
  if (!get || !set || get(h, wide, len, xq::NV_INT32, &value, &size) != 0 || value <= 0) return false;
  const int32_t next = value - 1;
  set(h, wide, len, 1, xq::NV_INT32, &next, sizeof next, 0, 0);
  return value == 1;
}

}  // namespace xqso
