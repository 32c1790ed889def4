// Comparisons of byte and XQChar strings.
#include "cpr/cpr.h"

namespace {
template <class T>
int32_t sign(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}
}  // namespace

extern "C" {

// Bytes compare as unsigned, so 0xE9 sorts after 'z' even where plain char is signed. The result
// is exactly -1, 0 or 1, as sign() gives no other value.
int32_t cpr_strcmp(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x && *x == *y) ++x, ++y;
  return sign(*x, *y);
}

int32_t cpr_strncmp(const char* a, const char* b, size_t n) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  // With n of 0 nothing is read and the strings count as equal.
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return sign(x[i], y[i]);
    // Both strings end here, since the bytes were just found equal. Going on would read past the
    // terminators when n exceeds the length.
    if (!x[i]) break;
  }
  return 0;
}

int32_t cpr_wstrcmp(const XQChar* a, const XQChar* b) {
  while (*a && *a == *b) ++a, ++b;
  // The cast makes the order signed: a unit of 0x80000000 or more sorts before 'A'.
  return sign(static_cast<int32_t>(*a), static_cast<int32_t>(*b));
}

int32_t cpr_wstrncmp(const XQChar* a, const XQChar* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return sign(static_cast<int32_t>(a[i]), static_cast<int32_t>(b[i]));
    if (!a[i]) break;
  }
  return 0;
}

XQChar* cpr_wcstrrchr(const XQChar* text, int64_t n, XQChar ch) {
  for (int64_t i = n - 1; i >= 1; --i)
    if (text[i] == ch) return const_cast<XQChar*>(text + i);
  return nullptr;
}

}  // extern "C"
