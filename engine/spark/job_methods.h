// The job methods as data: each row names a Java setter, its signature, its
// place in the look-up and in the calls, and where in the run parameters its
// value lies and what kind of value it is. One table serves Job and JobOQA.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "xq/types.h"

struct SparkCallContext;

enum class JobValueKind : uint8_t {
  None,          // looked up, never called
  Text,          // a text at `field`, set when not null
  ProgramText,   // a text at `subfield` of the program files at `field`; none without the files
  Int32,         // set when above 0
  Int64Clamped,  // set when above 0, a value beyond 32 bits as the largest int
  Flag,          // a byte: the setter without argument when not 0
  Bytes,         // bytes at `field`, their count at `subfield`; an exception is reported and cleared
  TextList,      // texts at `field`, their count at `subfield`: one call per text given
};

struct JobMethodRow {
  const char* name;
  const char* signature;
  int lookUp;  // 1-based; two rows of one method share it
  int call;    // 1-based; 0 for a method never called
  JobValueKind kind;
  size_t field;
  size_t subfield;
};

// A table with its two orders worked out: lookUp[i] is the row looked up
// i-th (the first row of its method), callOrder[c] the row called c-th.
inline constexpr int kMaxJobRows = 64;
struct JobMethodTable {
  const JobMethodRow* rows;
  int methods;
  int calls;
  int lookUp[kMaxJobRows];
  int callOrder[kMaxJobRows];
};

template <size_t Rows, int Methods>
constexpr JobMethodTable makeJobMethodTable(const JobMethodRow (&rows)[Rows]) {
  static_assert(Rows <= size_t(kMaxJobRows));
  JobMethodTable t{rows, Methods, 0, {}, {}};
  for (int m = 1; m <= Methods; ++m) {
    int found = -1;
    for (size_t r = 0; r < Rows && found < 0; ++r)
      if (rows[r].lookUp == m) found = int(r);
    t.lookUp[m - 1] = found;
  }
  for (int c = 1; c <= int(Rows); ++c)
    for (size_t r = 0; r < Rows; ++r)
      if (rows[r].call == c) t.callOrder[t.calls++] = int(r);
  return t;
}

// The methods of the table looked up in the context's job class (JobOQA for
// the adapter's contexts) into slots, in look-up order: false at the first
// missing one, after its note.
bool findJobMethods(SparkCallContext* ctx, JNIEnv* env, const JobMethodTable& table, jmethodID* slots);
// One job method of the context's job class, or null after its note.
jmethodID getJobMethodID(SparkCallContext* ctx, JNIEnv* env, const char* name, const char* signature);
// The record's settings to the context's current job in call order, then
// its custom properties to the SparkClient object. It stops at the first
// exception left pending, which the caller reports.
void setJobArguments(const void* record, JNIEnv* env, SparkCallContext* ctx, const JobMethodTable& table,
                     const jmethodID* slots);
// A 64-bit setting as Java's int: a value beyond it as the largest int, 0
// for a value at or below 0 (not set).
int32_t jobInt(int64_t value);
// The submission of the record's job on the context: 0 or 0xFFFFFFFF.
XQStatus submitJob(const void* record, SparkCallContext* ctx, const JobMethodTable& table, jmethodID* slots);
