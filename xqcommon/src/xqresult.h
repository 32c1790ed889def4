// The option and result helpers both logging appenders link and export: a
// (name, value) pair of XQChar texts becomes a typed value by way of a static
// option table, held in an attribute record; lists of such records are dumped
// to a logger or a journal (secret options masked) and released.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/types.h"

// Type codes of an option row; 0 and codes above 12 count as String.
enum : uint32_t {
  RESULTS_INTEGER = 1,
  RESULTS_LONG = 2,
  RESULTS_SHORT = 3,
  RESULTS_FLOAT = 4,
  RESULTS_DOUBLE = 5,
  RESULTS_BYTES = 6,
  RESULTS_STRING = 7,
  RESULTS_BOOLEAN = 8,
  RESULTS_DICTIONARY = 9,
  RESULTS_UUID = 10,
  RESULTS_LEVEL = 11,
  RESULTS_NO_VALUE = 12,
};

// Statuses.
inline constexpr XQStatus RESULTS_QUOTE_UNCLOSED = 0x807FC1D0;  // insert: the quote's code point
inline constexpr XQStatus RESULTS_VALUE_MISSING = 0x807FC1D1;   // inserts: option name, type name
inline constexpr XQStatus RESULTS_VALUE_MISSING_NO_JNL = 0x807FC1D2;
inline constexpr XQStatus RESULTS_NOT_A_LEVEL = 0x807FC1D3;
inline constexpr XQStatus RESULTS_NO_SUCH_OPTION = 0x807FC1D4;
inline constexpr XQStatus RESULTS_DUMP_VALUE = 0x807FC1D7;      // inserts: code, value text
inline constexpr XQStatus RESULTS_NOT_IN_LIST = 0x807FC1D8;
inline constexpr XQStatus RESULTS_VALUE_MISSING_TYPED = 0x807FC1D9;  // for Integer and UUID options
inline constexpr XQStatus RESULTS_OUT_OF_RANGE = 0x803FC28E;
inline constexpr XQStatus RESULTS_NO_LOCALE = 0x803FC2BC;

struct ResultsOptionRow {
  const XQChar* name;  // not terminated
  uint64_t nameLen;
  uint32_t tag;
  uint32_t type;
  uint32_t canonical;
  uint32_t pad;
  const ResultsOptionRow* enumRows;  // type 9 only
  uint32_t enumCount;
  uint32_t pad2;
};
static_assert(sizeof(ResultsOptionRow) == 48);
static_assert(offsetof(ResultsOptionRow, tag) == 16);
static_assert(offsetof(ResultsOptionRow, enumRows) == 32);

struct ResultsValue {
  uint32_t type;
  uint32_t code;
  union {
    int32_t i32;
    int64_t i64;
    int16_t i16;
    float f32;
    double f64;
    uint8_t boolean;
    uint8_t uuid[16];
    uint32_t level;
    struct {
      const void* data;
      int64_t length;
    } bytes;
  } value;
  const XQChar* text;
  int64_t textLen;
};
static_assert(sizeof(ResultsValue) == 40);
static_assert(offsetof(ResultsValue, value) == 8);
static_assert(offsetof(ResultsValue, text) == 24);

struct ResultsAttribute {
  XQChar* name;  // NUL-terminated copy
  int64_t nameLen;
  uint32_t tag;
  int32_t count;
  ResultsValue** values;
};
static_assert(sizeof(ResultsAttribute) == 32);

struct ResultsEntry {
  XQChar* name;
  int64_t nameLen;
  uint32_t tag;
  int32_t count;
  ResultsAttribute** attributes;
  void* extra;  // released with the entry
};
static_assert(sizeof(ResultsEntry) == 40);

extern "C" {
XQ_EXPORT const ResultsOptionRow* resultsFindEntry(const ResultsOptionRow* rows, int32_t count, uint8_t exact,
                                                   const XQChar* name, int64_t nameLen);
XQ_EXPORT XQStatus resultsLookup2(XQLocale* locale, const XQChar* name, int64_t nameLen, const XQChar* value,
                                  int64_t valueBytes, const ResultsOptionRow* rows, int32_t count, uint8_t exact,
                                  uint32_t* tag, ResultsValue* out);
// A value that opens with a quote loses it only together with the same
// quote at its end; a lone quote character is 0x807FC1D0.
XQ_EXPORT XQStatus resultsLookupOption(XQLocale* locale, XQPool* pool, const ResultsOptionRow* rows, int32_t count,
                                       const XQChar* name, int64_t nameLen, const XQChar* value, int64_t valueChars,
                                       uint8_t canonical, uint8_t* present, ResultsAttribute** attribute,
                                       XQJnl* jnl);
// Dump lines: an entry's (entry status; tag, name length, name), an
// attribute's (attribute status; tag, name length, name), a value's
// (0x807FC1D7; code, text length, text), as int, int, XQChar* inserts.
XQ_EXPORT void resultsDumpLogger(ResultsEntry** list, XQStatus entryStatus, XQStatus attributeStatus,
                                 int32_t secretCount, const uint32_t* secretTags, XQLogger* logger, int32_t level);
XQ_EXPORT XQStatus resultsDump2(ResultsEntry** list, XQStatus entryStatus, XQStatus attributeStatus,
                                int32_t secretCount, const uint32_t* secretTags, XQJnl* jnl);
XQ_EXPORT void resultsDestroy(XQPool* pool, ResultsEntry** list);
XQ_EXPORT void resultsEntryDestroy(XQPool* pool, ResultsEntry* entry);
XQ_EXPORT void resultsAttributeDestroy(XQPool* pool, ResultsAttribute* attribute);
}

// Internal to the library (and its tests).
XQStatus resultsCoerceValue(XQLocale* locale, const ResultsOptionRow* row, uint8_t exact, const XQChar* value,
                            int64_t valueBytes, ResultsValue* out);
