// Decimal text of a magnitude of any size.
#ifndef XQION_DIGITS_H
#define XQION_DIGITS_H

#include <string>

namespace xqion {

// The decimal digits of a magnitude written in base 2, 10 or 16 (no sign, no
// '_').  Decimal input comes back as it is; the others without leading zeros
// ("0" for zero).  The time grows as n^1.6 in the number of digits: 200,000
// digits take about a tenth of a second.
std::string to_decimal_digits(const std::string &digits, int base);

}  // namespace xqion
#endif
