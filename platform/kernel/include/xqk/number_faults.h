// Host API of the stand-in kernel: steers the number services' reading and
// writing of a real number, so that tests reach the answers the host's C
// library never gives (such as a value that could not be kept exactly).
#pragma once

#include "xq/types.h"

namespace xqk {

// The n-th real-number read from now (from XQChar or UTF-8 text) stores the
// value it read and answers `status`; later reads answer as before. It stays
// armed until that read (clearFaults leaves it); a status of 0 disarms it.
void answerRealRead(XQStatus status, int nth = 1);
// The same for the n-th real number written as text (XQChar or UTF-8, in
// the double formatters' form): it writes what it would and answers status.
void answerRealWrite(XQStatus status, int nth = 1);

}  // namespace xqk
