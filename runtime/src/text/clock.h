// Inner parts of the clock functions that tests reach directly.
#pragma once

#include <cstdint>

namespace xq::text {

// Writes the clock stamp "[HH:MM:SS] " (11 characters, no terminator); the
// seconds are truncated.
void formatClockStamp(int32_t hour, int32_t minute, double seconds, char stamp[11]);
// The reading at which bkztod last called the kernel's clock tick.
int64_t lastTick();
void setLastTick(int64_t seconds);

}  // namespace xq::text
