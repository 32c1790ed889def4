// XQChar text kept alive for a broker client block.
#pragma once

#include <string>

#include "xqebrel.h"

namespace xqtest {

struct Text {
  std::u32string s;
  XQEbrelText t() const { return {reinterpret_cast<const XQChar*>(s.data()), static_cast<int64_t>(s.size())}; }
};

}  // namespace xqtest
