// Diagnostic records of table-services handles written to a journal, and
// the statuses the adapter's table-services modules write.
#pragma once

#include "xq/kernel.h"
#include "xqedcm.h"

namespace xqts {

inline constexpr XQStatus kDbConnError = 0x9ABFE03F;         // the connect failed
inline constexpr XQStatus kNotAModelTable = 0x9ABFE044;      // schema, table (%hs.%hs)
inline constexpr XQStatus kConnectFailed = 0x9ABFE061;       // server, user, database (%U.*s)
inline constexpr XQStatus kFailedToPublish = 0x9ABFE062;     // table (%U.*s)
inline constexpr XQStatus kModelPublishError = 0x9ABFE08F;
inline constexpr XQStatus kModelTableMismatch = 0x9ABFE090;  // table (%hs)

// The severity of a record's state (5 XQChar, or null) as the universal
// publisher writes it: 0 missing or empty, 1 class "00", 2 "02", 3 "01",
// 4 any other.
int32_t publishSeverity(const XQChar* state);
// As the table-services back ends write it: 2 empty or class "00" or "02",
// 3 "01", 4 any other.
int32_t backendSeverity(const XQChar* state);

// Writes the handle's records from the last to the first, each text as
// "%.*s" at the severity the rule gives, each followed by a flush. A record
// that cannot be read ends the loop; with writeFailure its status is first
// written at severity 4.
void checkMessages(XqtsHandle* handle, XQJnl* jnl, int32_t (*severity)(const XQChar*), bool writeFailure);

// Operation codes of dumpMessages: the step whose records are written.
inline constexpr int32_t kDumpConnect = 41;  // skips what a connect leaves as information
inline constexpr int32_t kDumpCreate = 11;
inline constexpr int32_t kDumpExecute = 12;
inline constexpr int32_t kDumpRowCount = 20;
inline constexpr int32_t kDumpStatement = 1001;

// Records 1, 2, ... until the record call fails; see DumpMessagesToJnl.
XQStatus dumpMessages(int32_t operation, XqtsHandle* handle, XQJnl* jnl, XQStatus status);

}  // namespace xqts
