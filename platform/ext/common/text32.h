// XQChar (UTF-32) text to and from UTF-8 for the stand-in extensions, through
// the C library's iconv.
#pragma once

#include <iconv.h>

#include <string>

namespace xqstandin {

inline bool convertText(const char* to, const char* from, const char* in, size_t inBytes, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out->assign(inBytes * 4 + 4, '\0');
  char* src = const_cast<char*>(in);
  char* dst = out->data();
  size_t left = out->size();
  const size_t rc = iconv(cd, &src, &inBytes, &dst, &left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return false;
  out->resize(out->size() - left);
  return true;
}

// False when the text holds a value that is no character.
inline bool toUtf8(const std::u32string& text, std::string* out) {
  return convertText("UTF-8", "UTF-32LE", reinterpret_cast<const char*>(text.data()), text.size() * 4, out);
}

inline bool fromUtf8(const std::string& text, std::u32string* out) {
  std::string bytes;
  if (!convertText("UTF-32LE", "UTF-8", text.data(), text.size(), &bytes)) return false;
  out->assign(reinterpret_cast<const char32_t*>(bytes.data()), bytes.size() / 4);
  return true;
}

}  // namespace xqstandin
