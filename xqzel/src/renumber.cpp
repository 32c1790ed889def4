// Parameter indices in server messages, renumbered from 1-based to 0-based.
#include "renumber.h"

#include <cstring>

#include "xq/utf8num.h"

namespace zel {

void renumberLogs(XQCalResponse* r, XQNumberServices* svc) {
  if (!r || !r->disposition || r->disposition->statusCode / 10000 != 272 || r->logCount <= 0 || !r->logs) return;
  for (int64_t m = 0; m < r->logCount; ++m) {
    if (!r->logs[m] || !r->logs[m]->text) continue;
    char* text = const_cast<char*>(r->logs[m]->text);
    int64_t len = int64_t(std::strlen(text));
    int64_t pos = 0;
    while (pos < len) {
      auto* open = static_cast<char*>(std::memchr(text + pos, '[', size_t(len - pos)));
      auto* close = static_cast<char*>(std::memchr(text + pos, ']', size_t(len - pos)));
      if (!open || !close) break;
      if (close < open) {
        pos = close - text + 1;
        continue;
      }
      char* field = open + 1;
      const int64_t fieldLen = close - field;
      int32_t value = 0;
      int64_t used = 0;
      // Only a whole, positive number is renumbered: its decrement always fits the field.
      if (fieldLen <= 0 || xqzsu8ToInt(svc, field, fieldLen, 0, &value, &used) != 0 || used != fieldLen ||
          value <= 0) {
        pos = close - text + 1;
        continue;
      }
      std::memset(field, ' ', size_t(fieldLen));
      int64_t written = 0;
      if (xqzsu8IntFormat(svc, value - 1, 1, 1, 0, field, fieldLen, &written) != 0 || written <= 0 ||
          written > fieldLen) {
        pos = close - text + 1;  // the blanks stay: nothing is written outside the field
        continue;
      }
      if (written < fieldLen) {
        // The shorter number closes up to the "]" and the text shrinks with it.
        const int64_t gap = fieldLen - written;
        std::memmove(field + written, close, size_t(len - (close - text) + 1));
        len -= gap;
        close -= gap;
      }
      pos = close - text + 1;
    }
  }
}

}  // namespace zel
