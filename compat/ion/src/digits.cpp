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

// acc[0..n) += x[0..nx); the sum fits in n limbs.
void add_into(uint32_t *acc, size_t n, const uint32_t *x, size_t nx) {
  uint32_t carry = 0;
  size_t i = 0;
  for (; i < nx; ++i) {
    uint32_t v = acc[i] + x[i] + carry;
    carry = v >= kBase;
    acc[i] = carry ? v - uint32_t(kBase) : v;
  }
  for (; carry && i < n; ++i) {
    uint32_t v = acc[i] + 1;
    carry = v >= kBase;
    acc[i] = carry ? 0 : v;
  }
}

// acc[0..n) -= x[0..nx); acc is at least x.
void subtract_from(uint32_t *acc, size_t n, const uint32_t *x, size_t nx) {
  uint32_t borrow = 0;
  size_t i = 0;
  for (; i < nx; ++i) {
    uint32_t take = x[i] + borrow;
    borrow = acc[i] < take;
    acc[i] = borrow ? acc[i] + uint32_t(kBase) - take : acc[i] - take;
  }
  for (; borrow && i < n; ++i) {
    borrow = acc[i] == 0;
    acc[i] = borrow ? uint32_t(kBase) - 1 : acc[i] - 1;
  }
}

// out[0..nx+1) = x[0..nx) + y[0..ny), nx >= ny.
void sum(uint32_t *out, const uint32_t *x, size_t nx, const uint32_t *y, size_t ny) {
  std::copy(x, x + nx, out);
  out[nx] = 0;
  add_into(out, nx + 1, y, ny);
}

// Scratch limbs that multiply needs for factors of up to n limbs (each
// Karatsuba step takes twice its sums and leaves the rest to the next).
size_t scratch_for(size_t n) { return 6 * n + 64 * 8; }

// out[0..na+nb) = a * b, with na >= nb >= 1; ws is scratch_for(na) limbs.
void multiply(const uint32_t *a, size_t na, const uint32_t *b, size_t nb, uint32_t *out, uint32_t *ws) {
  if (nb < kSchoolbookLimbs) {
    // Each step stays below 10^18 + 2 * 10^9, well inside 64 bits.
    std::fill(out, out + na + nb, 0);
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
    return;
  }
  if (2 * nb <= na) {
    // Lopsided: the long factor in pieces as long as the short one.
    std::fill(out, out + na + nb, 0);
    uint32_t *piece = ws;
    for (size_t i = 0; i < na; i += nb) {
      const size_t n = std::min(nb, na - i);
      multiply(b, nb, a + i, n, piece, ws + 2 * nb);
      add_into(out + i, na + nb - i, piece, nb + n);
    }
    return;
  }
  // a = a1 * 10^(9m) + a0 and b likewise, with nb > m: the products of the
  // halves go straight to out, the product of the sums to the scratch.
  const size_t m = na / 2, la = na - m + 1, lb = std::max(m, nb - m) + 1;
  multiply(a, m, b, m, out, ws);
  multiply(a + m, na - m, b + m, nb - m, out + 2 * m, ws);
  uint32_t *sa = ws, *sb = sa + la, *middle = sb + lb;
  sum(sa, a + m, na - m, a, m);
  if (nb - m >= m)
    sum(sb, b + m, nb - m, b, m);
  else
    sum(sb, b, m, b + m, nb - m);
  multiply(sa, la, sb, lb, middle, middle + la + lb);
  subtract_from(middle, la + lb, out, 2 * m);
  subtract_from(middle, la + lb, out + 2 * m, na + nb - 2 * m);
  // a0 * b1 + a1 * b0 is below 10^(9 (na + nb - m)): its higher limbs are 0.
  add_into(out + m, na + nb - m, middle, std::min(la + lb, na + nb - m));
}

Limbs multiply(const Limbs &x, const Limbs &y) {
  const Limbs &a = x.size() >= y.size() ? x : y, &b = x.size() >= y.size() ? y : x;
  if (b.empty()) return {};
  Limbs out(a.size() + b.size()), ws(scratch_for(a.size()));
  multiply(a.data(), a.size(), b.data(), b.size(), out.data(), ws.data());
  trim(out);
  return out;
}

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
  const Limbs low = convert(w, half, powers);
  out.resize(std::max(out.size(), low.size()) + 1, 0);
  add_into(out.data(), out.size(), low.data(), low.size());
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
