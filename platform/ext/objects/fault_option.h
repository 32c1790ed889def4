// Faults and variants that tests ask of a stand-in through the kernel's
// name-value store.
#pragma once

#include <string>

#include "xq/kernel.h"

namespace xqso {

// Whether the kernel option `name` holds the number 1.
inline bool optionIsOne(XQHndlp h, const char32_t* name) {
  int32_t value = 0;
  size_t size = sizeof value;
  auto get = xq::service<xq::NameValueGetFn>(h, xq::K_NAME_VALUE_GET);
  const auto length = int64_t(std::char_traits<char32_t>::length(name));
  return get && get(h, reinterpret_cast<const XQChar*>(name), length, xq::NV_INT32, &value, &size) == 0 && value == 1;
}

}  // namespace xqso
