// Binary to decimal for magnitudes of any size: the binary words are split
// in halves, each half converted on its own, and the high half multiplied by
// the matching power of two (kept in decimal) with Karatsuba's method.  A
// digit at a time over the whole number would cost n^2, which a hostile
// document of a few hundred kilobytes turns into minutes.
#include "digits.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "text.h"

namespace xqion {
namespace {

using Limbs = std::vector<uint32_t>;  // base 10^9, least significant first
constexpr uint64_t kBase = 1000000000;
constexpr size_t kSchoolbookLimbs = 32;  // shorter factors multiply directly
constexpr size_t kLeafWords = 32;        // shorter binary parts convert directly

void trim(Limbs &a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}

// acc += x * 10^(9 * shift)
void add_at(Limbs &acc, const Limbs &x, size_t shift) {
  if (acc.size() < x.size() + shift) acc.resize(x.size() + shift, 0);
  uint32_t carry = 0;
  size_t i = 0;
  for (; i < x.size(); ++i) {
    uint32_t v = acc[i + shift] + x[i] + carry;
    carry = v >= kBase;
    acc[i + shift] = carry ? v - uint32_t(kBase) : v;
  }
  for (i += shift; carry; ++i) {
    if (i == acc.size()) acc.push_back(0);
    uint32_t v = acc[i] + 1;
    carry = v >= kBase;
    acc[i] = carry ? 0 : v;
  }
}

// acc -= x, where acc >= x
void subtract(Limbs &acc, const Limbs &x) {
  uint32_t borrow = 0;
  size_t i = 0;
  for (; i < x.size(); ++i) {
    uint32_t take = x[i] + borrow;
    borrow = acc[i] < take;
    acc[i] = borrow ? acc[i] + uint32_t(kBase) - take : acc[i] - take;
  }
  for (; borrow; ++i) {
    borrow = acc[i] == 0;
    acc[i] = borrow ? uint32_t(kBase) - 1 : acc[i] - 1;
  }
  trim(acc);
}

Limbs multiply(const uint32_t *a, size_t na, const uint32_t *b, size_t nb) {
  if (na < nb) {
    std::swap(a, b);
    std::swap(na, nb);
  }
  if (nb == 0) return {};
  Limbs out;
  if (nb < kSchoolbookLimbs) {
    // Each step stays below 10^18 + 2 * 10^9, well inside 64 bits.
    out.assign(na + nb, 0);
    for (size_t i = 0; i < na; ++i) {
      uint64_t carry = 0;
      const uint64_t ai = a[i];
      for (size_t j = 0; j < nb; ++j) {
        uint64_t v = out[i + j] + ai * b[j] + carry;
        out[i + j] = uint32_t(v % kBase);
        carry = v / kBase;
      }
      out[i + nb] = uint32_t(carry);
    }
  } else if (2 * nb <= na) {
    // Lopsided: the long factor in pieces as long as the short one.
    for (size_t i = 0; i < na; i += nb) add_at(out, multiply(a + i, std::min(nb, na - i), b, nb), i);
  } else {
    // a = a1 * 10^(9m) + a0 and b likewise, with nb > m.
    const size_t m = na / 2;
    auto sum = [m](const uint32_t *x, size_t n) {
      Limbs s(x, x + m);
      add_at(s, Limbs(x + m, x + n), 0);
      return s;
    };
    Limbs low = multiply(a, m, b, m);
    Limbs high = multiply(a + m, na - m, b + m, nb - m);
    Limbs sa = sum(a, na), sb = sum(b, nb);
    Limbs middle = multiply(sa.data(), sa.size(), sb.data(), sb.size());
    subtract(middle, low);
    subtract(middle, high);
    out = std::move(low);
    add_at(out, middle, m);
    add_at(out, high, 2 * m);
  }
  trim(out);
  return out;
}

Limbs multiply(const Limbs &a, const Limbs &b) { return multiply(a.data(), a.size(), b.data(), b.size()); }

// The value of the binary words w[0..n) (base 2^32, least significant
// first), a word at a time: for short parts only.
Limbs convert_short(const uint32_t *w, size_t n) {
  Limbs out;
  for (size_t i = n; i-- > 0;) {
    uint64_t carry = w[i];
    for (auto &limb : out) {
      uint64_t v = (uint64_t(limb) << 32) + carry;
      limb = uint32_t(v % kBase);
      carry = v / kBase;
    }
    for (; carry; carry /= kBase) out.push_back(uint32_t(carry % kBase));
  }
  return out;
}

// The value of the binary words w[0..n).  powers[k] is 2^(32 * kLeafWords *
// 2^k), made as needed.
Limbs convert(const uint32_t *w, size_t n, std::vector<Limbs> &powers) {
  if (n <= kLeafWords) return convert_short(w, n);
  size_t k = 0, half = kLeafWords;
  while (2 * half < n) {
    half *= 2;
    ++k;
  }
  while (powers.size() <= k) {
    if (powers.empty()) {
      std::vector<uint32_t> one(kLeafWords + 1, 0);
      one.back() = 1;
      powers.push_back(convert_short(one.data(), one.size()));
    } else {
      powers.push_back(multiply(powers.back(), powers.back()));
    }
  }
  Limbs out = multiply(convert(w + half, n - half, powers), powers[k]);
  add_at(out, convert(w, half, powers), 0);
  trim(out);
  return out;
}

}  // namespace

std::string to_decimal_digits(const std::string &digits, int base) {
  if (base == 10) return digits;
  const unsigned bits = base == 2 ? 1 : 4;
  std::vector<uint32_t> words((digits.size() * bits + 31) / 32, 0);
  size_t bit = 0;
  for (size_t i = digits.size(); i-- > 0; bit += bits)
    words[bit / 32] |= uint32_t(hex_value(static_cast<uint8_t>(digits[i]))) << (bit % 32);
  while (!words.empty() && words.back() == 0) words.pop_back();
  std::vector<Limbs> powers;
  const Limbs limbs = convert(words.data(), words.size(), powers);
  if (limbs.empty()) return "0";
  std::string out = std::to_string(limbs.back());
  out.reserve(out.size() + 9 * (limbs.size() - 1));
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    char part[9];
    uint32_t v = limbs[i];
    for (int d = 8; d >= 0; --d, v /= 10) part[d] = char('0' + v % 10);
    out.append(part, 9);
  }
  return out;
}

}  // namespace xqion
