// The four getters: one option of an options text, or one property of a
// JDBC URL or property text (what follows its first separator).
#include "dbconopts.h"
#include "option_grammar.h"
#include "util_pool.h"
#include "xq/status.h"

namespace dbconopts {

namespace {

// Each getter checks its output pointers, narrows the text to its properties when it is a JDBC
// one, and leaves the search to findAlias through the two helpers here. The string side copies the
// found bytes into the given pool, so the result does not depend on the input text; the numeric
// side converts in place and needs no pool. An option that does not occur is no error: the status
// is still 0, so callers must look at the output.
XQStatus stringValue(std::string_view text, const char* const* aliases, char** value, int64_t* valueLength,
                     XQPool* pool, char separator) {
  std::string_view found;
  if (!findAlias(text, aliases, separator, &found)) return 0;
  char* copy = zovutil::poolCopy(pool, found.data(), found.size());
  if (!copy) return XQS_NOMEM;
  *value = copy;
  *valueLength = int64_t(found.size());
  return 0;
}

void numericValue(std::string_view text, const char* const* aliases, int32_t* number, char separator) {
  std::string_view found;
  *number = findAlias(text, aliases, separator, &found) ? positiveNumber(found) : 0;
}

}  // namespace

XQStatus getStringOption(const char* text, int64_t length, const char* const* aliases, char** value,
                         int64_t* valueLength, XQPool* pool, char separator) {
  // The outputs are cleared before the search, so status 0 with a null value means not found; a
  // failed copy leaves them cleared too.
  if (!value || !valueLength) return XQS_INVALID;
  *value = nullptr;
  *valueLength = 0;
  return stringValue(textOf(text, length), aliases, value, valueLength, pool, separator);
}

XQStatus getNumericOption(const char* text, int64_t length, const char* const* aliases, int32_t* number, XQPool*,
                          char separator) {
  if (!number) return XQS_INVALID;
  const std::string_view t = textOf(text, length);
  // An empty text leaves *number as the caller set it, while a non-empty text without the option
  // stores 0.
  if (!t.empty()) numericValue(t, aliases, number, separator);
  return 0;
}

XQStatus getJdbcStringProperty(const char* text, int64_t length, const char* const* aliases, char** value,
                               int64_t* valueLength, XQPool* pool, char separator) {
  if (!value || !valueLength) return XQS_INVALID;
  *value = nullptr;
  *valueLength = 0;
  std::string_view properties;
  if (!propertiesOf(textOf(text, length), separator, &properties)) return 0;
  return stringValue(properties, aliases, value, valueLength, pool, separator);
}

XQStatus getJdbcNumericProperty(const char* text, int64_t length, const char* const* aliases, int32_t* number,
                                XQPool*, char separator) {
  if (!number) return XQS_INVALID;
  std::string_view properties;
  // Without a separator *number stays untouched; with ";" as separator, "x;PORT=5" gives 5 for the
  // alias PORT and "x;" stores 0.
  if (propertiesOf(textOf(text, length), separator, &properties)) numericValue(properties, aliases, number, separator);
  return 0;
}

}  // namespace dbconopts
