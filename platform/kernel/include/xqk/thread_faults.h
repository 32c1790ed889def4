// Host API of the stand-in kernel: allocation faults that only the calling
// thread meets. Tests whose threads play separate processes arm one member
// without the others' allocations counting towards it.
#pragma once

namespace xqk {

// The n-th pool allocation made on the calling thread from now fails; other
// threads allocate as before. 0 disarms it; clearFaults, which may run on
// another thread, leaves it. The process-wide countdown of failAllocation
// runs beside it.
void failAllocationOnThisThread(int nth);

}  // namespace xqk
