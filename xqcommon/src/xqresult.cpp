// Option look-up and coercion, and the dumps and releases of result lists.
#include "xqresult.h"

#include <cstring>

#include "xq/chars.h"
#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/nls.h"
#include "xq/nlsnum.h"
#include "xq/status.h"
#include "xq/uuid.h"

using namespace xq;

namespace {

// Indexed by type code. Codes 0, 6 (bytes), 11 (level) and 12 (no value) have no name, so
// resultsLookupOption must keep those codes away from the journal insert it takes from here.
const char* const kTypeNames[] = {nullptr,  "Integer", "Long",    "Short",      "Float", "Double", nullptr,
                                  "String", "Boolean", "Dictionary", "UUID",  nullptr,  nullptr};

// The result lies in 1 to 12, which is what lets it index kTypeNames: 0 and 13 both become 7
// (String), while 12 stays 12.
uint32_t effectiveType(uint32_t type) { return type == 0 || type > RESULTS_NO_VALUE ? RESULTS_STRING : type; }

// Callers rely on the zero fill: copyText writes no terminator of its own, and a half-built
// attribute can be released because its unset pointers are null.
void* poolAlloc(XQPool* pool, size_t size) { return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, size, POOL_ZERO_FILL); }
void poolFree(XQPool* pool, void* block) {
  if (block) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
}

// Allocates one character more than the text, and the zero fill makes that last one the
// terminator. A text of 0 characters gives an empty, non-null copy, so null means only that the
// allocation failed.
XQChar* copyText(XQPool* pool, const XQChar* text, int64_t chars) {
  auto* copy = static_cast<XQChar*>(poolAlloc(pool, static_cast<size_t>(chars + 1) * sizeof(XQChar)));
  if (copy && chars > 0) std::memcpy(copy, text, static_cast<size_t>(chars) * sizeof(XQChar));
  return copy;
}

// Folds only the text to upper case, so the word must be given in upper case. The lengths must
// agree exactly: "yes" matches "YES", but "yes " does not.
bool equalsAscii(const XQChar* text, int64_t chars, const char* word) {
  const size_t n = std::strlen(word);
  if (chars != static_cast<int64_t>(n)) return false;
  for (size_t i = 0; i < n; ++i) {
    XQChar c = text[i];
    if (c >= 'a' && c <= 'z') c -= 32;
    if (c != static_cast<unsigned char>(word[i])) return false;
  }
  return true;
}

// Parses the text with the kernel's number services under the locale (an
// "en_US" locale made for the call when none is given).
template <class Parse>
XQStatus withNumberServices(XQLocale* locale, Parse parse) {
  // A null handle leaves nls null. The call then ends with RESULTS_NO_LOCALE if no locale was
  // given, and with XQS_NO_NLS if one was.
  XQHndlp h = Exported_XQHandle;
  void** nls = h ? serviceData<void*>(h, K_NLS) : nullptr;
  XQLocale* made = nullptr;
  if (!locale) {
    auto byName = nls ? reinterpret_cast<NlsLocaleByNameFn>(nls[NLS_LOCALE_BY_NAME]) : nullptr;
    static const char32_t kEnUs[] = U"en_US";
    made = byName ? byName(reinterpret_cast<XQNLS*>(nls), reinterpret_cast<const XQChar*>(kEnUs), 5, h) : nullptr;
    if (!made) return RESULTS_NO_LOCALE;
  }
  XQNumberServices* num = nls ? slotFn<NlsNumberServicesFn>(nls, NLS_NUMBER_SERVICES)(reinterpret_cast<XQNLS*>(nls))
                              : nullptr;
  XQStatus rc = num ? parse(num) : XQS_NO_NLS;
  // Only the locale made for this call is destroyed; one passed in still belongs to the caller.
  if (made) destroyObject(made);
  return rc;
}

XQStatus parseInteger(XQLocale* locale, const XQChar* text, int64_t chars, int64_t* out) {
  return withNumberServices(locale, [&](XQNumberServices* num) {
    auto fn = reinterpret_cast<NumParseLongFn>(num->slot[NUM_PARSE_LONG_FIELD]);
    return fn(num, text, chars, 0, out, nullptr);
  });
}

XQStatus parseDecimal(XQLocale* locale, const XQChar* text, int64_t chars, double* out) {
  return withNumberServices(locale, [&](XQNumberServices* num) -> XQStatus {
    auto fn = reinterpret_cast<NumParseDoubleFn>(num->slot[NUM_PARSE_DOUBLE]);
    // Takes the count of characters the parser used, so that trailing blanks pass and other
    // leftovers do not. If it stops after 3 characters, "1.5  " is accepted once the blanks are
    // skipped, but "1.5x" ends at 3 of 4 and answers XQS_NO_NUMBER.
    int64_t used = 0;
    XQStatus rc = fn(num, text, chars, out, &used);
    if (rc != 0) return rc;
    while (used < chars && text[used] == ' ') ++used;
    return used == chars ? 0 : XQS_NO_NUMBER;
  });
}

// The position is the level's number, so the order is part of the contract: "INFO" yields 4. The
// search in resultsCoerceValue has the count of nine written out and must change with this table.
const char* const kLevels[] = {"NULL", "ALL", "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "OFF"};

}  // namespace

extern "C" {

// The first matching row in table order wins. The result points into the caller's table and is not
// to be released.
const ResultsOptionRow* resultsFindEntry(const ResultsOptionRow* rows, int32_t count, uint8_t exact,
                                         const XQChar* name, int64_t nameLen) {
  if (!rows || count < 1 || !name) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const ResultsOptionRow& r = rows[i];
    // Comparing the lengths first keeps the memcmp below within both names, as row names carry no
    // terminator.
    if (static_cast<int64_t>(r.nameLen) != nameLen) continue;
    const bool same = exact ? std::memcmp(r.name, name, static_cast<size_t>(nameLen) * sizeof(XQChar)) == 0
                            : xqzseqn(r.name, nameLen, name, nameLen) != 0;
    if (same) return &r;
  }
  return nullptr;
}

// Both outputs are cleared before the search, so a failed look-up leaves tag 0 and type 0. With no
// value or no out, only the tag is answered. Note the units: nameLen counts characters, valueBytes
// counts bytes.
XQStatus resultsLookup2(XQLocale* locale, const XQChar* name, int64_t nameLen, const XQChar* value,
                        int64_t valueBytes, const ResultsOptionRow* rows, int32_t count, uint8_t exact,
                        uint32_t* tag, ResultsValue* out) {
  if (tag) *tag = 0;
  if (out) out->type = 0;
  const ResultsOptionRow* row = resultsFindEntry(rows, count, exact, name, nameLen);
  if (!row) return RESULTS_NO_SUCH_OPTION;
  if (tag) *tag = row->tag;
  if (!value || !out) return 0;
  return resultsCoerceValue(locale, row, exact, value, valueBytes, out);
}

}  // extern "C"

// Nothing is copied here: out->text, or the byte block, points at the caller's value, which must
// live as long as out. The text is set before any step that can fail, so resultsAttributeDestroy
// also finds the copy behind a failed conversion.
XQStatus resultsCoerceValue(XQLocale* locale, const ResultsOptionRow* row, uint8_t exact, const XQChar* value,
                            int64_t valueBytes, ResultsValue* out) {
  const int64_t chars = valueBytes / static_cast<int64_t>(sizeof(XQChar));
  out->type = 0;
  out->text = value;
  out->textLen = chars;
  const uint32_t type = effectiveType(row->type);
  switch (type) {
    case RESULTS_INTEGER:
    case RESULTS_LONG:
    case RESULTS_SHORT: {
      int64_t v = 0;
      XQStatus rc = parseInteger(locale, value, chars, &v);
      if (rc != 0) return rc;
      if (type == RESULTS_INTEGER) {
        // The narrowed number is stored before the range check, so on RESULTS_OUT_OF_RANGE the
        // field holds a cut value and type is still 0. As a Short, 40000 would leave -25536 there.
        out->value.i32 = static_cast<int32_t>(v);
        if (v < INT32_MIN || v > INT32_MAX) return RESULTS_OUT_OF_RANGE;
      } else if (type == RESULTS_SHORT) {
        out->value.i16 = static_cast<int16_t>(v);
        if (v < INT16_MIN || v > INT16_MAX) return RESULTS_OUT_OF_RANGE;
      } else {
        out->value.i64 = v;
      }
      break;
    }
    case RESULTS_FLOAT:
    case RESULTS_DOUBLE: {
      double d = 0;
      XQStatus rc = parseDecimal(locale, value, chars, &d);
      if (rc != 0) return rc;
      if (type == RESULTS_FLOAT)
        out->value.f32 = static_cast<float>(d);
      else
        out->value.f64 = d;
      break;
    }
    case RESULTS_BYTES:
      // The block is the same memory as the text. The text pointer must be cleared, since
      // resultsAttributeDestroy releases both and would otherwise free the block twice.
      out->value.bytes.data = value;
      out->value.bytes.length = valueBytes;
      out->text = nullptr;
      out->textLen = 0;
      break;
    case RESULTS_BOOLEAN:
      // No text fails here: whatever is not one of these four words, the empty text included, is
      // false.
      out->value.boolean = equalsAscii(value, chars, "TRUE") || equalsAscii(value, chars, "YES") ||
                                   equalsAscii(value, chars, "ON") || equalsAscii(value, chars, "1")
                               ? 1
                               : 0;
      break;
    case RESULTS_DICTIONARY: {
      // The value is looked up as a name among the row's enum rows, and the tag found goes to
      // out->code. The same text is then converted by the type of that enum row, so out->type ends
      // up as the enum row's type, not RESULTS_DICTIONARY. A miss gets its own status to tell a
      // bad value from an unknown option.
      XQStatus rc = resultsLookup2(locale, value, chars, value, valueBytes, row->enumRows,
                                   static_cast<int32_t>(row->enumCount), exact, &out->code, out);
      return rc == RESULTS_NO_SUCH_OPTION ? RESULTS_NOT_IN_LIST : rc;
    }
    case RESULTS_UUID: {
      // The length is tested first, so the hyphen positions are read only when all 36 characters
      // are there.
      if (chars != 36 || value[8] != '-' || value[13] != '-' || value[18] != '-' || value[23] != '-')
        return XQS_INVALID;
      XQStatus rc = xqStrToUuid(value, out->value.uuid);
      if (rc != 0) return rc;
      break;
    }
    case RESULTS_LEVEL: {
      // Bounds the copy into upper, which holds five characters, the length of the longest names
      // such as "TRACE". An empty text passes this test but matches no name.
      if (chars > 5) return RESULTS_NOT_A_LEVEL;
      XQChar upper[5];
      std::memcpy(upper, value, static_cast<size_t>(chars) * sizeof(XQChar));
      xqzstup(upper, chars);
      uint32_t level = 0;
      while (level < 9 && !equalsAscii(upper, chars, kLevels[level])) ++level;
      if (level == 9) return RESULTS_NOT_A_LEVEL;
      out->value.level = level;
      break;
    }
    default:  // String, no value
      break;
  }
  // Set last, so a type other than 0 means the conversion succeeded. The dictionary case returns
  // earlier, with the type set by the nested call.
  out->type = type;
  return 0;
}

extern "C" {

// Also takes a half-built attribute, as resultsLookupOption hands it over on failure: a missing
// name, values array or single value is skipped.
void resultsAttributeDestroy(XQPool* pool, ResultsAttribute* a) {
  if (!pool || !a) return;
  poolFree(pool, a->name);
  if (a->values) {
    for (int32_t i = 0; i < a->count; ++i) {
      ResultsValue* v = a->values[i];
      if (!v) continue;
      // For other types the union holds no pointer, so the block may be released only under this
      // type code.
      if (v->type == RESULTS_BYTES) poolFree(pool, const_cast<void*>(v->value.bytes.data));
      poolFree(pool, const_cast<XQChar*>(v->text));
      poolFree(pool, v);
    }
    poolFree(pool, a->values);
  }
  poolFree(pool, a);
}

// Owns its attributes, name and extra block, all from the same pool. Null slots among the
// attributes do no harm, because count alone bounds the loop.
void resultsEntryDestroy(XQPool* pool, ResultsEntry* e) {
  if (!pool || !e) return;
  if (e->attributes) {
    for (int32_t i = 0; i < e->count; ++i) resultsAttributeDestroy(pool, e->attributes[i]);
    poolFree(pool, e->attributes);
  }
  poolFree(pool, e->name);
  poolFree(pool, e->extra);
  poolFree(pool, e);
}

// The list has no count; a null pointer ends it, so entries behind a gap would not be released.
void resultsDestroy(XQPool* pool, ResultsEntry** list) {
  if (!pool || !list) return;
  for (ResultsEntry** e = list; *e; ++e) resultsEntryDestroy(pool, *e);
  poolFree(pool, list);
}

// Finds the row, checks that a value is there if one is needed, then builds the attribute from
// pool memory. On success the caller owns it and releases it with resultsAttributeDestroy and the
// same pool; on failure *attribute stays null.
XQStatus resultsLookupOption(XQLocale* locale, XQPool* pool, const ResultsOptionRow* rows, int32_t count,
                             const XQChar* name, int64_t nameLen, const XQChar* value, int64_t valueChars,
                             uint8_t canonical, uint8_t* present, ResultsAttribute** attribute, XQJnl* jnl) {
  if (present) *present = 0;
  if (attribute) *attribute = nullptr;
  if (!pool || !attribute) return XQS_INVALID;
  const ResultsOptionRow* row = resultsFindEntry(rows, count, 0, name, nameLen);
  if (!row) return RESULTS_NO_SUCH_OPTION;
  // Replaces an alias by the row with the same tag that is marked canonical. Name, type and enum
  // rows then come from that row. If none is marked, the matched row stays.
  if (canonical && !row->canonical) {
    for (int32_t i = 0; i < count; ++i)
      if (rows[i].tag == row->tag && rows[i].canonical) {
        row = &rows[i];
        break;
      }
  }
  const uint32_t type = effectiveType(row->type);
  if (type != RESULTS_NO_VALUE) {
    // Only a null pointer counts as missing; an empty text goes on to the conversion. Byte and
    // level options have no type name for the insert, so nothing is journaled for them.
    if (!value) {
      if (!jnl) return RESULTS_VALUE_MISSING_NO_JNL;
      if (type != RESULTS_BYTES && type != RESULTS_LEVEL) {
        // The journaled status can differ from the returned one: Integer and UUID options journal
        // RESULTS_VALUE_MISSING_TYPED, yet the caller gets RESULTS_VALUE_MISSING.
        const XQStatus journaled =
            type == RESULTS_INTEGER || type == RESULTS_UUID ? RESULTS_VALUE_MISSING_TYPED : RESULTS_VALUE_MISSING;
        xqlStatusToJnl(jnl, XQ_SEV_ERROR, journaled, static_cast<int>(nameLen), name, kTypeNames[type]);
      }
      return RESULTS_VALUE_MISSING;
    }
    if (present) *present = 1;
  }

  XQStatus rc = 0;
  int quote = 0;
  auto* a = static_cast<ResultsAttribute*>(poolAlloc(pool, sizeof(ResultsAttribute)));
  if (!a) rc = XQS_NOMEM;
  if (rc == 0) {
    a->name = copyText(pool, row->name, static_cast<int64_t>(row->nameLen));
    a->nameLen = static_cast<int64_t>(row->nameLen);
    a->tag = row->tag;
    if (!a->name) rc = XQS_NOMEM;
  }
  // An option without a value keeps count 0 and a null values array, and any value passed with it
  // is ignored.
  if (rc == 0 && type != RESULTS_NO_VALUE) {
    a->values = static_cast<ResultsValue**>(poolAlloc(pool, sizeof(ResultsValue*)));
    if (a->values) {
      a->count = 1;
      a->values[0] = static_cast<ResultsValue*>(poolAlloc(pool, sizeof(ResultsValue)));
    }
    if (!a->values || !a->values[0]) rc = XQS_NOMEM;
  }
  if (rc == 0 && type != RESULTS_NO_VALUE) {
    const XQChar* text = value;
    int64_t chars = valueChars;
    // Worked through: "ab" in quotes has 4 characters and becomes ab with 2; a bare pair of quotes
    // becomes the empty text; an opening quote followed by ab keeps all 3 characters.
    if (chars > 0 && (text[0] == '"' || text[0] == '\'')) {
      if (chars < 2) {
        rc = RESULTS_QUOTE_UNCLOSED;
        quote = static_cast<int>(text[0]);
      } else if (text[chars - 1] == text[0]) {
        // Only a matching pair encloses the value; anything else is its text.
        ++text;
        chars -= 2;
      }
    }
    if (rc == 0) {
      XQChar* copy = copyText(pool, text, chars);
      ResultsValue* v = a->values[0];
      if (!copy) {
        rc = XQS_NOMEM;
      } else {
        // The copy stays the value's text, or its byte block for type 6,
        // and is released with the attribute either way.
        rc = resultsCoerceValue(locale, row, 0, copy, chars * static_cast<int64_t>(sizeof(XQChar)), v);
      }
    }
  }
  // The one way out for failures after the build has begun. a may be null here, which
  // resultsAttributeDestroy ignores. Only the quote status takes an insert.
  if (rc != 0) {
    resultsAttributeDestroy(pool, a);
    if (jnl) {
      if (rc == RESULTS_QUOTE_UNCLOSED)
        xqlStatusToJnl(jnl, XQ_SEV_ERROR, rc, quote);
      else
        xqlStatusToJnl(jnl, XQ_SEV_ERROR, rc);
    }
    return rc;
  }
  *attribute = a;
  return 0;
}

}  // extern "C"

namespace {

// Without a tag list no option is secret, whatever the count says.
bool isSecret(uint32_t tag, int32_t secretCount, const uint32_t* secretTags) {
  for (int32_t i = 0; secretTags && i < secretCount; ++i)
    if (secretTags[i] == tag) return true;
  return false;
}

// The same mask stands for a value of any length. Its length is written out as 8 in walk, so the
// two must change together.
const char32_t kMask[] = U"********";

// Walks the list, handing each line (status, two int inserts, one XQChar
// insert) to the writer; the writer's result of the last line comes back
// when that line is a value line.
template <class Write>
XQStatus walk(ResultsEntry** list, XQStatus entryStatus, XQStatus attributeStatus, int32_t secretCount,
              const uint32_t* secretTags, Write write) {
  XQStatus last = 0;
  if (!list) return 0;
  for (ResultsEntry** pe = list; *pe; ++pe) {
    ResultsEntry* e = *pe;
    last = 0;
    write(entryStatus, static_cast<int>(e->tag), static_cast<int>(e->nameLen), e->name);
    for (int32_t i = 0; e->attributes && i < e->count; ++i) {
      ResultsAttribute* a = e->attributes[i];
      if (!a) continue;
      last = 0;
      write(attributeStatus, static_cast<int>(a->tag), static_cast<int>(a->nameLen), a->name);
      const bool secret = isSecret(a->tag, secretCount, secretTags);
      for (int32_t j = 0; a->values && j < a->count; ++j) {
        ResultsValue* v = a->values[j];
        if (!v) continue;
        const XQChar* text = secret ? reinterpret_cast<const XQChar*>(kMask) : v->text;
        const int len = secret ? 8 : static_cast<int>(v->textLen);
        // Byte values have a null text and length 0, so the empty string stands in and the writer
        // gets a pointer it can read.
        last = write(RESULTS_DUMP_VALUE, static_cast<int>(v->code), len, text ? text : reinterpret_cast<const XQChar*>(U""));
      }
    }
  }
  return last;
}

}  // namespace

extern "C" {

void resultsDumpLogger(ResultsEntry** list, XQStatus entryStatus, XQStatus attributeStatus, int32_t secretCount,
                       const uint32_t* secretTags, XQLogger* logger, int32_t level) {
  walk(list, entryStatus, attributeStatus, secretCount, secretTags,
       [&](XQStatus status, int a, int len, const XQChar* text) -> XQStatus {
         XQ_LOG_STATUS(logger, level, status, a, len, text);
         return 0;
       });
}

XQStatus resultsDump2(ResultsEntry** list, XQStatus entryStatus, XQStatus attributeStatus, int32_t secretCount,
                      const uint32_t* secretTags, XQJnl* jnl) {
  if (!jnl) return 0;
  return walk(list, entryStatus, attributeStatus, secretCount, secretTags,
              [&](XQStatus status, int a, int len, const XQChar* text) {
                return xqlStatusToJnl(jnl, XQ_SEV_INFO, status, a, len, text);
              });
}

}  // extern "C"
