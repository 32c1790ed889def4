// The code every locale-data module shares.
#include "locale_data.h"

#include "data_module.h"
#include "xq/status.h"

using namespace xq;

namespace {

XQStatus NLSLSDBDestroy(void* handle) { return xqdata::closeHandle(handle); }

XQStatus NLSLocaleDataLS(const LocaleDataRecord** record, const XQChar* key, int64_t keyLength) {
  return xqdata::findLocaleRecord(xqdata::moduleLocaleTable(), record, key, keyLength);
}

// Whether a text begins with the two characters, compared by value.
bool beginsWith(const LocaleDataString& s, XQChar a, XQChar b) {
  return s.length >= 2 && static_cast<unsigned char>(s.text[0]) == a && static_cast<unsigned char>(s.text[1]) == b;
}

}  // namespace

namespace xqdata {

// A key is a language code, one separator character and a country or region
// code: characters 0-1 must open field 4 and characters 3-4 field 5; the
// separator and any further characters are not compared.
XQStatus findLocaleRecord(const LocaleTable& table, const LocaleDataRecord** record, const XQChar* key,
                          int64_t keyLength) {
  if (keyLength <= 4) return XQS_LOCALE_NOT_FOUND;
  if (!record || !key) return XQS_INVALID;
  for (uint64_t i = 0; i < table.count; ++i) {
    const LocaleDataRecord& r = table.records[i];
    if (beginsWith(r.field[4], key[0], key[1]) && beginsWith(r.field[5], key[3], key[4])) {
      *record = &r;
      return 0;
    }
  }
  return XQS_LOCALE_NOT_FOUND;
}

XQ_EXT_S* openLocaleData(XQHndlp parent, XQJnl* jnl, const char* name) {
  auto* h = static_cast<LocaleDataHandle*>(
      openHandle(parent, jnl, "xqnlsdbls pool", LOCALE_DATA_POOL_FLAGS, sizeof(LocaleDataHandle), NLSLSDBDestroy));
  if (!h) return nullptr;
  for (size_t i = 0; i < LOCALE_DATA_NAME_CHARS && name[i]; ++i) h->name[i] = static_cast<unsigned char>(name[i]);
  h->NLSLocaleDataLS = NLSLocaleDataLS;
  return &h->hdr;
}

}  // namespace xqdata
