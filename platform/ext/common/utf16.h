// Code points as UTF-16 units and back, for code that hands text to a Java VM
// as its own strings (the stand-in xqjni, the JNI test support): a character
// above U+FFFF is a surrogate pair; an unpaired surrogate stays as it is.
#pragma once

#include <string>

namespace xqstandin {

inline std::u16string utf16Of(const std::u32string& text) {
  std::u16string units;
  for (char32_t c : text) {
    if (c >= 0x10000) {
      units.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(char16_t(c));
    }
  }
  return units;
}

inline std::u32string codePointsOf(const std::u16string& units) {
  std::u32string text;
  for (size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      text.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      text.push_back(u);
    }
  }
  return text;
}

}  // namespace xqstandin
