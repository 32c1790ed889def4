// The locale-data modules: one code, each module with its own records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"

// A counted text: 7-bit ASCII, any other character written "<U" + four or
// more upper-case hexadecimal digits + ">", the length counting the written
// form. An absent text has length 0 and a null pointer.
struct LocaleDataString {
  uint64_t length;
  const char* text;
};
static_assert(sizeof(LocaleDataString) == 16);

enum : int { LOCALE_DATA_FIELDS = 213 };

// Fields of a record (see the generator for where each comes from):
//   0 locale display name, 1 language name, 2 the module's language code,
//   3 country name, 4 and 5 the key's language and country or region code,
//   6 date order (MDY, DMY, YMD), 7 paper size (LETTER, A4),
//   8-38 date, date-time and time patterns in the "%" notation,
//   39-86 month names (abbreviated, full; format set, then stand-alone set),
//   87-114 weekday names from Sunday (the same four sets),
//   115-130 quarter names (the same four sets), 131 and 132 AM and PM,
//   133 date separator, 134 first day of the week ("0" Sunday, "1" Monday,
//   "6" Saturday), 135 and 136 currency code and symbol, 137-139 currency
//   decimal separator, grouping separator and group size, 141 currency minus
//   sign, 142-149 currency options (minimum and maximum fraction digits,
//   symbol before the number, blank between symbol and number, negative
//   amounts in parentheses, minus sign after the number, grouping used,
//   digits other than 0-9), 150 and 151 accounting and currency patterns,
//   152-154 decimal separator, grouping separator and group size, 156 minus
//   sign, 157-162 number options (negatives in parentheses, minus sign after
//   the number, minimum fraction digits, digits other than 0-9, minimum
//   integer digits, grouping used), 163 and 164 positive and negative decimal
//   patterns, 165 and 166 positive and negative percent patterns, 167 and 168
//   paper height and width in millimetres, 169 and 170 the language and
//   country whose data the record carries, 171 script code, 172-192 further
//   date and time patterns. Fields 140, 155 and 193-212 are absent.
struct LocaleDataRecord {
  LocaleDataString field[LOCALE_DATA_FIELDS];
};
static_assert(sizeof(LocaleDataRecord) == 213 * 16);

typedef XQStatus (*NLSLocaleDataLSFn)(const LocaleDataRecord** record, const XQChar* key, int64_t keyLength);

// The module names are all "localedata_" + two letters.
enum : size_t { LOCALE_DATA_NAME_CHARS = 13 };

struct LocaleDataHandle {
  XQ_EXT_S hdr;  // LSDBReqVersion 9.1.1, LSDBVersion 9.0.0, NLSLSDBDestroy
  XQPool* pool;
  XQChar name[LOCALE_DATA_NAME_CHARS + 1];  // the module's name and a terminating zero
  NLSLocaleDataLSFn NLSLocaleDataLS;
};
static_assert(offsetof(LocaleDataHandle, pool) == 72);
static_assert(offsetof(LocaleDataHandle, name) == 80);
static_assert(offsetof(LocaleDataHandle, NLSLocaleDataLS) == 136);
static_assert(sizeof(LocaleDataHandle) == 144);

// The handle's pool is made with these flags.
enum : uint32_t { LOCALE_DATA_POOL_FLAGS = 0x800000 };

namespace xqdata {
struct LocaleTable {
  const LocaleDataRecord* records;
  uint64_t count;
};
// The records of this module, defined beside its entry.
LocaleTable moduleLocaleTable();
// The entry of a locale-data module named `name`.
XQ_EXT_S* openLocaleData(XQHndlp parent, XQJnl* jnl, const char* name);
// The look-up over a table, for the module's NLSLocaleDataLS.
XQStatus findLocaleRecord(const LocaleTable& table, const LocaleDataRecord** record, const XQChar* key,
                          int64_t keyLength);
}  // namespace xqdata
