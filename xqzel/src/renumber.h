// The renumbering of parameter indices in the log messages of a response
// whose status code lies in 2720000-2729999: each bracketed whole positive
// number is decremented in place, and a text whose number gets shorter
// closes up behind it.
#pragma once

#include "xq/nlsnum.h"
#include "xqcal.h"

namespace zel {

// Numbers are read and written through the given number services.
void renumberLogs(XQCalResponse* response, XQNumberServices* svc);

}  // namespace zel
