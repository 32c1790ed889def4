// The national-language object (service slot 27): a table of service words
// that the groups of national-language services fill.
#include "internal.h"

using namespace xq;

namespace xqk {

void* makeNls() {
  void** nls = new void*[NLS_TABLE_WORDS]();
  installNlsBasic(nls);
  installNlsUnicode(nls);
  installNlsSession(nls);
  installNlsZel(nls);
  installNlsLocale(nls);
  return nls;
}

void destroyNls(void* nls) {
  void** table = static_cast<void**>(nls);
  if (auto fn = reinterpret_cast<void (*)(void**)>(table[OBJ_DESTROY])) fn(table);
  delete[] table;
}

}  // namespace xqk
