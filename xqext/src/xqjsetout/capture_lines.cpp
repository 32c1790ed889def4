/*
 * Recognises a level marker by its bytes at fixed positions; a line that matches no form keeps
 * both results at zero.
 */
#include "capture_lines.h"

namespace xqjsetout {

void levelPrefix(const uint8_t* line, size_t length, int32_t* level, size_t* prefixLength) {
  *level = 0;
  *prefixLength = 0;
  if (length < 3 || line[0] != '%') return;
  auto levelOf = [](uint8_t digit) { return digit == '1' ? 6 : digit == '2' ? 5 : 0; };
  if (line[1] == '-') {
    // The first test vouches for three bytes only, so the length is tested again before line[3].
    if (length >= 4 && line[3] == 'z' && levelOf(line[2])) {
      *level = levelOf(line[2]);
      *prefixLength = 4;
    }
  } else if ((line[2] == 'z' || line[2] == 'h') && levelOf(line[1])) {
    *level = levelOf(line[1]);
    *prefixLength = 3;
  }
}

}  // namespace xqjsetout
