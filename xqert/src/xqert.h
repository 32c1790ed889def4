// The release-toggle extension: named on/off switches kept in the kernel's
// name-value store, so every module of the process sees the same value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xq/status.h"

namespace ert {

// Statuses. Inserts: the toggle name as XQChar text ("%s"), its length
// ("%d"), the logger name and the record name as UTF-8 text ("%hs").
inline constexpr XQStatus kNotLoaded = 0x98BFF0CC;
inline constexpr XQStatus kToggleEnabled = 0x98BFF0CD;   // name
inline constexpr XQStatus kNoLogger = 0x98BFF0D0;        // logger name
inline constexpr XQStatus kNoPool = 0x98BFF0D1;
inline constexpr XQStatus kNoRecord = 0x98BFF0D2;        // "priv" or "pub"
inline constexpr XQStatus kToggleDisabling = 0x98BFF0D3; // name
inline constexpr XQStatus kNameTooLong = 0x98BFF0D4;     // name, length
inline constexpr XQStatus kNameUnlike = 0x98BFF0D5;      // name as given

struct ErtPrivate {
  XQPool* pool;
  XQLogger* logger;
};
static_assert(sizeof(ErtPrivate) == 16);

struct ErtExtension;
typedef XQStatus (*ToggleSetFn)(ErtExtension*, const XQChar* name, XQJnl*);
typedef int32_t (*ToggleQueryFn)(ErtExtension*, const XQChar* name, XQJnl*);
typedef int32_t (*ToggleQueryNFn)(ErtExtension*, const XQChar* name, int64_t length);

struct ErtExtension {
  XQ_EXT_S hdr;
  ErtPrivate* priv;                       // word 9
  ToggleSetFn enableReleaseToggle;        // word 10
  ToggleSetFn disableReleaseToggle;       // word 11
  ToggleQueryFn releaseToggleIsEnabled;   // word 12
  ToggleQueryNFn releaseToggleIsEnabledN; // word 13
};
static_assert(sizeof(ErtExtension) == 112);
static_assert(offsetof(ErtExtension, priv) == 72 && offsetof(ErtExtension, enableReleaseToggle) == 80 &&
              offsetof(ErtExtension, releaseToggleIsEnabledN) == 104);

// Toggle names are copied into a buffer of this many characters, the
// terminator included.
inline constexpr int64_t kNameBufferChars = 1000;

}  // namespace ert
